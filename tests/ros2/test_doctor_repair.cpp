// The doctor's repairs on small generated URDFs: joint limits and dynamics,
// ros2_control injection, the driver's order and proposals, mesh paths, and
// the physical repairs checked against analytic solids and MuJoCo.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "doctor_fixtures.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/ros2/doctor/repair.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "support/box_mesh.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::doctor {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;
using kinemora::testing::TempDir;

XmlElement parse(const std::string& text) { return formats::parse_xml(text, "fixture"); }

// Returns a marker for a missing attribute, so a test can tell it from one that is present but
// empty. The mesh path test relies on this for <mesh filename=""/> next to <mesh/>.
std::string attr(const XmlElement& el, const char* key) {
  const std::string* v = el.attribute(key);
  return v ? *v : "<absent>";
}

// Flattens each action to "action target applied|proposed | detail", for example
// "fix_inverted_limit j applied | swapped lower/upper (1.0, -1.0)". Comparing the whole vector
// checks the order and number of the actions as well as their text, so a changed message or step
// order in the repairs fails these tests.
std::vector<std::string> log_lines(const std::vector<RepairAction>& actions) {
  std::vector<std::string> out;
  for (const RepairAction& a : actions) {
    // The target is optional; "-" keeps the line's shape when there is none.
    out.push_back(a.action + " " + a.target.value_or("-") + (a.applied ? " applied" : " proposed") + " | " + a.detail);
  }
  return out;
}

// A closed axis-aligned box of the given size centred on the origin, as an STL file.
fs::path write_box_stl(const TempDir& dir, const std::string& name, const Triple& size) {
  // Half the size lies on each side of zero, so the solid's centre of mass is its own origin. The
  // inertia tests depend on that: the expected centre is then just the origin given in the URDF.
  const PartMesh box = kinemora::testing::box_part_mesh(name, {-size[0] / 2, -size[1] / 2, -size[2] / 2},
                                                        {size[0] / 2, size[1] / 2, size[2] / 2});
  const fs::path path = dir / name;
  // The name may carry folders, as in "pkg/meshes/base.stl", and they must exist before the file
  // is written.
  fs::create_directories(path.parent_path());
  geometry::write_stl_binary(path, geometry::make_mesh(box.vertices, box.faces));
  return path;
}

// One joint, the exact log its two repairs should leave, and the four limit attributes afterwards
// joined by spaces, with "<absent>" for one that is not there.
struct LimitCase {
  const char* name;
  const char* joint;  // a <joint> element
  std::vector<std::string> log;
  const char* limit_after;  // "lower upper effort velocity" after the repair, or "" for no <limit>
};

