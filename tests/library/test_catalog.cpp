#include "kinemora/library/catalog.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "library/parts.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::library {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::box_at;
using kinemora::testing::ring_part;

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_catalog_cache(); }
  void TearDown() override {
    ::unsetenv(kCatalogEnv);
    clear_catalog_cache();
  }
  kinemora::testing::TempDir dir_;
};

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST_F(CatalogTest, MalformedRowsAreSkippedWithOneWarningEachAndTheRestLoad) {
  const fs::path file = dir_.write("c.json", R"({"entries": [
    {"name": "good servo", "class": "servo", "name_patterns": ["GoodServo"], "key_dims_mm": ["40", 20, 54],
     "joint": {"type": "revolute", "actuated": true, "limits_deg": [0, 180]}},
    {"name": "bad kind", "joint": {"type": "hinged"}},
    {"name": "deg on slider", "joint": {"type": "prismatic", "limits_deg": [0, 90]}},
    {"name": "mm on revolute", "joint": {"type": "revolute", "limits_mm": [0, 5]}},
    {"name": "reversed", "joint": {"limits_deg": [90, -90]}},
    {"name": "one bound", "joint": {"limits_mm": [5]}},
    {"class": "bearing"},
    {"name": "two dims", "key_dims_mm": [1, 2]},
    {"name": "zero dim", "key_dims_mm": [1, 2, 0]},
    {"name": "pattern", "name_patterns": [3]},
    {"name": "bad tol", "dim_tol": "wide"},
    {"name": "truthy", "joint": {"actuated": "yes"}},
    {"name": "topic", "class": "sensor", "sensor": {"type": "lidar", "topic": "bad topic"}},
    {"name": "samples", "class": "sensor", "sensor": {"type": "lidar", "samples": "many"}},
    {"name": "ranges", "class": "sensor", "sensor": {"type": "lidar", "min_range": 5, "max_range": 1}},
    {"name": "null joint", "joint": null},
    "not an object",
    {"name": "good slider", "name_patterns": ["rail"], "joint": {"limits_mm": [0, 50], "limits_deg": [0, 90]}}
  ]})");
  const CatalogRead read = read_catalog_file(file);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.warnings.size(), 16u);
  for (const auto& w : read.warnings) EXPECT_NE(w.find("skipped"), std::string::npos) << w;
  const CatalogEntry& servo = read.entries[0];
  EXPECT_EQ(servo.name_patterns, std::vector<std::string>{"goodservo"});
  EXPECT_EQ(servo.key_dims_mm, (std::vector<double>{54, 40, 20}));
  EXPECT_EQ(servo.joint.type, JointKind::REVOLUTE);
  EXPECT_EQ(servo.joint.limits_deg, (std::pair<double, double>{0, 180}));
  EXPECT_EQ(read.entries[1].cls, "unknown");

  // Through the cache: the good rows load and each warning appears once.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_catalog(file)->size(), 2u);
  EXPECT_EQ(load_catalog(file)->size(), 2u);
  // Dropped from the cache by four other files and read again: no new warning.
  for (const char* other : {"o1.json", "o2.json", "o3.json", "o4.json"}) load_catalog(dir_.write(other, "{}"));
  EXPECT_EQ(load_catalog(file)->size(), 2u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "skipped"), 16) << err;
  EXPECT_EQ(count_lines(err, "entry 1 skipped: joint \"type\" 'hinged' is not a joint kind"), 1) << err;
}

