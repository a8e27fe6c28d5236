#include "kinemora/library/catalog.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kinemora::library