TEST(DoctorRepair, JointDynamicsAndLimits) {
  // Values the repair writes have a decimal point, while values it leaves keep their spelling: in
  // the second case the swap yields "-0.5 0.0" but velocity stays "2". A missing lower counts as
  // 0, and 0 > -0.5 makes that range inverted. An effort of -5 is replaced, whereas "nan" is left
  // as written, and a small positive 0.001 is kept.
  const std::vector<LimitCase> cases = {
      {"inverted range swapped, zero effort and velocity seeded",
       R"(<joint name="j" type="revolute"><limit lower="1" upper="-1" effort="0" velocity="0"/></joint>)",
       {"add_dynamics_defaults j applied | seeded damping=0.1 friction=0.0 (not measured)",
        "fix_inverted_limit j applied | swapped lower/upper (1.0, -1.0)",
        "fill_limit_defaults j applied | seeded effort=10.0 (not measured)",
        "fill_limit_defaults j applied | seeded velocity=1.0 (not measured)"},
       "-1.0 1.0 10.0 1.0"},
      {"missing lower reads as 0 and is swapped",
       R"(<joint name="p" type="prismatic"><dynamics friction="1"/><limit upper="-0.5" effort="0.001" velocity="2"/></joint>)",
       {"fix_inverted_limit p applied | swapped lower/upper (0.0, -0.5)"},
       "-0.5 0.0 0.001 2"},
      {"equal bounds and an unreadable bound are left alone; bad effort seeded",
       R"(<joint name="q" type="revolute"><dynamics/><limit lower="abc" upper="-3" effort="-5" velocity="1"/></joint>)",
       {"fill_limit_defaults q applied | seeded effort=10.0 (not measured)"},
       "abc -3 10.0 1"},
      {"a continuous joint gets dynamics but its limit is not its business",
       R"(<joint name="c" type="continuous"><limit effort="0" velocity="0"/></joint>)",
       {"add_dynamics_defaults c applied | seeded damping=0.1 friction=0.0 (not measured)"},
       "<absent> <absent> 0 0"},
      {"no <limit> is not created",
       R"(<joint type="revolute"><dynamics damping="1"/></joint>)", {}, ""},
      {"fixed and untyped joints get nothing",
       R"(<joint name="f" type="fixed"><limit lower="1" upper="0"/></joint>)", {}, "1 0 <absent> <absent>"},
      {"a nameless joint is <unnamed>",
       R"(<joint type="prismatic"><dynamics/><limit lower="0" upper="0" effort="nan" velocity="1"/></joint>)",
       {}, "0 0 nan 1"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmlElement joint = parse(c.joint);
    std::vector<RepairAction> log;
    // An empty result means there was nothing to do: the joint already has a <dynamics> element,
    // even an empty one, or it is fixed.
    if (auto a = repair_dynamics(joint)) log.push_back(*a);
    // One joint can give several entries: the swap comes first, then effort, then velocity, as the
    // first case shows.
    for (auto& a : repair_limit(joint)) log.push_back(a);
    EXPECT_EQ(log_lines(log), c.log);
    const XmlElement* limit = joint.find("limit");
    // An empty expectation means the repair must not have created a <limit>. The loop moves on
    // here because the checks below dereference the pointer.
    if (*c.limit_after == '\0') {
      EXPECT_EQ(limit, nullptr);
      continue;
    }
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(attr(*limit, "lower") + " " + attr(*limit, "upper") + " " + attr(*limit, "effort") + " " +
                  attr(*limit, "velocity"),
              c.limit_after);
  }
  // Effort and velocity are already usable here, so the swap of 2 and 1 is the first entry that
  // repair_limit returns. The joint has no <dynamics>, so the optional from repair_dynamics holds
  // a value and may be dereferenced.
  XmlElement unnamed = parse(R"(<joint type="revolute"><limit lower="2" upper="1" effort="1" velocity="1"/></joint>)");
  EXPECT_EQ(repair_dynamics(unnamed)->target, "<unnamed>");
  EXPECT_EQ(repair_limit(unnamed).at(0).target, "<unnamed>");
  const XmlElement* dynamics = unnamed.find("dynamics");
  ASSERT_NE(dynamics, nullptr);
  // Attributes are an ordered list, so this also pins damping before friction.
  EXPECT_EQ(dynamics->attributes, (std::vector<std::pair<std::string, std::string>>{{"damping", "0.1"}, {"friction", "0.0"}}));
}

TEST(DoctorRepair, Ros2ControlBlockNamesTheSimulatorPlugins) {
  struct Case {
    const char* sim;
    const char* hardware;
    const char* filename;
    const char* plugin_name;
  };
  // "ignition" is expected to give the same names as "classic"; of these three simulators, "gz"
  // alone gets the gz_ros2_control set.
  for (const Case& c : {Case{"gz", "gz_ros2_control/GazeboSimSystem", "libgz_ros2_control-system.so",
                             "gz_ros2_control::GazeboSimROS2ControlPlugin"},
                        Case{"classic", "gazebo_ros2_control/GazeboSystem", "libgazebo_ros2_control.so",
                             "gazebo_ros2_control"},
                        Case{"ignition", "gazebo_ros2_control/GazeboSystem", "libgazebo_ros2_control.so",
                             "gazebo_ros2_control"}}) {
    SCOPED_TRACE(c.sim);
    XmlElement root = parse(R"(<robot name="arm"><gazebo reference="base"/></robot>)");
    // j1 is passed twice on purpose. The injection neither merges nor rejects duplicates, so the
    // count in the message is 3 and the block lists j1, j2, j1. A caller that wants unique joints
    // must pass them that way.
    const RepairAction a = inject_ros2_control(root, {"j1", "j2", "j1"}, c.sim, "arm");
    // The name in brackets is the part of the hardware plugin before the slash:
    // "gz_ros2_control/GazeboSimSystem" gives "gz_ros2_control".
    EXPECT_EQ(a.detail, std::string("injected <ros2_control> for 3 joint(s) (") +
                            std::string(c.hardware).substr(0, std::string(c.hardware).find('/')) + ")");
    const std::string text = formats::xml_document_text(root);
    EXPECT_NE(text.find(std::string("<plugin>") + c.hardware + "</plugin>"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("<plugin filename=\"") + c.filename + "\" name=\"" + c.plugin_name + "\">"),
              std::string::npos)
        << text;
    // The package is the robot name passed in plus "_description", so "arm" leads to
    // arm_description.
    EXPECT_NE(text.find("<parameters>$(find arm_description)/config/controllers.yaml</parameters>"), std::string::npos);
    ASSERT_EQ(root.children.size(), 3u);  // the old gazebo element stays beside the new blocks
    // The existing <gazebo> is child 0 and the new blocks are appended after it, which makes
    // <ros2_control> child 1. The size assertion above has to pass before this step is valid.
    const XmlElement& system = *std::next(root.children.begin());
    EXPECT_EQ(system.name, "ros2_control");
    std::vector<std::string> joints;
    for (const XmlElement& j : system.children) {
      if (j.name != "joint") continue;
      joints.push_back(attr(j, "name"));
      std::vector<std::string> interfaces;
      for (const XmlElement& i : j.children) interfaces.push_back(i.name + ":" + attr(i, "name"));
      // Two command interfaces and three state interfaces, in this order: effort is reported but
      // not commanded.
      EXPECT_EQ(interfaces, (std::vector<std::string>{"command_interface:position", "command_interface:velocity",
                                                      "state_interface:position", "state_interface:velocity",
                                                      "state_interface:effort"}));
    }
    EXPECT_EQ(joints, (std::vector<std::string>{"j1", "j2", "j1"}));
  }
}

// The doctor commands only what something drives: a joint the URDF's
// transmissions leave out, or one named as a caster, reports its state only,
// as the converter's own ros2_control blocks do.
TEST(DoctorRepair, Ros2ControlLeavesPassiveJointsStateOnly) {
  TempDir dir;
  // Runs the whole repair and returns the names of the joints that ended up with a command
  // interface. A joint with state interfaces alone is in the block but not in this list.
  const auto commanded = [&](const std::string& text) {
    XmlElement root = parse(text);
    // The findings are empty, so the block does not depend on the audit having reported anything.
    // The resolver has no folders to search, as no mesh is involved.
    repair_urdf(root, {}, MeshResolver(std::nullopt), dir / "m");
    std::vector<std::string> out;
    for (const XmlElement& system : root.children) {
      if (system.name != "ros2_control") continue;
      for (const XmlElement& j : system.children)
        if (j.name == "joint" && j.find("command_interface")) out.push_back(attr(j, "name"));
    }
    return out;
  };
  const std::string joints =
      R"(<link name="base"/><link name="arm"/><link name="wheel"/><link name="caster_wheel"/>)"
      R"(<joint name="j_arm" type="revolute"><parent link="base"/><child link="arm"/></joint>)"
      R"(<joint name="j_wheel" type="continuous"><parent link="base"/><child link="wheel"/></joint>)"
      R"(<joint name="j_caster" type="continuous"><parent link="base"/><child link="caster_wheel"/></joint>)";
  // Without transmissions the caster is held back by its name, and the other two moving joints are
  // commanded.
  EXPECT_EQ(commanded("<robot name=\"r\">" + joints + "</robot>"), (std::vector<std::string>{"j_arm", "j_wheel"}));
  // Once a transmission exists, it decides: j_arm is not listed in one, so it loses its command
  // interface although it was commanded above.
  EXPECT_EQ(commanded("<robot name=\"r\">" + joints +
                      R"(<transmission name="t"><joint name="j_wheel"/></transmission></robot>)"),
            std::vector<std::string>{"j_wheel"});
  // A URDF the import cannot read as a whole still gets every joint commanded.
  EXPECT_EQ(commanded(R"(<robot name="r"><joint name="a" type="revolute"><parent link="p"/><child link="c"/>)"
                      R"(<origin xyz="x"/></joint><joint name="caster" type="continuous"/></robot>)"),
            (std::vector<std::string>{"a", "caster"}));
}

TEST(DoctorRepair, DriverOrderProposalsAndExistingBlocks) {
  TempDir dir;
  // The fixture mixes what can be repaired with what can't: no robot name, two links called "a", a
  // fixed joint, a revolute joint without <limit>, and a continuous joint whose empty <dynamics/>
  // already counts as present.
  const std::string text =
      R"(<robot><link name="a"/><link name="a"/><link name="b"/>)"
      R"(<joint name="f" type="fixed"><parent link="a"/><child link="b"/></joint>)"
      R"(<joint name="r" type="revolute"><parent link="a"/><child link="b"/></joint>)"
      R"(<joint name="s" type="continuous"><parent link="a"/><child link="b"/><dynamics/></joint></robot>)";
  XmlElement root = parse(text);
  // The audit runs on the unrepaired text, so the findings describe the state before the driver
  // changes anything.
  const std::vector<Finding> findings = testing::audit_text(text);
  const std::vector<RepairAction> log = repair_urdf(root, findings, MeshResolver(std::nullopt), dir / "m",
                                                    {.distro = "jazzy", .robot_name = "two_a"});
  // The order is part of the contract: robot name, links, joints, the ros2_control block, and last
  // the findings that were left for a person, each as "proposed:" plus its code with the finding's
  // own message. The block counts 2 joints, r and s, because f is fixed.
  EXPECT_EQ(log_lines(log),
            (std::vector<std::string>{
                "set_robot_name <robot> applied | name was empty/missing -> 'two_a'",
                "seed_inertial b applied | seeded mass=0.001kg inertia=1e-06 kg*m^2 at the link origin (not measured)",
                "add_dynamics_defaults r applied | seeded damping=0.1 friction=0.0 (not measured)",
                "add_ros2_control <robot> applied | injected <ros2_control> for 2 joint(s) (gz_ros2_control)",
                "proposed:duplicate_link a proposed | duplicate link name 'a'",
                "proposed:missing_limit r proposed | joint 'r' (revolute) has no <limit> element",
            }));
  EXPECT_EQ(attr(root, "name"), "two_a");
  EXPECT_FALSE(fs::exists(dir / "m"));  // nothing asked for a hull

  // A direct ros2_control child, however empty, is kept as the only one; a
  // nested one does not count. All-fixed robots get no block at all.
  for (const auto& [urdf, blocks] : std::vector<std::pair<std::string, int>>{
           {R"(<robot name="x"><joint name="r" type="prismatic"/><ros2_control/></robot>)", 1},
           {R"(<robot name="x"><joint name="r" type="prismatic"/><gazebo><ros2_control/></gazebo></robot>)", 1},
           {R"(<robot name="x"><joint name="f" type="fixed"/><joint type="revolute"/></robot>)", 0}}) {
    // The last URDF also has a revolute joint, but it has no name that a control block could refer
    // to, so it does not bring about a block either.
    SCOPED_TRACE(urdf);
    XmlElement r = parse(urdf);
    repair_urdf(r, {}, MeshResolver(std::nullopt), dir / "m");
    EXPECT_EQ(std::count_if(r.children.begin(), r.children.end(),
                            [](const XmlElement& e) { return e.name == "ros2_control"; }),
              blocks);
  }
}

TEST(DoctorRepair, MeshPathsNameTheSameFilesFromAnyFolder) {
  TempDir dir;
  write_box_stl(dir, "pkg/meshes/base.stl", {1, 1, 1});
  fs::create_directories(dir / "pkg/urdf");
  // A link beside the URDF that points at the mesh folder. It shows that the rewritten path names
  // the real file and not the link.
  fs::create_symlink(dir / "pkg/meshes/base.stl", dir / "pkg/urdf/link.stl");
  XmlElement root = parse(
      R"(<robot name="r"><link name="l"><visual><geometry><mesh filename="package://pkg/meshes/base.stl" scale="2 2 2"/></geometry></visual>)"
      R"(<collision><geometry><mesh filename="package://other/gone.stl"/></geometry></collision>)"
      R"(<visual><geometry><mesh filename=""/></geometry></visual><visual><geometry><mesh/></geometry></visual>)"
      R"(<visual><geometry><mesh filename="link.stl"/></geometry></visual>)"
      R"(<visual><geometry><mesh filename="meshes/absent.stl"/></geometry></visual>)"
      R"(<visual><geometry><mesh filename="/abs/absent.stl"/></geometry></visual></link></robot>)");
  rewrite_mesh_paths(root, MeshResolver(dir / "pkg/urdf"));
  std::vector<std::string> names;
  for (const XmlElement& el : root.children.front().children) {
    // Takes the first child twice, geometry and then mesh. This works because no visual or
    // collision in this fixture has an <origin> in front of its geometry.
    const XmlElement& mesh = el.children.front().children.front();
    names.push_back(attr(mesh, "filename") + (mesh.attribute("scale") ? " scale=" + attr(mesh, "scale") : ""));
  }
  // The canonical form has symlinks resolved. It is the expected answer both for the package URI
  // and for link.stl.
  const std::string target = fs::canonical(dir / "pkg/meshes/base.stl").generic_string();
  // A relative path found nowhere keeps naming the file beside the source;
  // URIs and absolute paths mean the same from any folder and stay as written.
  const std::string beside = (fs::absolute(dir / "pkg/urdf") / "meshes/absent.stl").lexically_normal().generic_string();
  EXPECT_EQ(names, (std::vector<std::string>{target + " scale=2 2 2", "package://other/gone.stl", "", "<absent>",
                                             target, beside, "/abs/absent.stl"}));
}

TEST(DoctorRepair, FindMeshUriPrefersCollisionThenVisual) {
  // The order of elements in the link does not matter: a collision mesh wins even when the visual
  // is written first. In the third case the first collision has an empty filename, and the search
  // then goes to the visual and does not try c2.stl in the second collision.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(<link><collision><geometry><box/></geometry></collision><visual><geometry><mesh filename="v.stl"/></geometry></visual></link>)",
       "v.stl"},
      {R"(<link><visual><geometry><mesh filename="v.stl"/></geometry></visual><collision><geometry><mesh filename="c.stl"/></geometry></collision></link>)",
       "c.stl"},
      {R"(<link><collision><geometry><mesh filename=""/></geometry></collision><collision><geometry><mesh filename="c2.stl"/></geometry></collision><visual><geometry><mesh filename="v.stl"/></geometry></visual></link>)",
       "v.stl"},
      {R"(<link><visual><geometry><sphere radius="1"/></geometry></visual></link>)", std::nullopt},
      {R"(<link/>)", std::nullopt},
  };
  for (const auto& [link, uri] : cases) EXPECT_EQ(find_mesh_uri(parse(link)), uri) << link;
}

