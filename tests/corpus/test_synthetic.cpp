// Synthetic training robots: the generator and writer against a reference
// script run by the interpreter, the URDF text table, the series on disk read
// back by urdfdom and MuJoCo.
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "kinemora/corpus/synthetic.hpp"
#include "kinemora/fs.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
// An absolute path, so the search path plays no part and exists() can tell beforehand whether the
// interpreter is there.
constexpr const char* kPython = "/usr/bin/python3";

// All robots of a seed come from one random stream and are compared as one text. A single extra,
// missing or reordered draw therefore shifts every robot after it and shows up in the output.
TEST(SyntheticRobot, SeriesEqualsTheReferenceDrawnByTheInterpreter) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  const std::string script = std::string(KINEMORA_SOURCE_DIR) + "/tests/corpus/oracles/synthetic_robots.py";
  // Drawn counts, then the fixed counts whose draws differ (1: base only,
  // 2: no parent choice, negative: base only, no count drawn), then drawn again.
  const std::vector<std::int64_t> counts{0, 0, 0, 0, 0, 0, 1, 2, -3, 0, 0, 12};
  // The last seed is 2^32 + 5. If it were cut to 32 bits it would behave as seed 5, so it checks
  // that the whole value is used.
  for (const long long seed : {0LL, 7LL, 4294967301LL}) {
    std::vector<std::string> argv{kPython, script, std::to_string(seed)};
    // Created once per seed and not once per robot: the reference also carries its state from one
    // robot to the next.
    PyRandom rng(seed);
    std::string ours;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      argv.push_back(std::to_string(counts[k]));
      // The separator goes between robots only, matching the text printed by the script.
      if (k > 0) ours += "----\n";
      // A 0 in the list stands for "no count given", which makes the generator draw one. Other
      // values, negative ones included, are passed on as they are.
      const auto n = counts[k] == 0 ? std::nullopt : std::optional<std::int64_t>(counts[k]);
      ours += robot_to_urdf(generate_robot(rng, synth_robot_name(static_cast<std::int64_t>(k)), n));
    }
    const auto reference = testing::run_command(argv);
    // Checked first, so a script that fails is reported as such and not as a text difference.
    ASSERT_EQ(reference.exit_code, 0);
    EXPECT_EQ(ours, reference.out) << "seed " << seed;
  }
}

TEST(SyntheticRobot, TreeInvariantsAndDrawCounts) {
  PyRandom rng(11);
  for (int k = 0; k < 200; ++k) {
    const SynthRobot robot = generate_robot(rng, "r");
    // With no count given, a robot has 3 to 8 links, the base included.
    ASSERT_GE(robot.links.size(), 3u);
    ASSERT_LE(robot.links.size(), 8u);
    // One joint fewer than links, together with the parent check below, makes the structure a tree
    // rooted at "base".
    ASSERT_EQ(robot.joints.size() + 1, robot.links.size());
    std::map<std::string, std::size_t> created{{"base", 0}};
    for (std::size_t i = 0; i < robot.joints.size(); ++i) {
      const SynthJoint& j = robot.joints[i];
      // Joint i creates link i + 1: the joint at index 0 is "j_1" and its child is links[1]. Later
      // code relies on this numbering to get from a joint name back to its index.
      EXPECT_EQ(j.name, "j_" + std::to_string(i + 1));
      EXPECT_EQ(j.child, robot.links[i + 1].name);
      // The parent must already exist when the joint is added. This rules out cycles and links
      // that do not reach the base.
      ASSERT_TRUE(created.contains(j.parent));
      created[j.child] = i + 1;
      EXPECT_TRUE(j.origin[0] >= 0.05 && j.origin[0] <= 0.18 && std::abs(j.origin[1]) <= 0.05 &&
                  j.origin[2] >= 0.0 && j.origin[2] <= 0.08);
      if (j.jtype == "fixed") {
        EXPECT_TRUE(j.lower == 0.0 && j.upper == 0.0 && j.effort == 0.0);
      }
      // Only the bounds must be zero here. A continuous joint may still carry an effort, unlike a
      // fixed one.
      if (j.jtype == "continuous") {
        EXPECT_TRUE(j.lower == 0.0 && j.upper == 0.0);
      }
    }
  }
  // A single-link robot makes exactly one draw, the base side.
  PyRandom a(5);
  // A twin with the same seed, used to replay by hand the draws that the generator should have
  // made.
  PyRandom b(5);
  const SynthRobot base_only = generate_robot(a, "b", 1);
  EXPECT_EQ(base_only.links.size(), 1u);
  // This call also moves the twin forward by one draw, so it must come before the comparison of
  // the next random number.
  EXPECT_EQ(base_only.links[0].dims[0], b.uniform(0.1, 0.2));
  // Equal next values show that both streams are at the same position, so the generator drew
  // nothing beyond the base side.
  EXPECT_EQ(a.random(), b.random());
  // The same seed and arguments give equal robots.
  PyRandom c(9);
  PyRandom d(9);
  // Compares whole robots, so every link and joint field takes part.
  EXPECT_EQ(generate_robot(c, "x"), generate_robot(d, "x"));
}

