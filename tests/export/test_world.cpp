/*
 * Checks export_world, which places a model file in a world scene, and world_numbers, which
 * formats number lists. The World tests write kModelFile into a temporary directory, export it and
 * read the result back from disk, as exact text for the default scene and mostly as a parsed tree
 * for the option tests. The last test runs failing exports against an existing file, which must
 * keep its content.
 */
#include "kinemora/export/world.hpp"

#include <gtest/gtest.h>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::TempDir;

// A model file as another tool might have written it: its own indentation,
// comments and a processing instruction, none of which reach the world.
const char* kModelFile =
    "<?xml version=\"1.0\"?>\n<!-- written elsewhere -->\n"
    "<sdf version=\"1.9\">\n\t<model name=\"bot\" extra=\"&amp;1\">\n"
    "\t\t<link name=\"base\"><?pi skip?>\n<pose>0 0 0 0 0 0</pose>\n"
    "<!-- note --></link>\n\t</model>\n<model name=\"second\"/>\n</sdf>\n";

TEST(WorldNumbers, SixSignificantDigits) {
  EXPECT_EQ(world_numbers({0.0, 0.0, -9.81}), "0 0 -9.81");
  EXPECT_EQ(world_numbers({-0.0}), "-0");
  EXPECT_EQ(world_numbers({1234567.0}), "1.23457e+06");
  // Exponent form starts once the decimal exponent reaches six: 1000000 becomes 1e+06, while
  // 100000 stays plain.
  EXPECT_EQ(world_numbers({1000000.0, 100000.0}), "1e+06 100000");
  EXPECT_EQ(world_numbers({1e-07, 0.0001}), "1e-07 0.0001");
  // 0.1 + 0.2 is slightly above 0.3 as a double; rounding to six digits hides the difference.
  EXPECT_EQ(world_numbers({0.1 + 0.2, 2.0 / 3}), "0.3 0.666667");
  EXPECT_EQ(world_numbers({}), "");
}

TEST(World, DefaultSceneIsByteExact) {
  TempDir tmp;
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  // Neither deep nor er exists yet, so the export has to create both directories.
  const fs::path out = export_world(model, tmp / "deep" / "er" / "bot.world.sdf");
  EXPECT_EQ(out, tmp / "deep" / "er" / "bot.world.sdf");
  // The literal ends right after the closing tag, so a trailing newline would fail the test. The
  // model named second is absent because one model is taken from the file.
  EXPECT_EQ(read_text_file(out), R"(<?xml version="1.0" ?>
<sdf version="1.9">
  <world name="default">
    <physics name="default" type="ode">
      <max_step_size>0.001</max_step_size>
      <real_time_factor>1.0</real_time_factor>
    </physics>
    <gravity>0 0 -9.81</gravity>
    <light name="sun" type="directional">
      <direction>-0.5 0.3 -0.9</direction>
      <cast_shadows>true</cast_shadows>
      <diffuse>0.9 0.9 0.9 1</diffuse>
    </light>
    <model name="ground_plane">
      <static>true</static>
      <link name="link">
        <collision name="collision">
          <geometry>
            <plane>
              <normal>0 0 1</normal>
              <size>50 50</size>
            </plane>
          </geometry>
        </collision>
        <visual name="visual">
          <geometry>
            <plane>
              <normal>0 0 1</normal>
              <size>50 50</size>
            </plane>
          </geometry>
        </visual>
      </link>
    </model>
    <model name="bot" extra="&amp;1">
      <link name="base">
        <pose>0 0 0 0 0 0</pose>
      </link>
    </model>
  </world>
</sdf>)");
}

// The names and first pose of the world's models.
std::vector<std::string> models_of(const fs::path& world_file) {
  const XmlElement root = parse_xml(read_text_file(world_file), "world");
  std::vector<std::string> out;
  // Needs a world element, and a name and at least one child on each model, since the results are
  // dereferenced unchecked.
  for (const auto& m : root.find("world")->children) {
    if (m.name != "model") continue;
    std::string line = *m.attribute("name") + " first=" + m.children.front().name;
    // Sees direct children only: the pose inside kModelFile's link does not count, which is why
    // unmoved models report no pose.
    if (const auto* pose = m.find("pose")) line += " pose=" + pose->text;
    out.push_back(line);
  }
  return out;
}

