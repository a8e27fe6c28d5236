// The validation manifest: skip rules, the root inputs resolve against, and
// the edge-mode entries turned into scorecard cases.
#include <set>

#include <gtest/gtest.h>

#include "kinemora/benchmark/validation_set.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::benchmark {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedCwd;
using kinemora::testing::TempDir;

// Order and repeats are kept, so comparing the names also checks the order of the cases and that
// duplicates survive.
std::vector<std::string> names(const std::vector<ScorecardCase>& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) out.push_back(c.name);
  return out;
}

class ValidationSet : public ::testing::Test {
 protected:
  // One file for each outcome: a mesh that loads as three parts, a mesh type whose content cannot
  // be read, a type that is not supported, and a folder where a file is expected.
  void SetUp() override {
    dir_.write("set/arm.obj", kinemora::testing::three_box_obj());
    dir_.write("set/broken.obj", "this is no mesh\n");
    dir_.write("set/notes.txt", "not an assembly\n");
    fs::create_directories(dir_ / "set/folder");
  }
  // Wraps the given entries in a full manifest. Each call writes to the same path, so a new
  // manifest replaces the one before it.
  fs::path manifest(const std::string& robots) const {
    return dir_.write("set/validation_set.json", R"({"_doc": "seed", "robots": [)" + robots + "]}");
  }
  TempDir dir_;
  // Must stay below dir_: members are built in order, so the folder exists before it becomes the
  // working folder, and this one is destroyed first.
  ScopedCwd cwd_{dir_.path()};
};

TEST_F(ValidationSet, SkipRulesAndEdgeCases) {
  const fs::path m = manifest(R"(
    {"name": "_example", "input": "arm.obj", "joints": []},
    {"name": "has_disabled_in_name", "input": "arm.obj", "joints": []},
    {"name": "off", "input": "arm.obj", "_disabled": true, "joints": []},
    {"name": "off_text", "input": "arm.obj", "_disabled": "yes", "joints": []},
    {"name": "on", "input": "arm.obj", "_disabled": false, "joints": [], "input_type": "step", "license": "MIT"},
    {"name": "on_empty", "input": "arm.obj", "_disabled": [], "joints": []},
    {"name": "count_only", "input": "arm.obj", "expect": {"links": 3}},
    {"name": "both", "input": "arm.obj", "expect": {"links": 3},
     "joints": [{"parent": "base", "child": "arm", "type": "revolute", "axis": [0, 0, 2]},
                {"parent": "arm", "child": "tip", "type": "Fixed", "axis": null},
                {"parent": "arm", "child": "tip", "type": "prismatic", "axis": []},
                {"parent": "arm", "child": "tip", "type": "continuous"}]},
    {"name": "missing", "input": "nowhere.obj", "joints": []},
    {"name": "absolute_missing", "input": "/nonexistent/arm.obj", "joints": []},
    {"name": "folder", "input": "folder", "joints": []},
    {"name": "empty_input", "input": "", "joints": []},
    {"name": "unsupported", "input": "notes.txt", "joints": []},
    {"name": "unreadable", "input": "broken.obj", "joints": []},
    {"name": "on", "input": "arm.obj", "joints": []})");
  const auto cases = load_validation_cases(m);
  // A leading underscore in the name skips an entry, while "disabled" inside a name means nothing.
  // The _disabled value counts by truth: true and "yes" switch an entry off, false and an empty
  // list do not. An entry without joints, or whose input is missing, a folder, empty, unsupported
  // or unreadable, is dropped without an error. The two entries named "on" are both kept.
  EXPECT_EQ(names(cases), (std::vector<std::string>{"has_disabled_in_name", "on", "on_empty", "both", "on"}));
  // "mesh" is the default type. The next case says "step" although its input is an .obj file, so
  // the manifest's word is taken and not the file's extension.
  EXPECT_EQ(cases[0].input_type, "mesh");
  EXPECT_EQ(cases[0].license_spdx, "");
  EXPECT_TRUE(cases[0].gt_joints.empty());
  EXPECT_EQ(cases[1].input_type, "step");
  EXPECT_EQ(cases[1].license_spdx, "MIT");
  EXPECT_EQ(cases[1].parts.size(), 3u);

  const auto& joints = cases[3].gt_joints;
  ASSERT_EQ(joints.size(), 4u);
  EXPECT_EQ(joints[0].parent, "base");
  EXPECT_EQ(joints[0].child, "arm");
  EXPECT_EQ(*joints[0].world_axis, Eigen::Vector3d(0, 0, 2));  // kept as written
  EXPECT_EQ(joints[1].joint_type, "Fixed");
  // A null axis, an empty list and no axis key at all mean the same: the axis is not known.
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(joints[i].world_axis) << i;
  EXPECT_FALSE(joints[0].world_origin || joints[0].limits || joints[0].actuated);

  // The list as read, before any mode or file test.
  const ValidationManifest read = read_validation_manifest(m);
  // Of the 15 entries written, only "_example", "off" and "off_text" are gone at this stage. The
  // other seven drop out later, in load_validation_cases.
  EXPECT_EQ(read.entries.size(), 12u);
  EXPECT_EQ(read.root, fs::canonical(dir_ / "set"));
}