TEST(SyntheticRobot, UrdfTextTable) {
  struct LinkCase {
    SynthLink link;
    std::string inertial;
    std::string geom;
  };
  // The inertias are those of solid bodies. Box: ixx = 1.0 * (0.2² + 0.3²) / 12 = 0.010833.
  // Cylinder: ixx = 0.5 * (3 * 0.05² + 0.2²) / 12 = 0.001979 and izz = 0.5 * 0.05² / 2 = 0.000625.
  // Inertias are written with six decimals, mass and sizes with four.
  const std::vector<LinkCase> links{
      {{"a", "box", {0.1, 0.2, 0.3}, 1.0},
       R"(<mass value="1.0000"/><inertia ixx="0.010833" iyy="0.008333" izz="0.004167")",
       R"(<box size="0.1000 0.2000 0.3000"/>)"},
      {{"b", "cylinder", {0.05, 0.2}, 0.5},
       R"(<mass value="0.5000"/><inertia ixx="0.001979" iyy="0.001979" izz="0.000625")",
       R"(<cylinder radius="0.0500" length="0.2000"/>)"},
      // Any other shape is written as a cylinder.
      {{"c", "sphere", {0.05, 0.2}, 0.5}, R"(izz="0.000625")", R"(<cylinder radius="0.0500" length="0.2000"/>)"},
  };
  for (const auto& c : links) {
    const std::string text = link_xml(c.link);
    EXPECT_NE(text.find(c.inertial), std::string::npos) << text;
    // Visual and collision carry the same geometry, so both are searched for the one expected
    // string.
    EXPECT_NE(text.find("    <visual><geometry>" + c.geom + "</geometry></visual>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    <collision><geometry>" + c.geom + "</geometry></collision>\n"), std::string::npos);
  }
  // The number of dimensions must fit the shape: a box takes three, a cylinder two. Both too few
  // and too many are rejected.
  EXPECT_THROW(link_xml({"d", "box", {0.1, 0.2}, 1.0}), std::invalid_argument);
  EXPECT_THROW(link_xml({"e", "cylinder", {0.1, 0.2, 0.3}, 1.0}), std::invalid_argument);

  struct JointCase {
    SynthJoint joint;
    std::string line4;
  };
  // Integers on purpose: an axis component is written according to its stored type, so these print
  // as "0 0 1", while the doubles in the prismatic case print as "1.0" and "0.5".
  const SynthAxis z{std::int64_t{0}, std::int64_t{0}, std::int64_t{1}};
  // The fourth line depends on the type. A fixed joint leaves it blank but indented, a revolute
  // one writes its limit even with zero effort, and a continuous one writes a limit only for a
  // nonzero effort and then without bounds.
  const std::vector<JointCase> joints{
      {{"j_1", "base", "link_1", "fixed", z, {0.1, 0, 0}, 0, 0, 0}, "    \n"},
      {{"j_1", "base", "link_1", "revolute", z, {0.1, 0, 0}, -1.0, 1.0, 0.0},
       R"(    <axis xyz="0 0 1"/><limit lower="-1.0000" upper="1.0000" effort="0.00" velocity="1.0"/>)" "\n"},
      {{"j_1", "base", "link_1", "continuous", z, {0.1, 0, 0}, 0, 0, 0.0}, "    <axis xyz=\"0 0 1\"/>\n"},
      {{"j_1", "base", "link_1", "continuous", z, {0.1, 0, 0}, 0, 0, 2.5},
       R"(    <axis xyz="0 0 1"/><limit effort="2.50" velocity="1.0"/>)" "\n"},
      // Rounded on the stored double: 2.675 is just below, so 2.67.
      {{"j_1", "base", "link_1", "prismatic", {1.0, std::int64_t{0}, 0.5}, {0.1, 0, 0}, -0.5, 0.5, 2.675},
       R"(    <axis xyz="1.0 0 0.5"/><limit lower="-0.5000" upper="0.5000" effort="2.67" velocity="1.0"/>)" "\n"},
  };
  for (const auto& c : joints) {
    const std::string text = joint_xml(c.joint);
    EXPECT_NE(text.find("  <joint name=\"j_1\" type=\"" + c.joint.jtype + "\">\n    <parent link=\"base\"/><child "
                        "link=\"link_1\"/>\n"),
              std::string::npos);
    // The expected line is framed by the end of the origin element and the closing tag, so any
    // extra text on it would break the match.
    EXPECT_NE(text.find("rpy=\"0 0 0\"/>\n" + c.line4 + "  </joint>\n"), std::string::npos) << text;
  }
  // Rounding to four decimals keeps the sign of a small negative number, so -0.00004 becomes
  // "-0.0000".
  EXPECT_NE(joint_xml({"j", "a", "b", "fixed", z, {-0.00004, 0.12345, 0}, 0, 0, 0})
                .find(R"(<origin xyz="-0.0000 0.1235 0.0000" rpy="0 0 0"/>)"),
            std::string::npos);

  // A robot without links or joints still gets the full header and an open and close tag, compared
  // here character by character.
  EXPECT_EQ(robot_to_urdf({"empty", {}, {}}),
            "<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: Apache-2.0 -->\n"
            "<!-- synthetic: kinemora B4 procedural robot -->\n<robot name=\"empty\">\n</robot>\n");
  // The optional second argument replaces the default licence identifier in the header.
  EXPECT_NE(robot_to_urdf({"x", {}, {}}, "MIT").find("SPDX-License-Identifier: MIT -->"), std::string::npos);
}

