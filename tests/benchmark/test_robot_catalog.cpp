// Benchmark robots from the local catalog: the exported robot folders
// (assembly.obj.xz with its answer key), URDF entries, and the harvest of a
// folder of robot descriptions.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/benchmark/harvest.hpp"
#include "kinemora/benchmark/robot_catalog.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::benchmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// `text` packed as an xz file at `path`.
void write_xz(const fs::path& path, const std::string& text) {
  // The encoder writes into a fixed buffer and fails when it is full. The spare 1024 bytes leave
  // room for the container's headers and check, which can make a tiny text grow.
  std::vector<std::uint8_t> out(text.size() + 1024);
  std::size_t written = 0;
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test runs on, without the file.
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size(), out.data(), &written, out.size()),
            LZMA_OK);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(written));
}

// Finds the folder of shared robots. A non-empty environment variable wins and is taken as it
// stands, without looking for "robots" in it; otherwise two places near the source tree are tried.
// An empty path means none was found, and the callers then skip their test.
fs::path shared_dir() {
  if (const char* env = std::getenv("KINEMORA_SHARED_DIR"); env && *env) return env;
  const fs::path source = KINEMORA_SOURCE_DIR;
  for (const fs::path& c : {source / ".." / "shared", source / ".." / ".." / "shared"})
    if (fs::is_directory(c / "robots")) return c;
  return {};
}

TEST(AssemblySample, PartsByLinkAndTheAnswerKey) {
  TempDir dir;
  // Vertex numbers run through the whole file and do not restart with each object: arm_0 uses 4 to
  // 7, the second base object 8 to 10, and stray 11 to 13. The object stray has no entry in the
  // key below.
  write_xz(dir / "r/assembly.obj.xz",
           "o a_base_0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
           "o arm_0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\nf 4 5 6 7\n"
           "o a_base_1\nv 0 0 2\nv 1 0 2\nv 0 1 2\nf -3 -2 -1\n"
           "o stray\nv 5 5 5\nv 6 5 5\nv 5 6 5\nf 11 12 13\n");
  TempDir& d = dir;
  // The axis of j has length 2 to show that it is normalised on loading. Joint k leads to a link
  // that no object belongs to.
  d.write("r/joints.json", R"({"robot": "r", "joints": [
      {"name": "j", "type": "revolute", "parent": "base", "child": "arm", "axis": [0, 0, 2], "anchor": [0.5, 0, 1]},
      {"name": "k", "type": "revolute", "parent": "arm", "child": "nowhere", "axis": [1, 0, 0], "anchor": [0, 0, 0]}],
    "objects": {"a_base_0": "base", "a_base_1": "base", "arm_0": "arm"}})");
  const RobotSample s = load_assembly_sample(dir / "r", "r", "MIT");
  // One part per link of the key, not per object: the two base objects merge, and stray, which
  // belongs to no link, is left out.
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(s.parts[0].mesh.name, "base");
  EXPECT_EQ(s.parts[0].mesh.faces.rows(), 2);   // both base objects
  // Row 3 is the first vertex of a_base_1, placed after the three of a_base_0. Its height of 2
  // shows that merged objects keep their order.
  EXPECT_EQ(s.parts[0].mesh.vertices(3, 2), 2.0);  // negative indices count back
  EXPECT_EQ(s.parts[1].mesh.faces.rows(), 2);   // a quad as two triangles
  // Joint k is dropped because its child has no part; only j can be scored.
  ASSERT_EQ(s.gt_joints.size(), 1u);
  EXPECT_EQ(s.gt_joints[0].world_axis, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(s.gt_joints[0].world_origin, Eigen::Vector3d(0.5, 0, 1));

  // The face refers to vertices 2 and 3 while only one is written, which must be an error rather
  // than a read past the end.
  write_xz(dir / "bad/assembly.obj.xz", "o a\nv 0 0 0\nf 1 2 3\n");
  d.write("bad/joints.json", R"({"joints": [], "objects": {"a": "a"}})");
  EXPECT_THROW(load_assembly_sample(dir / "bad", "bad"), std::runtime_error);
  d.write("corrupt/assembly.obj.xz", "not xz");
  EXPECT_THROW(unpack_xz(dir / "corrupt/assembly.obj.xz"), std::runtime_error);
}