TEST_F(ValidationSet, RootAndResolution) {
  const fs::path m = manifest(R"({"name": "arm", "input": "arm.obj", "joints": []})");
  // Without "tests" in the working folder: the manifest's folder, then the
  // working folder.
  EXPECT_EQ(names(load_validation_cases(m)), (std::vector<std::string>{"arm"}));
  // This file is not in the manifest's folder, so finding it shows the second place being tried.
  dir_.write("only_here.obj", kinemora::testing::three_box_obj());
  EXPECT_EQ(resolve_validation_input(read_validation_manifest(m).root, "only_here.obj"),
            fs::current_path() / "only_here.obj");
  // An absolute input is returned unchanged, whatever the root is, and neither path has to exist.
  EXPECT_EQ(resolve_validation_input("/x", "/abs/path.obj"), fs::path("/abs/path.obj"));

  // With "tests" in the working folder, inputs resolve there only.
  fs::create_directories(dir_ / "tests");
  EXPECT_EQ(read_validation_manifest(m).root, fs::current_path());
  // The input "arm.obj" is now looked for in the working folder, where there is none. The copy
  // beside the manifest no longer counts, so the entry is skipped.
  EXPECT_TRUE(load_validation_cases(m).empty());
  const fs::path from_cwd = manifest(R"({"name": "arm", "input": "set/arm.obj", "joints": []})");
  EXPECT_EQ(names(load_validation_cases(from_cwd)), (std::vector<std::string>{"arm"}));

  // A manifest without the "robots" key is treated like one with an empty list: no cases and no
  // error.
  EXPECT_TRUE(load_validation_cases(dir_.write("none.json", "{}")).empty());
  EXPECT_TRUE(load_validation_cases(dir_.write("empty.json", R"({"robots": []})")).empty());
}

TEST_F(ValidationSet, MalformedEntriesAreErrors) {
  // Each pair is one entry and a piece of the message it must cause. Unlike an input that is
  // missing, which is skipped, a malformed entry stops the whole load. The entry whose name is 3
  // also lacks an input, and the complaint must be about the name.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"input": "arm.obj", "joints": []})", "missing key 'name'"},  // loads, then needs the name
      {R"({"name": "x", "joints": []})", "missing key 'input'"},
      {R"({"name": "x", "input": "arm.obj", "joints": [{"parent": "a", "type": "fixed"}]})", "missing key 'child'"},
      {R"({"name": "x", "input": "arm.obj", "joints": null})", "'joints' must be a list"},
      {R"({"name": "x", "input": "arm.obj", "joints": [{"parent": "a", "child": "b", "type": "fixed",
           "axis": [1, 0]}]})", "three numbers"},
      {R"({"name": 3, "joints": []})", "'name' must be text"},
      {R"(7)", "must be an object"},
  };
  for (const auto& [robots, message] : cases) {
    try {
      load_validation_cases(manifest(robots));
      // Records the entry that raised no error and lets the loop go on to the remaining ones.
      ADD_FAILURE() << robots;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // A list at the top level, a file that does not exist and broken JSON all end in the same
  // exception type.
  EXPECT_THROW(load_validation_cases(dir_.write("bad.json", "[1]")), std::runtime_error);
  EXPECT_THROW(load_validation_cases(dir_ / "absent.json"), std::runtime_error);
  EXPECT_THROW(load_validation_cases(dir_.write("bad.json", "{")), std::runtime_error);
}

// The checkout's seed manifest, run from the checkout as the release tools
// run it: its documentation entry is skipped and the bundled sample is a
// case whose labels name parts the loader gives.
TEST(SeedValidationSet, SampleMechanismIsACase) {
  ScopedCwd cwd{KINEMORA_SOURCE_DIR};
  const auto cases = load_validation_cases(kDefaultValidationManifest);
  ASSERT_EQ(names(cases), (std::vector<std::string>{"sample_mechanism"}));
  std::set<std::string> parts;
  for (const auto& p : cases[0].parts) parts.insert(p.mesh.name);
  // Names are collected in a set, so six entries mean six different names and each joint label can
  // point to one part only.
  EXPECT_EQ(parts.size(), 6u);
  ASSERT_EQ(cases[0].gt_joints.size(), 5u);
  for (const auto& j : cases[0].gt_joints) {
    // Labels are matched to parts by exact name, so this fails as soon as the loader names a part
    // differently from the manifest.
    EXPECT_TRUE(parts.contains(j.parent)) << j.parent;
    EXPECT_TRUE(parts.contains(j.child)) << j.child;
  }
  EXPECT_EQ(cases[0].input_type, "step");
}

}  // namespace
}  // namespace kinemora::benchmark
