#include "kinemora/export/mjcf.hpp"

#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::TempDir;

// world -> base -> arm -> tip, the world without geoms.
MjcfModelFacts chain(int world_geoms = 0) {
  MjcfModelFacts m;
  m.body_name = {"world", "base", "arm", "tip"};
  m.body_parent = {0, 0, 1, 2};
  m.body_geom_count = {world_geoms, 1, 1, 0};
  m.body_home_position = {{0, 0, 0}, {0.1, 0.2, 0.1}, {0, 0, 0.5}, {0, 0, 1}};
  return m;
}

// The text improve_mjcf_fidelity makes of an empty <mujoco/> with the facts `m`.
std::string improved_empty_model(const MjcfModelFacts& m) {
  TempDir tmp;
  const fs::path out = tmp.write("r.mjcf.xml", "<mujoco/>");
  improve_mjcf_fidelity(out, m);
  return read_text_file(out);
}

TEST(MjcfFidelity, AddsExclusionsJointDefaultAndOptionInTheSavedLayout) {
  TempDir tmp;
  const fs::path out = tmp.write("r.mjcf.xml",
                                 "<mujoco model=\"r\">\n  <compiler angle=\"radian\"/>\n  <worldbody>\n"
                                 "    <body name=\"base\"><body name=\"arm\"/></body>\n  </worldbody>\n</mujoco>\n");
  improve_mjcf_fidelity(out, chain());
  EXPECT_EQ(read_text_file(out),
            "<mujoco model=\"r\">\n"
            "  <option integrator=\"implicit\" timestep=\"0.002\" />\n"
            "  <default>\n"
            "    <joint armature=\"0.01\" damping=\"0.1\" />\n"
            "  </default>\n"
            "  <compiler angle=\"radian\" />\n"
            "  <worldbody>\n"
            "    <body name=\"base\">\n"
            "      <body name=\"arm\" />\n"
            "    </body>\n"
            "  </worldbody>\n"
            "  <contact>\n"
            "    <exclude body1=\"base\" body2=\"arm\" />\n"
            "    <exclude body1=\"arm\" body2=\"tip\" />\n"
            "  </contact>\n"
            "</mujoco>");
}

TEST(MjcfFidelity, KeepsWhatTheFileAlreadySays) {
  TempDir tmp;
  const fs::path out = tmp.write(
      "r.mjcf.xml",
      "<mujoco><option timestep=\"0.001\"/><default><default class=\"a\"><joint damping=\"3\"/></default></default>"
      "<contact><exclude body1=\"arm\" body2=\"base\"/><exclude body1=\"world\"/></contact></mujoco>");
  improve_mjcf_fidelity(out, chain(/*world_geoms=*/2));
  const std::string text = read_text_file(out);
  EXPECT_NE(text.find("<option timestep=\"0.001\" integrator=\"implicit\" />"), std::string::npos) << text;
  // A joint inside a nested class does not count: the outer default gets one.
  EXPECT_NE(text.find("    </default>\n    <joint armature=\"0.01\" damping=\"0.1\" />\n  </default>"),
            std::string::npos) << text;
  // The reversed pair is not repeated; a world with geoms is excluded from its children.
  EXPECT_EQ(text.find("body1=\"base\" body2=\"arm\""), std::string::npos) << text;
  EXPECT_NE(text.find("<exclude body1=\"world\" body2=\"base\" />"), std::string::npos) << text;
  EXPECT_NE(text.find("<exclude body1=\"arm\" body2=\"tip\" />"), std::string::npos) << text;

  const fs::path kept = tmp.write("k.mjcf.xml", "<mujoco><default><joint/></default><option integrator=\"RK4\"/></mujoco>");
  improve_mjcf_fidelity(kept, MjcfModelFacts{});
  EXPECT_EQ(read_text_file(kept),
            "<mujoco>\n  <default>\n    <joint />\n  </default>\n  <option integrator=\"RK4\" timestep=\"0.002\" />\n"
            "</mujoco>");
}

// A hip of three axes: the leg hangs from the trunk through two bodies
// without geometry, and the trunk and the leg touch where they meet.
TEST(MjcfFidelity, PartsJoinedThroughBodiesWithoutGeometryAreExcludedAsParentAndChild) {
  MjcfModelFacts m;
  m.body_name = {"world", "w1", "trunk", "hip__axis_1", "hip__axis_2", "hip", "knee"};
  m.body_parent = {0, 0, 1, 2, 3, 4, 5};
  m.body_geom_count = {0, 0, 3, 0, 0, 2, 1};
  const std::string text = improved_empty_model(m);
  const std::string want =
      "  <contact>\n"
      "    <exclude body1=\"w1\" body2=\"trunk\" />\n"
      "    <exclude body1=\"trunk\" body2=\"hip__axis_1\" />\n"
      "    <exclude body1=\"hip__axis_1\" body2=\"hip__axis_2\" />\n"
      "    <exclude body1=\"hip__axis_2\" body2=\"hip\" />\n"
      "    <exclude body1=\"trunk\" body2=\"hip\" />\n"
      "    <exclude body1=\"hip\" body2=\"knee\" />\n"
      "  </contact>\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  // A world without geoms is excluded from nothing, however far down its first part hangs.
  EXPECT_EQ(text.find("\"world\""), std::string::npos) << text;
}