TEST_F(CatalogTest, UnusableFilesGiveAnEmptyCatalogAndAreRetried) {
  const fs::path file = dir_ / "later.json";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_catalog(file)->empty());  // missing: silent
  dir_.write("later.json", "{not json");
  EXPECT_TRUE(load_catalog(file)->empty());
  EXPECT_TRUE(load_catalog(file)->empty());  // warned once only
  dir_.write("later.json", R"({"entries": [{"name": "a", "name_patterns": ["a"]}]})");
  EXPECT_EQ(load_catalog(file)->size(), 1u);  // the failures were not cached
  dir_.write("later.json", R"({"entries": []})");
  EXPECT_EQ(load_catalog(file)->size(), 1u);  // a good load is not re-read
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "is not valid JSON"), 1) << err;
  EXPECT_TRUE(load_catalog(dir_.write("list.json", "[1]"))->empty());
  EXPECT_TRUE(load_catalog(dir_.write("rows.json", R"({"entries": {"a": 1}})"))->empty());
  EXPECT_TRUE(load_catalog(dir_.write("none.json", R"({"other": 1})"))->empty());
}

TEST_F(CatalogTest, PathChoiceAndLeastRecentlyUsedCache) {
  auto one = [&](const std::string& file, const std::string& name) {
    return dir_.write(file, R"({"entries": [{"name": ")" + name + R"(", "name_patterns": ["x"]}]})");
  };
  const fs::path a = one("a.json", "A"), b = one("b.json", "B");
  ::setenv(kCatalogEnv, a.c_str(), 1);
  EXPECT_EQ(catalog_path(), a);
  EXPECT_EQ(load_catalog()->at(0).name, "A");
  ::setenv(kCatalogEnv, b.c_str(), 1);
  EXPECT_EQ(load_catalog()->at(0).name, "B");       // the variable is read at each call
  EXPECT_EQ(load_catalog(a)->at(0).name, "A");      // an explicit path wins
  EXPECT_EQ(load_catalog(fs::path())->at(0).name, "B");  // an empty one does not
  ::unsetenv(kCatalogEnv);
  EXPECT_EQ(catalog_path().filename(), "catalog.json");
  // Five paths: the least recently used one is dropped and read again.
  one("a.json", "A2");
  for (const char* f : {"c.json", "d.json", "e.json"}) load_catalog(one(f, f));
  load_catalog(b);
  EXPECT_EQ(load_catalog(a)->at(0).name, "A2");
}

TEST_F(CatalogTest, ThreadsShareTheCache) {
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(dir_.write("t" + std::to_string(i) + ".json",
                               R"({"entries": [{"name": "n)" + std::to_string(i) + R"(", "name_patterns": ["part"]}]})"));
  const AssemblyPart part = box_at("part", {0, 0, 0}, {0.01, 0.01, 0.01});
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const std::size_t i = static_cast<std::size_t>(t + k) % files.size();
        const CatalogPtr c = load_catalog(files[i]);
        const CatalogEntry* e = identify(part, *c);
        if (!e || e->name != "n" + std::to_string(i)) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST_F(CatalogTest, IdentifyByNameAndKeyDimensions) {
  const Catalog catalog = read_catalog_file(dir_.write("c.json", R"({"entries": [
    {"name": "name only", "class": "servo", "name_patterns": ["Widget"]},
    {"name": "both", "class": "servo", "name_patterns": ["widget"], "key_dims_mm": [20, 40, 10], "dim_tol": 0.1},
    {"name": "dims servo", "class": "servo", "key_dims_mm": [30, 30, 30]},
    {"name": "dims bearing", "class": "bearing", "key_dims_mm": [30, 30, 30]},
    {"name": "never", "class": "bearing"},
    {"name": "umlaut", "name_patterns": ["\u00c4rm"]}
  ]})")).entries;
  auto box = [](const std::string& name, double x, double y, double z) {
    return box_at(name, {0, 0, 0}, {x / 1000, y / 1000, z / 1000});
  };
  struct Case {
    AssemblyPart part;
    const char* want;  // nullptr: nothing
  };
  const std::vector<Case> cases = {
      {box("my WIDGET 2", 40, 20, 10), "both"},        // name and dims beat an earlier name-only row
      {box("widget", 44, 22, 11), "both"},             // exactly dim_tol off still matches
      {box("widget", 44.5, 20, 10), "name only"},      // further off: name only
      {box("plain", 30, 30, 30), "dims bearing"},      // dims alone never name an actuator
      {box("", 5, 5, 5), nullptr},                     // no name matches no pattern
      {box("\u00c4RM", 1, 1, 1), "umlaut"},            // non-ASCII bytes compare exactly
      {box("\u00e4rm", 1, 1, 1), nullptr},             // ASCII folding only
  };
  for (const auto& c : cases) {
    const CatalogEntry* got = identify(c.part, catalog);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.part.mesh.name;
    } else {
      ASSERT_NE(got, nullptr) << c.part.mesh.name;
    }
    if (c.want && got) {
      EXPECT_EQ(got->name, c.want) << c.part.mesh.name;
    }
  }
  // A part without vertices has key dimensions (0, 0, 0).
  AssemblyPart empty;
  EXPECT_EQ(extents_mm(empty), (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(identify(box("widget", 1, 1, 1), Catalog{}), nullptr);
}

TEST_F(CatalogTest, UnnamedRingOfBearingSizeIsThe608Bearing) {
  // 22 x 22 x 7 mm, no name, a tilted pose: the oriented box still measures it.
  AssemblyPart ring = ring_part("", 0.011, 0.004, 0.007, {0.3, -0.2, 0.1});
  const Eigen::Matrix3d r = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  for (int i = 0; i < ring.mesh.vertices.rows(); ++i)
    ring.mesh.vertices.row(i) = (r * ring.mesh.vertices.row(i).transpose()).transpose();
  const CatalogPtr packaged = load_catalog();
  ASSERT_FALSE(packaged->empty());
  const CatalogEntry* got = identify(ring, *packaged);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->name, "608 bearing");
  EXPECT_EQ(got->cls, "bearing");
  // 26 x 26 x 7 mm is no catalog part.
  EXPECT_EQ(identify(box_at("", {0, 0, 0}, {0.026, 0.026, 0.007}), *packaged), nullptr);
}