TEST(SyntheticRobot, NumberedNames) {
  // Four digits are a minimum width: 42 is padded to 0042, while 10000 keeps all five digits.
  EXPECT_EQ(synth_robot_name(0), "synth_0000");
  EXPECT_EQ(synth_robot_name(42), "synth_0042");
  EXPECT_EQ(synth_robot_name(10000), "synth_10000");
}

// Every written file read back by urdfdom and compiled by MuJoCo: one MuJoCo
// joint per non-fixed joint, with the written types and limits.
TEST(SyntheticDataset, FiftyRobotsLoadInUrdfdomAndMujoco) {
  TempDir dir;
  const fs::path out = dir / "synthetic";
  const SynthDatasetSummary summary = generate_dataset(out, 50, 7);
  EXPECT_EQ(summary.n_robots, 50);
  EXPECT_EQ(summary.out, out.string());
  // Each robot has 3 to 8 links and so 2 to 7 joints, which puts the total for 50 robots between
  // 100 and 350.
  EXPECT_GE(summary.n_joints, 2 * 50);
  EXPECT_LE(summary.n_joints, 7 * 50);
  std::size_t folders = 0;
  // Adds 1 for each directory and 0 for anything else, so loose files in the output folder would
  // not disturb the count.
  for (const auto& entry : fs::directory_iterator(out)) folders += entry.is_directory();
  EXPECT_EQ(folders, 50u);

  // Regenerates the series in memory from the seed given to generate_dataset. The robots must be
  // drawn in the same order, one after another, for the files to match.
  PyRandom rng(7);
  std::int64_t joints = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string name = synth_robot_name(i);
    const SynthRobot robot = generate_robot(rng, name);
    joints += static_cast<std::int64_t>(robot.joints.size());
    const fs::path file = out / name / (name + ".urdf");
    const std::string text = read_text_file(file);
    ASSERT_EQ(text, robot_to_urdf(robot)) << name;

    // The parser returns a null pointer for a document it rejects, hence the assert before any
    // member is read.
    const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
    ASSERT_TRUE(model) << name;
    EXPECT_EQ(model->name_, name);
    EXPECT_EQ(model->links_.size(), robot.links.size());
    const std::map<std::string, int> types{{"revolute", urdf::Joint::REVOLUTE},
                                           {"prismatic", urdf::Joint::PRISMATIC},
                                           {"continuous", urdf::Joint::CONTINUOUS},
                                           {"fixed", urdf::Joint::FIXED}};
    int movable = 0;
    for (const SynthJoint& j : robot.joints) {
      const auto theirs = model->getJoint(j.name);
      ASSERT_TRUE(theirs) << name << " " << j.name;
      EXPECT_EQ(theirs->type, types.at(j.jtype));
      EXPECT_EQ(theirs->parent_link_name, j.parent);
      // Counts the joints that MuJoCo should end up with; fixed ones only weld bodies together
      // there.
      movable += j.jtype != "fixed";
      if (j.jtype == "revolute" || j.jtype == "prismatic") {
        // Limits are written with four decimals, so reading them back can be off by half a unit of
        // the last one: 1.23456 is written as 1.2346, a difference of 0.00004.
        EXPECT_NEAR(theirs->limits->lower, j.lower, 5e-5);
        EXPECT_NEAR(theirs->limits->upper, j.upper, 5e-5);
      }
    }

    const fs::path full = dir / (name + ".urdf");
    // The adapted text goes to the top of the temporary folder, outside the data set, so the
    // generated files stay as they were written.
    dir.write(name + ".urdf", testing::with_full_mujoco_compiler(text));
    char error[1000] = "";
    mjModel* m = mj_loadXML(full.c_str(), nullptr, error, sizeof error);
    ASSERT_NE(m, nullptr) << name << ": " << error;
    EXPECT_EQ(m->njnt, movable) << name;
    for (int k = 0; k < m->njnt; ++k) {
      // MuJoCo numbers only the movable joints, so index k does not match the robot's list. The
      // name does: "j_3" loses its first two characters, and 3 - 1 = 2 is the position in
      // robot.joints.
      const SynthJoint& j = robot.joints[std::stoi(std::string(mj_id2name(m, mjOBJ_JOINT, k)).substr(2)) - 1];
      if (j.jtype == "prismatic") {
        EXPECT_EQ(m->jnt_type[k], mjJNT_SLIDE);
      } else {
        EXPECT_EQ(m->jnt_type[k], mjJNT_HINGE);
      }
      // Of the movable joints, only continuous ones may be without a range.
      EXPECT_EQ(m->jnt_limited[k] != 0, j.jtype != "continuous") << name << " " << j.name;
      if (j.jtype != "continuous") {
        // jnt_range is a flat array with two numbers per joint: joint k has its lower bound at 2k
        // and its upper bound at 2k + 1.
        EXPECT_NEAR(m->jnt_range[2 * k], j.lower, 5e-5);
        EXPECT_NEAR(m->jnt_range[2 * k + 1], j.upper, 5e-5);
      }
    }
    // The model belongs to the caller and has no destructor, so it is released by hand in every
    // round.
    mj_deleteModel(m);
  }
  EXPECT_EQ(joints, summary.n_joints);
}