// Mass properties in the link frame: the mesh's scale and the geometry's
// origin are applied, and MuJoCo, reading the repaired file, sees the
// analytic mass, centre and tensor of the scaled box.
TEST(DoctorRepair, ScaledMeshInertiaMatchesTheAnalyticSolidInMujoco) {
  TempDir dir;
  // With the scale "2 1 3" used below, this 0.1 cube becomes a box of 0.2 x 0.1 x 0.3.
  write_box_stl(dir, "cube.stl", {0.1, 0.1, 0.1});
  const std::string text =
      R"(<robot name="cube_bot"><link name="base"><visual><geometry><box size="0.1 0.1 0.1"/></geometry></visual>)"
      R"(<collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision>)"
      R"(<inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial></link>)"
      R"(<link name="cube"><collision><origin xyz="0.1 0.2 0.3" rpy="0 0 1.5707963267948966"/>)"
      R"(<geometry><mesh filename="cube.stl" scale="2 1 3"/></geometry></collision></link>)"
      R"(<joint name="j" type="revolute"><parent link="base"/><child link="cube"/><axis xyz="0 0 1"/>)"
      R"(<limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>)";
  XmlElement root = parse(text);
  const MeshResolver resolver(dir.path());
  const auto findings = audit_urdf(root, resolver);
  const auto log = repair_urdf(root, findings, resolver, dir / "m");
  // Stops the test before front() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log_lines(log).front(), "recompute_inertia cube applied | method=mirtich watertight=True mass=16.2kg");

  const XmlElement& base = root.children.front();
  // The repair changes root in place, so the untouched inertial is taken from a fresh parse of the
  // same text.
  EXPECT_EQ(formats::xml_document_text(*base.find("inertial"), false),
            formats::xml_document_text(*parse(text).children.front().find("inertial"), false))
      << "a sound link keeps its inertial";

  // Box 0.2 x 0.1 x 0.3 turned a quarter about z: 0.1 x 0.2 x 0.3 in the link frame.
  const double mass = 2700.0 * 0.2 * 0.1 * 0.3;
  // Solid box formula m * (b^2 + c^2) / 12 with the turned sides 0.1, 0.2 and 0.3. That gives ixx
  // 0.1755, iyy 0.135 and izz 0.0675.
  const std::array<double, 3> expected = {mass * (0.04 + 0.09) / 12, mass * (0.01 + 0.09) / 12,
                                          mass * (0.01 + 0.04) / 12};
  const fs::path urdf = dir / "fixed.urdf";
  write_text_atomic(urdf, kinemora::testing::with_full_mujoco_compiler(formats::xml_document_text(root)));
  char error[1000] = "";
  mjModel* m = mj_loadXML(urdf.c_str(), nullptr, error, sizeof error);
  // mj_loadXML returns null on failure and puts the reason in the buffer, which is shown here.
  ASSERT_NE(m, nullptr) << error;
  const int body = mj_name2id(m, mjOBJ_BODY, "cube");
  // mj_name2id gives -1 for an unknown name, and that must not be used as an index into the
  // model's arrays.
  ASSERT_GE(body, 0);
  EXPECT_NEAR(m->body_mass[body], mass, 1e-6 * mass);
  // Positions are stored flat, three numbers per body. The expected centre 0.1, 0.2, 0.3 is the
  // collision's origin, since the box is centred on its own.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m->body_ipos[3 * body + k], 0.1 * (k + 1), 1e-9);
  // MuJoCo keeps the inertia as three moments about the principal axes, whose order need not match
  // the link's x, y, z. Both sides are sorted before they are compared.
  std::array<double, 3> principal = {m->body_inertia[3 * body], m->body_inertia[3 * body + 1],
                                     m->body_inertia[3 * body + 2]};
  std::array<double, 3> want = expected;
  std::sort(principal.begin(), principal.end());
  std::sort(want.begin(), want.end());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(principal[k], want[k], 1e-6 * want[k]);
  mj_deleteModel(m);
  // Sorting hides which moment belongs to which axis, so the written tensor is checked too. If the
  // quarter turn were ignored, ixx would be 0.135 and not 0.1755.
  const XmlElement& inertia = *std::next(root.children.begin())->find("inertial")->find("inertia");
  EXPECT_NEAR(std::stod(attr(inertia, "ixx")), expected[0], 1e-6 * expected[0]) << "tensor in link axes";
}