// identify() measures a part only when its axis-aligned box leaves some entry
// able to match; the answer must be the one measuring every part gives.
TEST_F(CatalogTest, SkippingTheMeasureNeverChangesAMatch) {
  const auto measuring_all = [](const AssemblyPart& part, const Catalog& catalog) -> const CatalogEntry* {
    const auto extents = extents_mm(part);
    const CatalogEntry* best = nullptr;
    int best_priority = 0;
    for (const auto& entry : catalog) {
      const bool by_name = name_matches(entry, part.mesh.name), by_dims = dims_match(entry, extents);
      const int priority = by_name && by_dims ? 3 : by_name ? 2 : by_dims ? 1 : 0;
      if (priority == 0 || (priority == 1 && is_actuator_class(entry.cls))) continue;
      if (priority > best_priority) {
        best = &entry;
        best_priority = priority;
        if (priority == 3) break;
      }
    }
    return best;
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int matched = 0;
  for (int round = 0; round < 150; ++round) {
    // A box or a ring of random proportions in a random pose.
    const double x = 0.002 + 0.2 * unit(rng), y = x * (0.05 + unit(rng)), z = x * (0.05 + unit(rng));
    AssemblyPart part = round % 2 ? box_at(round % 3 ? "" : "gear", {0.1, 0.2, 0.3}, {x, y, z})
                                  : ring_part(round % 3 ? "" : "gear", x / 2, x / 4, y, {0.1, 0.2, 0.3}, 24);
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(6.3 * unit(rng), Eigen::Vector3d(unit(rng), unit(rng), unit(rng) + 0.1).normalized())
            .toRotationMatrix();
    for (Eigen::Index i = 0; i < part.mesh.vertices.rows(); ++i)
      part.mesh.vertices.row(i) = (r * part.mesh.vertices.row(i).transpose()).transpose();
    // Entries around the part's true sizes, some at the very edge of their
    // tolerance, of every kind of class.
    const auto e = extents_mm(part);
    Catalog catalog;
    for (int k = 0; k < 12; ++k) {
      CatalogEntry entry;
      entry.name = "entry " + std::to_string(k);
      entry.cls = k % 3 == 0 ? "servo" : k % 3 == 1 ? "bearing" : "sensor";
      if (k % 4 == 0) entry.name_patterns = {"gear"};
      entry.dim_tol = 0.02 + 0.3 * unit(rng);
      const double scale = k < 4 ? 1.0 / (1.0 + entry.dim_tol * (k % 2 ? 1 : -1) * 0.999999)
                                 : std::exp(2.0 * (unit(rng) - 0.5));
      std::vector<double> dims = {e[0] * scale, e[1] * scale, e[2] * scale};
      if (k >= 8) dims = {e[0] * std::exp(unit(rng) - 0.5), e[1] * std::exp(unit(rng) - 0.5), e[2]};
      std::sort(dims.begin(), dims.end(), std::greater<>());
      entry.key_dims_mm = dims;
      catalog.push_back(entry);
    }
    const CatalogEntry* want = measuring_all(part, catalog);
    EXPECT_EQ(identify(part, catalog), want) << "round " << round;
    matched += want != nullptr;
  }
  EXPECT_GT(matched, 20);  // the rounds exercise matches, not only misses
}

// A wheel 70 mm across and 20 mm thick fits the box test of a 70 x 37 x 22.5
// mm entry (its axis-aligned box is no larger), yet is far too wide across
// its own plane for any box of that entry's two shorter sides: it is turned
// away unmeasured, and still found as an entry of its own size, in a tilted
// pose as drawn square.
TEST_F(CatalogTest, AWheelIsTooWideAcrossItsPlaneForANarrowerEntry) {
  const Catalog catalog = read_catalog_file(dir_.write("c.json", R"({"entries": [
    {"name": "gear motor", "class": "gearbox", "key_dims_mm": [70, 37, 22.5], "dim_tol": 0.2},
    {"name": "wheel", "class": "wheel", "key_dims_mm": [70, 70, 20], "dim_tol": 0.05}
  ]})")).entries;
  const Catalog narrower(catalog.begin(), catalog.begin() + 1);
  for (const double tilt : {0.0, 0.3}) {
    AssemblyPart wheel = ring_part("", 0.035, 0.004, 0.02, {0.1, 0.0, 0.2}, 96);
    const Eigen::Matrix3d r = Eigen::AngleAxisd(tilt, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
    for (Eigen::Index i = 0; i < wheel.mesh.vertices.rows(); ++i)
      wheel.mesh.vertices.row(i) = (r * wheel.mesh.vertices.row(i).transpose()).transpose();
    EXPECT_EQ(identify(wheel, narrower), nullptr) << tilt;
    const CatalogEntry* got = identify(wheel, catalog);
    ASSERT_NE(got, nullptr) << tilt;
    EXPECT_EQ(got->name, "wheel");
  }
}

// Grounding moves parts, orientation turns them axis onto axis: their sizes
// stay the same to the bit (and are not measured again).
TEST_F(CatalogTest, APartMovedOrTurnedAxisOntoAxisKeepsItsSizesToTheBit) {
  AssemblyPart ring = ring_part("", 0.011, 0.004, 0.007, {0.3, -0.2, 0.1});
  const auto before = extents_mm(ring);
  AssemblyPart moved = ring;
  for (Eigen::Index i = 0; i < moved.mesh.vertices.rows(); ++i) {
    const Eigen::RowVector3d p = ring.mesh.vertices.row(i);
    moved.mesh.vertices.row(i) = Eigen::RowVector3d(-p.z(), p.y(), p.x()) + Eigen::RowVector3d(0.0123, -1.7, 0.31);
  }
  EXPECT_EQ(extents_mm(moved), before);
  EXPECT_NEAR(before[0], 22.0, 0.1);
  EXPECT_NEAR(before[2], 7.0, 1e-6);
}

}  // namespace
}  // namespace kinemora::library