// At the reference pose the hand's hull reaches into the upper arm two
// joints up and into the leg of the other branch; the forearm and upper arm
// touch as parent and child do; the foot is clear of everything.
TEST(MjcfFidelity, PartsInContactAtHomeAreExcludedOnceWhateverBranchTheyHangOn) {
  MjcfModelFacts m;
  m.body_name = {"world", "trunk", "upper_arm", "forearm", "hand", "leg", "foot"};
  m.body_parent = {0, 0, 1, 2, 3, 1, 5};
  m.body_geom_count = {0, 1, 1, 1, 1, 1, 1};
  m.home_contact_bodies = {{4, 2}, {4, 5}, {2, 4}, {5, 4}, {3, 2}, {0, 1}, {6, 6}};
  const std::string text = improved_empty_model(m);
  const std::string want =
      "  <contact>\n"
      "    <exclude body1=\"trunk\" body2=\"upper_arm\" />\n"
      "    <exclude body1=\"upper_arm\" body2=\"forearm\" />\n"
      "    <exclude body1=\"forearm\" body2=\"hand\" />\n"
      "    <exclude body1=\"trunk\" body2=\"leg\" />\n"
      "    <exclude body1=\"leg\" body2=\"foot\" />\n"
      "    <exclude body1=\"upper_arm\" body2=\"hand\" />\n"
      "    <exclude body1=\"hand\" body2=\"leg\" />\n"
      "  </contact>\n";
  // The whole list: no pair twice, the hand and the foot still collide, the world takes no part.
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find("\"world\""), std::string::npos) << text;
}

TEST(MjcfFidelity, MeshFilesUnderTheOutputFolderBecomeRelative) {
  TempDir tmp;
  const std::string inside = (tmp / "meshes" / "a.stl").string();
  tmp.write("meshes/a.stl", "x");
  const fs::path out = tmp.write("r.mjcf.xml", "<mujoco><asset><mesh name=\"a\" file=\"" + inside +
                                                   "\"/><mesh name=\"b\" file=\"/elsewhere/b.stl\"/></asset></mujoco>");
  improve_mjcf_fidelity(out, MjcfModelFacts{});
  const std::string text = read_text_file(out);
  EXPECT_NE(text.find("<mesh name=\"a\" file=\"meshes/a.stl\" />"), std::string::npos) << text;
  EXPECT_NE(text.find("<mesh name=\"b\" file=\"/elsewhere/b.stl\" />"), std::string::npos) << text;
}

TEST(MjcfPasses, FailSoftOnAFileThatDoesNotParse) {
  TempDir tmp;
  const fs::path out = tmp.write("r.mjcf.xml", "<mujoco><broken></mujoco>");
  improve_mjcf_fidelity(out, chain());
  JointPrediction loop;
  loop.parent = "base";
  loop.child = "tip";
  add_loop_equalities(out, chain(), {loop});
  EXPECT_EQ(read_text_file(out), "<mujoco><broken></mujoco>");
  improve_mjcf_fidelity(tmp / "missing.xml", chain());  // no throw
  EXPECT_FALSE(fs::exists(tmp / "missing.xml"));
}

TEST(MjcfLoops, OneConnectPerUsableLoopJointAnchoredOnTheParent) {
  TempDir tmp;
  const fs::path out = tmp.write("r.mjcf.xml", "<mujoco><worldbody/></mujoco>");
  std::vector<JointPrediction> loops(4);
  loops[0].parent = "base";
  loops[0].child = "tip";
  loops[0].origin_xyz = {0.3, 0.2, 0.1};  // base sits at (0.1, 0.2, 0.1)
  loops[1].parent = "merged_away";
  loops[1].child = "tip";
  loops[2].parent = "world";
  loops[2].child = "arm";
  loops[2].origin_xyz = {0.00001, -0.5, 2};
  loops[3] = loops[0];  // not de-duplicated
  add_loop_equalities(out, chain(), loops);
  EXPECT_EQ(read_text_file(out),
            "<mujoco>\n  <worldbody />\n  <equality>\n"
            "    <connect body1=\"base\" body2=\"tip\" anchor=\"0.2 0 0\" />\n"
            "    <connect body1=\"world\" body2=\"arm\" anchor=\"1e-05 -0.5 2\" />\n"
            "    <connect body1=\"base\" body2=\"tip\" anchor=\"0.2 0 0\" />\n"
            "  </equality>\n"
            // the links a loop closes meet at its pin: excluded once, as a joint's parent and child are
            "  <contact>\n"
            "    <exclude body1=\"base\" body2=\"tip\" />\n"
            "    <exclude body1=\"world\" body2=\"arm\" />\n"
            "  </contact>\n</mujoco>");

  // A pair the file already excludes, in either order, is not repeated.
  const fs::path kept =
      tmp.write("k.mjcf.xml", "<mujoco><contact><exclude body1=\"tip\" body2=\"base\"/></contact></mujoco>");
  add_loop_equalities(kept, chain(), {loops[0]});
  EXPECT_EQ(read_text_file(kept).find("<exclude body1=\"base\""), std::string::npos) << read_text_file(kept);

  // No usable loop: the file is not rewritten and gets no empty equality.
  const fs::path untouched = tmp.write("u.mjcf.xml", "<mujoco><worldbody/></mujoco>");
  add_loop_equalities(untouched, chain(), {loops[1]});
  EXPECT_EQ(read_text_file(untouched), "<mujoco><worldbody/></mujoco>");
}

TEST(MjcfPaths, DefaultName) {
  EXPECT_EQ(mjcf_default_path("out/robot.urdf"), fs::path("out/robot.mjcf.xml"));
  EXPECT_EQ(mjcf_default_path("out/robot"), fs::path("out/robot.mjcf.xml"));
}

}  // namespace
}  // namespace kinemora::formats