TEST(DoctorRepair, HullForAVisualOnlyMeshAndPrimitiveInertia) {
  TempDir dir;
  write_box_stl(dir, "pkg/urdf/v.stl", {0.1, 0.1, 0.1});
  const std::string text =
      R"(<robot name="r"><link name="a/b"><visual><origin xyz="0 0 1"/><geometry><mesh filename="v.stl" scale="2 2 2"/></geometry></visual></link>)"
      R"(<link><visual><geometry><mesh filename="v.stl"/></geometry></visual></link>)"
      R"(<link><visual><geometry><mesh filename="v.stl"/></geometry></visual></link>)"
      R"(<link name="gone"><visual><geometry><mesh filename="gone.stl"/></geometry></visual></link>)"
      R"(<link name="boxy"><inertial><mass value="2.5"/><inertia ixx="1" iyy="1" izz="1" ixy="0" ixz="0" iyz="0"/>)"
      R"(<origin xyz="9 9 9"/></inertial><visual><origin xyz="0 0 0.5"/><geometry><cylinder radius="0.1" length="0.2"/></geometry></visual>)"
      R"(<collision><origin xyz="1 0 0"/><geometry><box size="0.1 0.2 0.3"/></geometry></collision></link>)"
      R"(<link name="frame"><inertial><mass value="0"/></inertial></link></robot>)";
  XmlElement root = parse(text);
  const MeshResolver resolver(dir / "pkg/urdf");
  const TempDir elsewhere;  // outside every folder the resolver answers from
  const fs::path meshes = elsewhere / "out" / "r_doctor_meshes";
  const auto log = repair_urdf(root, audit_urdf(root, resolver), resolver, meshes);
  std::vector<RepairAction> repairs;
  for (const RepairAction& a : log) {
    // rfind with position 0 can match at the start only, so this is a prefix test. It drops the
    // findings repeated as proposals and keeps the entries of the repairs themselves, including
    // those not applied.
    if (a.action.rfind("proposed:", 0) != 0) repairs.push_back(a);
  }
  // For each link the hull comes before the inertia. Masses follow from the scaled cube: 2700 *
  // 0.2^3 = 21.6 kg and 2700 * 0.1^3 = 2.7 kg. Characters such as "/", "<" and ">" become "_" in
  // file names, and the second unnamed link gets "_2" so that it does not overwrite the first
  // one's hull.
  EXPECT_EQ(log_lines(repairs), (std::vector<std::string>{
                      "add_collision_hull a/b applied | convex hull -> " + (meshes / "a_b_hull.stl").string(),
                      "recompute_inertia a/b applied | method=mirtich watertight=True mass=21.6kg",
                      "add_collision_hull <unnamed> applied | convex hull -> " + (meshes / "_unnamed__hull.stl").string(),
                      "recompute_inertia <unnamed> applied | method=mirtich watertight=True mass=2.7kg",
                      "add_collision_hull <unnamed> applied | convex hull -> " +
                          (meshes / "_unnamed__hull_2.stl").string(),
                      "recompute_inertia <unnamed> applied | method=mirtich watertight=True mass=2.7kg",
                      "add_collision_hull gone proposed | mesh not resolvable -- skipped",
                      "recompute_inertia gone proposed | mesh not resolvable -- physical repair skipped, structural-only",
                      "recompute_inertia boxy applied | method=primitive_box watertight=True mass=2.5kg",
                  }))
      << "the massless frame link has no geometry and no action";

  // The hull is the scaled box placed by the visual's origin, written in the link frame.
  const XmlElement& ab = root.children.front();
  EXPECT_EQ(ab.children.back().name, "inertial");
  // New elements are appended, collision first and inertial last, so the collision is the second
  // child from the end.
  const XmlElement& collision = *std::prev(ab.children.end(), 2);
  EXPECT_EQ(collision.name, "collision");
  // There is no scale attribute, because the factor 2 is already in the hull's vertices. Adding
  // one would scale the hull twice.
  EXPECT_EQ(collision.find("geometry")->find("mesh")->attributes,
            (std::vector<std::pair<std::string, std::string>>{
                {"filename", fs::canonical(meshes / "a_b_hull.stl").generic_string()}}));
  const geometry::TriMesh hull = geometry::read_stl_bytes(read_text_file(meshes / "a_b_hull.stl"));
  // The cube scaled to 0.2 reaches 0.1 to each side, and the visual sits at z = 1. Its lowest
  // point is therefore 0.9, and x ends at 0.1.
  EXPECT_NEAR(hull.vertices.col(2).minCoeff(), 0.9, 1e-6);
  EXPECT_NEAR(hull.vertices.col(0).maxCoeff(), 0.1, 1e-6);
  const std::vector<double> com = parse_floats(attr(*ab.find("inertial")->find("origin"), "xyz"), 3);
  EXPECT_NEAR(com[0], 0.0, 1e-9);
  EXPECT_NEAR(com[1], 0.0, 1e-9);
  EXPECT_NEAR(com[2], 1.0, 1e-9);

  // The primitive keeps the stated mass; the collision box comes first; old children are gone.
  const XmlElement& boxy = *std::next(root.children.begin(), 4);
  std::vector<std::string> written;
  for (const XmlElement& el : boxy.find("inertial")->children) {
    std::string line = el.name;
    for (const auto& [k, v] : el.attributes) line += " " + k + "=" + v;
    written.push_back(line);
  }
  // With mass 2.5 and sides 0.1, 0.2, 0.3, ixx is 2.5 * (0.04 + 0.09) / 12 = 0.0270833, written
  // with six significant digits. The origin is the collision's "1 0 0", not the old "9 9 9" or the
  // visual's offset.
  EXPECT_EQ(written, (std::vector<std::string>{"origin xyz=1 0 0 rpy=0 0 0", "mass value=2.5",
                                               "inertia ixx=0.0270833 ixy=0 ixz=0 iyy=0.0208333 iyz=0 izz=0.0104167"}));
}