TEST(RobotCatalog, EntriesAndRefusals) {
  TempDir dir;
  // Each link gets a box so that it has geometry; a joint between links without any would not be
  // scored.
  const std::string box = "<visual><geometry><box size='0.1 0.1 0.1'/></geometry></visual>";
  dir.write("shared/corpus/src/pkg/r.urdf", "<robot name='r'><link name='a'>" + box + "</link><link name='b'>" + box +
                                                "</link><joint name='j' type='revolute'><parent link='a'/><child "
                                                "link='b'/><axis xyz='0 0 1'/></joint></robot>");
  // Sources are relative to the shared folder. The second robot's path climbs above it.
  dir.write("repo/bench/catalog.json", R"({"robots": [
      {"name": "r", "tags": ["arm"], "license": "BSD", "kind": "urdf", "source": "corpus/src/pkg/r.urdf",
       "robot_dir": "corpus/src"},
      {"name": "escape", "kind": "urdf", "source": "../outside.urdf"}]})");
  const fs::path file = dir / "repo/bench/catalog.json";
  const RobotCatalog catalog = read_robot_catalog(file);
  // The shared folder is found from the place of the catalog file, here beside the repo folder.
  // Both sides are made canonical because the path found may hold ".." steps or links.
  EXPECT_EQ(fs::canonical(catalog.shared_dir), fs::canonical(dir / "shared"));
  const RobotSample s = load_sample("r", file);
  EXPECT_EQ(s.name, "r");
  EXPECT_EQ(s.license_spdx, "BSD");
  EXPECT_EQ(s.gt_joints.size(), 1u);
  // The catalog itself was read without complaint although it lists this robot; the refusal comes
  // when the robot is loaded. An unlisted name is an error too.
  EXPECT_THROW(load_sample("escape", file), std::runtime_error);
  EXPECT_THROW(load_sample("missing", file), std::runtime_error);
}

// Every robot of the shared robots folder: the part and joint counts of its
// key, as the catalog lists it.
TEST(RobotCatalog, SharedRobotsMatchTheirKeys) {
  const fs::path shared = shared_dir();
  if (shared.empty()) GTEST_SKIP() << "no shared robots";
  const RobotCatalog catalog = read_robot_catalog(fs::path(KINEMORA_SOURCE_DIR) / "bench" / "catalog.json");
  // Counts the folders that have a key, to be compared with the catalog's assembly entries at the
  // end. A robot added to only one of the two places changes one count and fails the test.
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(shared / "robots")) {
    if (!fs::exists(entry.path() / "joints.json")) continue;
    const Json key = read_json_file(entry.path() / "joints.json");
    // A set, because several objects may belong to one link and the loader makes one part of them.
    std::set<std::string> links;
    for (const auto& [object, link] : key.at("objects").items()) links.insert(link.get<std::string>());
    const std::string name = entry.path().filename().string();
    const RobotSample s = load_sample(name, fs::path(KINEMORA_SOURCE_DIR) / "bench" / "catalog.json");
    EXPECT_EQ(s.parts.size(), links.size()) << name;
    // A joint to a link without geometry cannot be scored and is left out.
    std::size_t scorable = 0;
    // Each joint adds 1 when both its links have geometry and 0 otherwise.
    for (const Json& j : key.at("joints"))
      scorable += links.count(j.at("parent").get<std::string>()) && links.count(j.at("child").get<std::string>());
    EXPECT_EQ(s.gt_joints.size(), scorable) << name;
    ++checked;
  }
  std::size_t listed = 0;
  for (const CatalogRobot& r : catalog.robots) listed += r.kind == "assembly";
  EXPECT_EQ(checked, listed);
  // The catalog's URDF robots load with something to score.
  for (const CatalogRobot& r : catalog.robots) {
    if (r.kind != "urdf") continue;
    EXPECT_FALSE(load_sample(catalog, r).gt_joints.empty()) << r.name;
  }
}

// Mainly a survey: it prints how many descriptions load and why the others do not. It fails only
// if the folder yields no entries or a loaded one has fewer than two parts, so a drop in the
// loaded count shows in the output alone.
TEST(Harvest, CorpusFolder) {
  const fs::path shared = shared_dir();
  if (shared.empty() || !fs::is_directory(shared / "corpus")) GTEST_SKIP() << "no corpus";
  const auto entries = harvest_urdf_folder(shared / "corpus");
  std::size_t loaded = 0;
  std::map<std::string, std::size_t> reasons;
  for (const auto& e : entries) {
    if (e.loaded) {
      ++loaded;
      EXPECT_GE(e.parts, 2u);
    } else {
      // Cuts the reason after its first quote followed by a space, so that equal failures of
      // different files fall together: "link 'a' has no mesh" would become "has no mesh". Without
      // such a quote the whole text is kept. The next line groups by the first 60 characters.
      std::string reason = e.reason.substr(e.reason.find("' ") == std::string::npos ? 0 : e.reason.find("' ") + 2);
      ++reasons[reason.substr(0, 60)];
    }
  }
  std::string summary = "loaded " + std::to_string(loaded) + " of " + std::to_string(entries.size());
  for (const auto& [r, n] : reasons) summary += "; " + std::to_string(n) + " x " + r;
  std::cout << summary << "\n";
  EXPECT_FALSE(entries.empty());
}

}  // namespace
}  // namespace kinemora::benchmark