TEST(World, SpawnPose) {
  TempDir tmp;
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  // Offsets as small as 1e-9 count as no spawn, so no pose is written. In the other cases
  // first=pose shows that the pose goes in ahead of the link.
  const std::vector<std::pair<Triple, std::string>> cases = {
      {{0, 0, 0.5}, "bot first=pose pose=0 0 0.5 0 0 0"},
      {{0, 0, -0.25}, "bot first=pose pose=0 0 -0.25 0 0 0"},
      {{0, 0, 1e-10}, "bot first=link"},
      {{0, -1e-9, 0}, "bot first=link"},
  };
  for (const auto& [spawn, expected] : cases) {
    WorldOptions o;
    // Without the ground plane the bot is the only model, matching the one-element expectation
    // below.
    o.ground = false;
    o.spawn_xyz = spawn;
    EXPECT_EQ(models_of(export_world(model, tmp / "w.sdf", o)), std::vector<std::string>{expected});
  }
}

TEST(World, ObstaclesInOrder) {
  TempDir tmp;
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  WorldOptions o;
  o.ground = false;
  o.gravity = {0, 0, -1.625};
  // A box takes three sizes, a sphere a radius, a cylinder a radius and a length; the extra 9 is
  // ignored. Kinds are case-sensitive, so Box matches none and gives an empty geometry instead of
  // an error.
  o.obstacles = {{"box", {1, 0.5, 0.25}, {2, 0, 0.125}},
                 {"sphere", {0.3}},
                 {"cylinder", {0.1, 0.5, 9}, {0, 0, 0}, "post"},
                 {"Box", {1, 1, 1}}};
  const fs::path out = export_world(model, tmp / "w.sdf", o);
  const XmlElement root = parse_xml(read_text_file(out), "world");
  const XmlElement& world = *root.find("world");
  EXPECT_EQ(world.find("gravity")->text, "0 0 -1.625");
  std::vector<std::string> seen;
  for (const auto& m : world.children) {
    if (m.name != "model" || *m.attribute("name") == "bot") continue;
    const XmlElement& link = *m.find("link");
    const XmlElement& col = *link.find("collision")->find("geometry");
    const XmlElement& vis = *link.find("visual")->find("geometry");
    std::string geometry = col.children.empty() ? "empty" : col.children.front().name;
    // An empty geometry has no front child, so the loop then runs over an empty list.
    for (const auto& d : col.children.empty() ? std::list<XmlElement>{} : col.children.front().children)
      geometry += " " + d.name + "=" + d.text;
    EXPECT_EQ(col.children.size(), vis.children.size());
    seen.push_back(*m.attribute("name") + " static=" + m.find("static")->text + " pose=" + m.find("pose")->text +
                   " " + geometry);
  }
  // Unnamed obstacles all get the name obstacle; repeats are not made unique.
  EXPECT_EQ(seen, (std::vector<std::string>{"obstacle static=true pose=2 0 0.125 0 0 0 box size=1 0.5 0.25",
                                            "obstacle static=true pose=0 0 0 0 0 0 sphere radius=0.3",
                                            "post static=true pose=0 0 0 0 0 0 cylinder radius=0.1 length=0.5",
                                            "obstacle static=true pose=0 0 0 0 0 0 empty"}));
  EXPECT_NE(read_text_file(out).find("<geometry />"), std::string::npos);
}

TEST(World, FailuresWriteNothing) {
  TempDir tmp;
  // Existing content makes any write by a failed export visible in the final check.
  const fs::path out = tmp.write("w.sdf", "old");
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  // Here the model is the root itself, with no sdf element around it, and that is refused.
  const fs::path bare = tmp.write("bare.sdf", "<model name=\"m\"><link name=\"l\"/></model>");
  try {
    export_world(bare, out);
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.message(), bare.string() + " has no <model> to place in a world");
  }
  WorldOptions o;
  // Too few sizes is an error, unlike too many: a sphere needs one and a cylinder two.
  o.obstacles = {{"sphere", {}}};
  EXPECT_THROW(export_world(model, out, o), ExportError);
  o.obstacles = {{"cylinder", {0.1}}};
  EXPECT_THROW(export_world(model, out, o), ExportError);
  EXPECT_THROW(export_world(tmp.write("broken.sdf", "<sdf><model>"), out), ExportError);
  EXPECT_ANY_THROW(export_world(tmp / "missing.sdf", out));
  EXPECT_EQ(read_text_file(out), "old");
}

}  // namespace
}  // namespace kinemora::formats