TEST(DoctorRepair, UnreadableMeshIsReportedAndNothingWritten) {
  TempDir dir;
  // Looks like a text STL but has no complete facet, so the file is found and then fails to load.
  // That is a different path from a mesh that can't be resolved.
  dir.write("bad.stl", "solid x\nfacet nonsense\n");
  const std::string text =
      R"(<robot name="r"><link name="l"><visual><geometry><mesh filename="bad.stl"/></geometry></visual></link></robot>)";
  XmlElement root = parse(text);
  const MeshResolver resolver(dir.path());
  const auto log = repair_urdf(root, audit_urdf(root, resolver), resolver, dir / "m");
  // Both entries carry the same load error, and neither may claim to be applied.
  ASSERT_EQ(log.size(), 2u);
  for (const RepairAction& a : log) {
    EXPECT_FALSE(a.applied);
    EXPECT_EQ(a.detail, "mesh failed to load: 'bad.stl' holds no triangles");
  }
  // The link still has its visual alone: a failed load must not leave an empty collision or a
  // made-up inertial behind.
  EXPECT_EQ(root.children.front().children.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "m"));
}

// A finding counts as settled only by the repair that answers its code on
// the same target: a joint and a link may share a name.
TEST(DoctorRepair, ReportSettlesFindingsByCodeAndTarget) {
  DoctorReport report;
  report.findings = {{"error", "physical", "missing_inertial", "x", "m"}};
  // Same target and applied, but seeding dynamics does not answer a missing inertial, so the
  // report stays not ok.
  report.repairs = {{"x", "add_dynamics_defaults", true, ""}};
  EXPECT_FALSE(report.ok());
  // The right action for the finding, but not applied, so it settles nothing. The applied entry
  // added next does, even though this one stays in the list.
  report.repairs.push_back({"x", "recompute_inertia", false, "skipped"});
  EXPECT_FALSE(report.ok());
  report.repairs.push_back({"x", "recompute_inertia", true, ""});
  EXPECT_TRUE(report.ok());
  report.findings.push_back({"error", "structural", "inverted_limit", "y", "m"});
  // Filling effort and velocity leaves the range inverted; fix_inverted_limit is the action that
  // answers this code.
  report.repairs.push_back({"y", "fill_limit_defaults", true, ""});
  EXPECT_FALSE(report.ok());
  report.repairs.push_back({"y", "fix_inverted_limit", true, ""});
  EXPECT_TRUE(report.ok());
  report.findings.push_back({"error", "structural", "missing_limit", "y", "m"});
  // A proposal names the finding's code and target but changes nothing, so the error remains open.
  report.repairs.push_back({"y", "proposed:missing_limit", false, "m"});
  EXPECT_FALSE(report.ok());
}