TEST(SyntheticDataset, ReproducibleGrowsAndOverwritesOnlyItsFiles) {
  TempDir dir;
  // Same seed, different counts: asking for more robots must not change the first ones.
  generate_dataset(dir / "a", 3, 21);
  generate_dataset(dir / "b", 5, 21);
  for (int i = 0; i < 3; ++i) {
    const std::string name = synth_robot_name(i);
    EXPECT_EQ(read_text_file(dir / "a" / name / (name + ".urdf")), read_text_file(dir / "b" / name / (name + ".urdf")));
  }
  // Rerun into the same folder: robot files replaced, other files kept.
  dir.write("a/synth_0000/notes.txt", "mine");
  // Overwrites a generated file with wrong content, so that the rerun has something to replace.
  dir.write("a/synth_0001/synth_0001.urdf", "stale");
  generate_dataset(dir / "a", 2, 21);
  EXPECT_EQ(read_text_file(dir / "a" / "synth_0000" / "notes.txt"), "mine");
  // Compared with folder "b", which the rerun did not touch, so the expected text is independent
  // of it.
  EXPECT_EQ(read_text_file(dir / "a/synth_0001/synth_0001.urdf"), read_text_file(dir / "b/synth_0001/synth_0001.urdf"));
  // The rerun asked for two robots only. The third, left from the first run, is not removed.
  EXPECT_TRUE(fs::exists(dir / "a/synth_0002/synth_0002.urdf"));

  // Nothing to write: only the folder; a negative seed: nothing at all.
  const SynthDatasetSummary none = generate_dataset(dir / "c", -2, 0);
  // The summary repeats the requested count, even when it is negative and no robot was written.
  EXPECT_EQ(none.n_robots, -2);
  EXPECT_EQ(none.n_joints, 0);
  EXPECT_TRUE(fs::is_empty(dir / "c"));
  EXPECT_THROW(generate_dataset(dir / "d", 1, -1), std::invalid_argument);
  // The folder does not exist after the exception, so the seed is checked before anything is
  // created.
  EXPECT_FALSE(fs::exists(dir / "d"));
}

// A robot folder planted as a link out of the output folder is refused,
// never followed.
TEST(SyntheticDataset, DoesNotWriteThroughALinkOutOfTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  // Takes the name of the first robot's folder, so generating a single robot is enough to run into
  // the link.
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "synth_0000");
  EXPECT_ANY_THROW(generate_dataset(dir / "out", 1, 0));
  // The exception alone would not be enough: the link target must also be empty, so the refusal
  // comes before any file is written there.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace kinemora::corpus