// A lopsided tensor is recomputed from the link's geometry keeping the stated
// mass; one on a link without geometry has nothing to be recomputed from, so
// the report says the repair was not applied and the author's inertial stays.
TEST(DoctorRepair, LopsidedInertiaTensor) {
  TempDir dir;
  // No solid can have this tensor: each principal moment is at most the sum of the other two, and
  // here 3 > 1 + 1.
  const std::string lopsided = R"(<inertial><mass value="2"/><inertia ixx="1" iyy="1" izz="3"/></inertial>)";
  const std::string text = R"(<robot name="r"><link name="box">)"
                           R"(<collision><geometry><box size="0.1 0.2 0.3"/></geometry></collision>)" +
                           lopsided + R"(</link><link name="frame">)" + lopsided +
                           R"(</link><joint name="j" type="fixed"><parent link="box"/><child link="frame"/></joint>)"
                           R"(</robot>)";
  XmlElement root = parse(text);
  const MeshResolver resolver(dir.path());
  const auto log = repair_urdf(root, audit_urdf(root, resolver), resolver, dir / "m");
  EXPECT_EQ(log_lines(log),
            (std::vector<std::string>{"recompute_inertia box applied | method=primitive_box watertight=True mass=2kg",
                                      "recompute_inertia frame proposed | the link has no geometry to recompute its "
                                      "inertia from; state a physical <inertia> tensor"}));
  const XmlElement* inertia = root.children.front().find("inertial")->find("inertia");
  // 2 * 0.05 / 12 = 0.00833333. Rounding to six significant digits can shift it by at most 5e-9,
  // which the tolerance of 1e-8 covers.
  EXPECT_NEAR(std::stod(*inertia->attribute("izz")), 2.0 * (0.01 + 0.04) / 12.0, 1e-8);  // six digits written
  // The second link is compared as text with a fresh parse, so even a reformatted number in the
  // kept inertial would fail.
  EXPECT_EQ(formats::xml_document_text(*std::next(root.children.begin())->find("inertial"), false),
            formats::xml_document_text(*std::next(parse(text).children.begin())->find("inertial"), false));
}

}  // namespace
}  // namespace kinemora::ros2::doctor
