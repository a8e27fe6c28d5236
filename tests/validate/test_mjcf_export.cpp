// The exported MJCF read back by MuJoCo itself.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/export/mjcf.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/validate/engine_guard.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "kinemora/validate/sim_input.hpp"
#include "kinemora/validate/simulate.hpp"
#include "support/joint_builder.hpp"
#include "support/turned_chain.hpp"
#include "support/urdf_world_poses.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::validate {
namespace {

namespace fs = std::filesystem;
using namespace simfixture;

struct Loaded {
  mjModel* m = nullptr;
  std::string error;
  explicit Loaded(const fs::path& file) {
    char err[1000] = {};
    m = mj_loadXML(file.c_str(), nullptr, err, sizeof err);
    error = err;
  }
  ~Loaded() {
    if (m) mj_deleteModel(m);
  }
};

// A base, an arm on a hinge, a slider on a prism, a wheel on a continuous
// joint and a fixed cap, every moving link a mesh.
std::string mesh_robot() {
  return robot({link("base", mesh("meshes/base.stl")),
                link("arm", mesh("meshes/arm.stl")),
                link("slider", mesh("meshes/slider.stl")),
                link("wheel", mesh("meshes/arm.stl")),
                link("cap", mesh("meshes/slider.stl")),
                joint("j_arm", "revolute", "base", "arm", "0 0 0.1", "-1 1"),
                joint("j_slider", "prismatic", "arm", "slider", "0 0 0.3", "0 0.2"),
                joint("j_wheel", "continuous", "base", "wheel", "0.3 0 0"),
                joint("j_cap", "fixed", "slider", "cap", "0 0 0.1")});
}

TEST(MjcfExport, MuJoCoLoadsTheMeshRobotWithEveryMovableJoint) {
  TempFolder out;
  out.write("meshes/base.stl", binary_stl_box(0.1f, 0.1f, 0.1f, -0.05f));
  out.write("meshes/arm.stl", binary_stl_box(0.04f, 0.04f, 0.3f, 0.15f));
  out.write("meshes/slider.stl", binary_stl_box(0.03f, 0.03f, 0.1f, 0.05f));
  const fs::path urdf = out.write("bot.urdf", mesh_robot());
  ASSERT_TRUE(mjcf_available());
  const fs::path mjcf = export_mjcf(urdf);
  EXPECT_EQ(mjcf, out.path() / "bot.mjcf.xml");
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("integrator=\"implicit\""), std::string::npos) << text;
  EXPECT_NE(text.find("file=\"meshes/arm.stl\""), std::string::npos) << text;
  EXPECT_EQ(text.find(out.path().string()), std::string::npos) << "absolute paths left:\n" << text;

  // The file and its meshes move together.
  TempFolder moved;
  fs::copy(out.path(), moved.path(), fs::copy_options::recursive);
  Loaded loaded(moved.path() / "bot.mjcf.xml");
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  EXPECT_EQ(loaded.m->njnt, 3);  // revolute, prismatic, continuous
  EXPECT_EQ(loaded.m->nmesh, 3);
  EXPECT_EQ(loaded.m->opt.integrator, mjINT_IMPLICIT);
  EXPECT_EQ(loaded.m->neq, 0);
  EXPECT_GE(loaded.m->nexclude, 4);
}

TEST(MjcfExport, FourBarGetsOneConnectConstraint) {
  TempFolder out;
  // base -> crank (hinge at the origin) -> coupler (hinge at 0,0,0.2);
  // base -> rocker (hinge at 0.3,0,0); the cut joint joins coupler and
  // rocker at (0.3, 0, 0.2).
  const fs::path urdf = out.write(
      "fourbar.urdf", robot({link("base", box("0.4 0.1 0.02", "0.15 0 -0.01")),
                             link("crank", box("0.02 0.02 0.2", "0 0 0.1")),
                             link("coupler", box("0.3 0.02 0.02", "0.15 0 0")),
                             link("rocker", box("0.02 0.02 0.2", "0 0 0.1")),
                             joint("j_crank", "revolute", "base", "crank", "0 0 0", "-1 1"),
                             joint("j_coupler", "revolute", "crank", "coupler", "0 0 0.2", "-1 1"),
                             joint("j_rocker", "revolute", "base", "rocker", "0.3 0 0", "-1 1")}));
  JointPrediction loop;
  loop.parent = "coupler";
  loop.child = "rocker";
  loop.kind = JointKind::REVOLUTE;
  loop.origin_xyz = {0.3, 0.0, 0.2};
  loop.is_loop = true;
  const fs::path mjcf = export_mjcf(urdf, out.path() / "fourbar.mjcf.xml", {loop});
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("<connect body1=\"coupler\" body2=\"rocker\" anchor=\"0.3 0 0\" />"), std::string::npos)
      << text;

  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  EXPECT_EQ(loaded.m->njnt, 3);
  ASSERT_EQ(loaded.m->neq, 1);
  EXPECT_EQ(loaded.m->eq_type[0], mjEQ_CONNECT);
  EXPECT_EQ(loaded.m->eq_obj1id[0], mj_name2id(loaded.m, mjOBJ_BODY, "coupler"));
  EXPECT_EQ(loaded.m->eq_obj2id[0], mj_name2id(loaded.m, mjOBJ_BODY, "rocker"));
}

// A gripper whose second finger mimics the first moves as one joint in
// MuJoCo: the URDF's <mimic> (which MuJoCo's compile drops) becomes a joint
// equality, so driving the actuated finger drives the other one, mirrored.
TEST(MjcfExport, MimicFollowerMovesWithItsLeader) {
  TempFolder out;
  std::string follower = joint("j_right", "revolute", "base", "right", "-0.05 0 0.1", "-1 1");
  follower.insert(follower.rfind("</joint>"), "<mimic joint=\"j_left\" multiplier=\"-1\" offset=\"0\"/>");
  const fs::path urdf = out.write(
      "gripper.urdf", robot({link("base", box("0.2 0.05 0.1", "0 0 0.05")),
                             link("left", box("0.02 0.02 0.1", "0 0 0.05")),
                             link("right", box("0.02 0.02 0.1", "0 0 0.05")),
                             joint("j_left", "revolute", "base", "left", "0.05 0 0.1", "-1 1"), follower}));
  const fs::path mjcf = export_mjcf(urdf, out.path() / "gripper.mjcf.xml");
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("<joint joint1=\"j_right\" joint2=\"j_left\" polycoef=\"0 -1 0 0 0\" />"), std::string::npos)
      << text;

  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  ASSERT_EQ(loaded.m->neq, 1);
  EXPECT_EQ(loaded.m->eq_type[0], mjEQ_JOINT);
  mjModel* m = loaded.m;
  m->opt.gravity[2] = 0.0;
  mjData* d = mj_makeData(m);
  const int left = m->jnt_qposadr[mj_name2id(m, mjOBJ_JOINT, "j_left")];
  const int right = m->jnt_qposadr[mj_name2id(m, mjOBJ_JOINT, "j_right")];
  for (int step = 0; step < 500; ++step) {
    d->qfrc_applied[m->jnt_dofadr[mj_name2id(m, mjOBJ_JOINT, "j_left")]] = 0.05;  // only the leader is driven
    mj_step(m, d);
  }
  EXPECT_GT(d->qpos[left], 0.05);
  EXPECT_NEAR(d->qpos[right], -d->qpos[left], 0.02 * std::abs(d->qpos[left]) + 1e-3);
  mj_deleteData(d);

  // A URDF without mimic joints adds nothing.
  EXPECT_EQ(formats::add_mimic_equalities_text(text, robot({link("a")})), text);
}

// MuJoCo saves six significant digits, which put a hip's -2.0943951023931953
// at -2.0944, past the URDF's stop; the exported ranges are the URDF's own
// limits, read back to the same doubles by MuJoCo. A wheel's continuous
// joint turns without end though its <limit> names a lower and upper.
TEST(MjcfExport, JointRangesAreTheUrdfLimitsExactly) {
  TempFolder out;
  const struct {
    const char* name;
    const char* type;
    double lower, upper;
  } cases[] = {{"j_hip", "revolute", -2.0943951023931953, 1.9634954084936205},
               {"j_finger", "revolute", 0.0, 0.14166666666666666},
               {"j_slide", "prismatic", -0.012345678901234, 0.0},
               {"j_wheel", "continuous", -3.1416, 3.1416}};  // a continuous joint's limits bound nothing
  std::vector<std::string> parts = {link("base", box("0.2 0.2 0.2", "0 0 0"))};
  std::string parent = "base";
  for (const auto& c : cases) {
    parts.push_back(link(std::string(c.name) + "_link", box("0.05 0.05 0.05", "0 0 0")));
    parts.push_back(joint(c.name, c.type, parent, std::string(c.name) + "_link", "0 0 0.1",
                          shortest_repr(c.lower) + " " + shortest_repr(c.upper)));
    parent = std::string(c.name) + "_link";
  }
  const fs::path urdf = out.write("hips.urdf", robot(parts));
  const fs::path mjcf = export_mjcf(urdf, out.path() / "hips.mjcf.xml");
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("range=\"-2.0943951023931953 1.9634954084936205\""), std::string::npos) << text;
  EXPECT_NE(text.find("range=\"0 0.14166666666666666\""), std::string::npos) << text;

  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  for (const auto& c : cases) {
    const int id = mj_name2id(loaded.m, mjOBJ_JOINT, c.name);
    ASSERT_GE(id, 0) << c.name;
    if (std::string(c.type) == "continuous") {
      EXPECT_FALSE(loaded.m->jnt_limited[id]) << c.name;
      continue;
    }
    EXPECT_EQ(loaded.m->jnt_range[2 * id], c.lower) << c.name;
    EXPECT_EQ(loaded.m->jnt_range[2 * id + 1], c.upper) << c.name;
  }

  // Joints the URDF does not limit, or gives no ordered limits, keep what MuJoCo saved.
  const std::string saved = "<mujoco><worldbody><body><joint name=\"j\" range=\"-1 1\"/></body></worldbody></mujoco>";
  EXPECT_EQ(formats::restate_urdf_ranges_text(saved, robot({link("a")})), saved);
  EXPECT_EQ(formats::restate_urdf_ranges_text(
                saved, robot({link("a"), link("b"), joint("j", "revolute", "a", "b", "0 0 0", "1 -1")})),
            saved);
}

// A joint the URDF states undamped stays undamped: MuJoCo leaves a zero
// damping out of the joints it saves, and the MJCF's joint default, there
// for joints the URDF says nothing of, must not fill it in.
TEST(MjcfExport, StatedDampingsAreTheUrdfs) {
  TempFolder out;
  const struct {
    const char* name;
    const char* dynamics;
    double damping;
  } cases[] = {{"j_free", "<dynamics damping=\"0\" friction=\"0\"/>", 0.0},
               {"j_damped", "<dynamics damping=\"0.7\"/>", 0.7},
               {"j_friction_only", "<dynamics friction=\"0.2\"/>", 0.1},
               {"j_unstated", "", 0.1}};
  std::vector<std::string> parts = {link("base", box("0.2 0.2 0.2", "0 0 0"))};
  std::string parent = "base";
  for (const auto& c : cases) {
    const std::string child = std::string(c.name) + "_link";
    std::string j = joint(c.name, "revolute", parent, child, "0 0 0.1", "-1 1");
    j.insert(j.size() - std::string("</joint>").size(), c.dynamics);
    parts.push_back(link(child, box("0.05 0.05 0.05", "0 0 0")));
    parts.push_back(j);
    parent = child;
  }
  const fs::path mjcf = export_mjcf(out.write("damped.urdf", robot(parts)), out.path() / "damped.mjcf.xml");
  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  for (const auto& c : cases) {
    const int id = mj_name2id(loaded.m, mjOBJ_JOINT, c.name);
    ASSERT_GE(id, 0) << c.name;
    EXPECT_EQ(loaded.m->dof_damping[loaded.m->jnt_dofadr[id]], c.damping) << c.name;
  }
}

// A URDF link without an <inertial> weighs nothing where no joint moves it;
// MuJoCo would weigh its collision box as water. A moving link keeps the
// engine's mass, which a moving body needs.
TEST(MjcfExport, LinksWithoutInertialsAddNoMass) {
  TempFolder out;
  const fs::path urdf = out.write(
      "camera.urdf",
      robot({link("base", box("0.2 0.2 0.2", "0 0 0")), link("camera", box("0.1 0.1 0.1", "0 0 0"), false),
             link("bare_arm", box("0.05 0.05 0.2", "0 0 0.1"), false),
             joint("j_camera", "fixed", "base", "camera", "0 0 0.2"),
             joint("j_arm", "revolute", "base", "bare_arm", "0.3 0 0", "-1 1")}));
  Loaded loaded(export_mjcf(urdf, out.path() / "camera.mjcf.xml"));
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  EXPECT_EQ(loaded.m->body_mass[mj_name2id(loaded.m, mjOBJ_BODY, "camera")], 0.0);
  EXPECT_EQ(loaded.m->body_mass[mj_name2id(loaded.m, mjOBJ_BODY, "base")], 1.0);
  EXPECT_GT(loaded.m->body_mass[mj_name2id(loaded.m, mjOBJ_BODY, "bare_arm")], 0.0);
}

// The engine names a URDF's meshes after their file names: a left and a
// right hand's link.stl from two folders, and one file at two scales, are
// meshes of their own in the MJCF, each body keeping the shape its URDF link
// names, and the MJCF names the URDF's files.
TEST(MjcfExport, MeshesOfOneFileNameStayApart) {
  TempFolder out;
  out.write("meshes/left/link.stl", binary_stl_box(0.02f, 0.02f, 0.1f, 0.3f));
  out.write("meshes/right/link.stl", binary_stl_box(0.02f, 0.02f, 0.1f, -0.3f));
  out.write("meshes/cube.stl", binary_stl_box(1.0f, 1.0f, 1.0f, 0.0f));
  const auto scaled = [](const std::string& scale) {
    return "<collision><geometry><mesh filename=\"meshes/cube.stl\"" + (scale.empty() ? "" : " scale=\"" + scale + "\"") +
           "/></geometry></collision>";
  };
  const fs::path urdf = out.write(
      "hands.urdf", robot({link("base", scaled("0.1 0.1 0.1")), link("left", mesh("meshes/left/link.stl")),
                           link("right", mesh("meshes/right/link.stl")), link("plate", scaled("0.4 0.4 0.02")),
                           link("again", scaled("0.1 0.1 0.1")), link("unit", scaled("")),
                           link("unit_again", scaled("1 1 1")),
                           joint("j_left", "revolute", "base", "left", "0 0.2 0", "-1 1"),
                           joint("j_right", "revolute", "base", "right", "0 -0.2 0", "-1 1"),
                           joint("j_plate", "fixed", "base", "plate", "0 0 -0.2"),
                           joint("j_again", "fixed", "base", "again", "0.3 0 0"),
                           joint("j_unit", "fixed", "base", "unit", "-3 0 0"),
                           joint("j_unit_again", "fixed", "base", "unit_again", "3 0 0")}));
  const fs::path mjcf = export_mjcf(urdf, out.path() / "hands.mjcf.xml");
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("file=\"meshes/left/link.stl\""), std::string::npos) << text;
  EXPECT_NE(text.find("file=\"meshes/right/link.stl\""), std::string::npos) << text;
  EXPECT_EQ(text.find("kinemora-meshes-"), std::string::npos) << "a link's path left:\n" << text;

  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  const mjModel* m = loaded.m;
  EXPECT_EQ(m->nmesh, 5);  // left, right, and the cube at 0.1, 0.4 x 0.02 and 1 (no scale is "1 1 1")
  const auto geom_of = [&](const char* body) {
    const int b = mj_name2id(m, mjOBJ_BODY, body);
    EXPECT_GE(b, 0) << body;
    return b < 0 ? 0 : m->body_geomadr[b];
  };
  // The engine centres a mesh on its own centroid: the geom sits where the file's box does.
  EXPECT_NEAR(m->geom_pos[3 * geom_of("left") + 2], 0.3, 1e-6);
  EXPECT_NEAR(m->geom_pos[3 * geom_of("right") + 2], -0.3, 1e-6);
  // Each geom's mesh is its file's box at its link's scale: the engine turns a
  // mesh to its principal axes, so its reach from the centre is compared.
  const auto reach = [&](const char* body) {
    const int mesh = m->geom_dataid[geom_of(body)];
    double most = 0.0;
    for (int v = m->mesh_vertadr[mesh]; v < m->mesh_vertadr[mesh] + m->mesh_vertnum[mesh]; ++v)
      most = std::max(most, std::hypot(double(m->mesh_vert[3 * v]), double(m->mesh_vert[3 * v + 1]),
                                       double(m->mesh_vert[3 * v + 2])));
    return most;
  };
  const struct {
    const char* body;
    double half_diagonal;
  } reaches[] = {{"base", 0.5 * std::sqrt(0.03)},  {"again", 0.5 * std::sqrt(0.03)},
                 {"plate", 0.5 * std::sqrt(0.3204)}, {"unit", 0.5 * std::sqrt(3.0)},
                 {"unit_again", 0.5 * std::sqrt(3.0)}, {"left", 0.5 * std::sqrt(0.0108)},
                 {"right", 0.5 * std::sqrt(0.0108)}};
  for (const auto& c : reaches) EXPECT_NEAR(reach(c.body), c.half_diagonal, 1e-6) << c.body;
  EXPECT_EQ(m->geom_dataid[geom_of("again")], m->geom_dataid[geom_of("base")]);
  EXPECT_EQ(m->geom_dataid[geom_of("unit_again")], m->geom_dataid[geom_of("unit")]);
}

// Exporters write a visual's material once per effect of its mesh: ROS reads
// the first, and so do the MJCF export and the physics screen, which the
// engine would otherwise refuse.
TEST(MjcfExport, AVisualOfSeveralMaterialsWearsTheFirst) {
  TempFolder out;
  const std::string visual =
      "<visual><geometry><box size=\"0.1 0.1 0.1\"/></geometry>"
      "<material name=\"paint\"><color rgba=\"0.9 0.1 0.1 1\"/></material>"
      "<material name=\"logo\"><color rgba=\"0.1 0.1 0.9 1\"/></material></visual>";
  const fs::path urdf = out.write(
      "painted.urdf", robot({link("base", visual + box("0.1 0.1 0.1", "0 0 0")), link("arm", box("0.05 0.05 0.2", "0 0 0.2")),
                             joint("j_arm", "revolute", "base", "arm", "0 0 0.1", "-1 1")}));
  Loaded loaded(export_mjcf(urdf, out.path() / "painted.mjcf.xml"));
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  const int base = mj_name2id(loaded.m, mjOBJ_BODY, "base");
  ASSERT_GE(base, 0);
  const float* rgba = loaded.m->geom_rgba + 4 * loaded.m->body_geomadr[base];
  EXPECT_FLOAT_EQ(rgba[0], 0.9f);
  EXPECT_FLOAT_EQ(rgba[2], 0.1f);
  const SimReport screened = simulate_urdf(urdf);
  EXPECT_TRUE(screened.available) << screened.error;
}

// A visual naming one of the robot's own materials wears its colour, as ROS
// shows it, though another link writes a colour of its own under that name
// and the robot's own material comes last.
TEST(MjcfExport, ARobotMaterialColoursEveryVisualNamingIt) {
  TempFolder out;
  const auto painted = [](const std::string& material) {
    return "<visual><geometry><box size=\"0.1 0.1 0.1\"/></geometry>" + material + "</visual>";
  };
  const fs::path urdf = out.write(
      "paint.urdf",
      robot({link("base", painted("<material name=\"paint\"/>") + box("0.1 0.1 0.1", "0 0 0")),
             link("arm", painted("<material name=\"paint\"><color rgba=\"0.1 0.1 0.9 1\"/></material>") +
                             box("0.05 0.05 0.2", "0 0 0.2")),
             link("cap", painted("<material name=\"own\"><color rgba=\"0.1 0.9 0.1 1\"/></material>") +
                             box("0.05 0.05 0.05", "0 0 0.5")),
             joint("j_arm", "revolute", "base", "arm", "0 0 0.1", "-1 1"), joint("j_cap", "fixed", "arm", "cap"),
             "<material name=\"paint\"><color rgba=\"0.9 0.1 0.1 1\"/></material>"}));
  Loaded loaded(export_mjcf(urdf, out.path() / "paint.mjcf.xml"));
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  const struct {
    const char* body;
    float red, green;
  } colours[] = {{"base", 0.9f, 0.1f}, {"arm", 0.9f, 0.1f}, {"cap", 0.1f, 0.9f}};
  for (const auto& c : colours) {
    const int body = mj_name2id(loaded.m, mjOBJ_BODY, c.body);
    ASSERT_GE(body, 0) << c.body;
    const float* rgba = loaded.m->geom_rgba + 4 * loaded.m->body_geomadr[body];
    EXPECT_FLOAT_EQ(rgba[0], c.red) << c.body;
    EXPECT_FLOAT_EQ(rgba[1], c.green) << c.body;
  }
}

// Sixteen box links hinged on one base, all overlapping at the reference
// pose (as a converted assembly's parts touch where their joints are): far
// more contacts than MuJoCo's 100 by default. The pairs are excluded, so the
// model starts at rest; the saved buffer still holds every one of those
// contacts, so none is dropped where the parts meet.
TEST(MjcfExport, ContactBufferHoldsEveryContactOfAManyGeomModel) {
  TempFolder out;
  std::vector<std::string> parts = {base_link()};
  for (int i = 0; i < 16; ++i) {
    const std::string name = "blade" + std::to_string(i);
    parts.push_back(link(name, box("0.2 0.2 0.2", "0 0 0")));
    parts.push_back(joint("j_" + name, "revolute", "base", name, "0 0 0.2", "-1 1"));
  }
  const fs::path urdf = out.write("many.urdf", robot(parts));
  ASSERT_TRUE(mjcf_available());
  Loaded loaded(export_mjcf(urdf));
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  mjData* d = mj_makeData(loaded.m);
  ASSERT_NE(d, nullptr);
  mj_forward(loaded.m, d);
  EXPECT_EQ(d->ncon, 0);
  loaded.m->nexclude = 0;  // every pair free to collide again
  mj_forward(loaded.m, d);
  EXPECT_GT(d->ncon, 100);
  EXPECT_EQ(d->warning[mjWARN_CONTACTFULL].number, 0) << d->ncon << " of " << loaded.m->nconmax;
  EXPECT_EQ(d->warning[mjWARN_CNSTRFULL].number, 0) << loaded.m->njmax;
  mj_deleteData(d);
  // A size already larger is kept; text that is no MJCF is left alone.
  const std::string sized = formats::size_contact_buffer_text("<mujoco><size nconmax=\"900\"/></mujoco>", 3);
  EXPECT_NE(sized.find("nconmax=\"900\""), std::string::npos) << sized;
  EXPECT_NE(sized.find("njmax=\"500\""), std::string::npos) << sized;
  EXPECT_EQ(formats::size_contact_buffer_text("<mujoco", 3), "<mujoco");
}

// An arm whose wrist hull is drawn reaching back into the upper arm, two
// joints up (as a convex hull of a wrist often reaches into its forearm),
// and into a leg hung from the base beside it (a hand against a hip): the
// export excludes both pairs, so the robot starts free of contact and stays
// at rest, instead of the wrist being pushed out of the upper arm and the leg.
TEST(MjcfExport, HullReachingIntoAnotherLinkAtHomeNeitherCollidesNorKicks) {
  TempFolder out;
  const fs::path urdf = out.write(
      "arm.urdf", robot({link("base", box("0.2 0.2 0.1", "0 0 0")),
                         link("upper", box("0.04 0.04 0.2", "0 0 0.1")),
                         link("lower", box("0.04 0.04 0.2", "0 0 0.1")),
                         link("wrist", box("0.1 0.1 0.3", "0 0 -0.1")),
                         link("leg", box("0.04 0.04 0.4", "0 0 0.2")),
                         joint("j_upper", "revolute", "base", "upper", "0 0 0.1", "-2 2"),
                         joint("j_lower", "revolute", "upper", "lower", "0 0 0.2", "-2 2"),
                         joint("j_wrist", "revolute", "lower", "wrist", "0 0 0.2", "-2 2"),
                         joint("j_leg", "revolute", "base", "leg", "0.06 0 0.05", "-2 2")}));
  const fs::path mjcf = export_mjcf(urdf);
  const std::string text = read_text_file(mjcf);
  EXPECT_NE(text.find("<exclude body1=\"upper\" body2=\"wrist\" />"), std::string::npos) << text;
  EXPECT_TRUE(text.find("<exclude body1=\"wrist\" body2=\"leg\" />") != std::string::npos ||
              text.find("<exclude body1=\"leg\" body2=\"wrist\" />") != std::string::npos)
      << text;
  // The leg clears the upper and lower arm at home: those pairs still collide.
  EXPECT_EQ(text.find("<exclude body1=\"upper\" body2=\"leg\" />"), std::string::npos) << text;
  EXPECT_EQ(text.find("<exclude body1=\"lower\" body2=\"leg\" />"), std::string::npos) << text;
  Loaded loaded(mjcf);
  ASSERT_NE(loaded.m, nullptr) << loaded.error;
  mjModel* m = loaded.m;
  m->opt.gravity[2] = 0.0;
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  EXPECT_EQ(d->ncon, 0);
  for (int step = 0; step < 500; ++step) mj_step(m, d);
  for (int i = 0; i < m->nv; ++i) EXPECT_NEAR(d->qvel[i], 0.0, 1e-9) << "dof " << i;
  mj_deleteData(d);
}

TEST(MjcfExport, RefusedOrBrokenInputWritesNothing) {
  TempFolder out;
  const fs::path bad = out.write("bad.urdf", robot({link("a"), link("b"), joint("j", "ball", "a", "b")}));
  EXPECT_THROW(export_mjcf(bad), UrdfRefusedError);
  const fs::path missing_mesh = out.write("m.urdf", robot({link("a", mesh("meshes/none.stl"))}));
  EXPECT_THROW(export_mjcf(missing_mesh), SimEngineError);
  EXPECT_FALSE(fs::exists(out.path() / "bad.mjcf.xml"));
  EXPECT_FALSE(fs::exists(out.path() / "m.mjcf.xml"));
}

// MuJoCo compiles the URDF itself, so a turned joint frame (carried by its
// child, re-oriented, or a turn of the child's own) sets every body and
// joint axis where the URDF has it; a loop's pin, a world point where the
// URDF sets its parent, is held there, on the turned body too.
TEST(MjcfExport, TurnedJointFramesSetBodiesAxesAndLoopPinsAsTheUrdf) {
  for (const auto& [label, child_turn] : testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    TempFolder out;
    auto parts = testing::turned_chain_parts();
    const std::string text = assemble::build_robot("chain", parts, testing::turned_chain_joints(child_turn),
                                                   out.path() / "meshes", {.static_base = false})
                                 .export_urdf();
    const testing::WorldPoses urdf = testing::world_poses(text);
    const Eigen::Vector3d pin = urdf.at.at("hand/visual0") * Eigen::Vector3d(0.42, 0.0, 0.6);
    JointPrediction loop = testing::joint("hand", "cap", JointKind::REVOLUTE).at({pin[0], pin[1], pin[2]});
    Loaded loaded(export_mjcf(out.write("chain.urdf", text), {}, {loop}));
    ASSERT_NE(loaded.m, nullptr) << loaded.error;
    mjData* d = mj_makeData(loaded.m);
    mj_kinematics(loaded.m, d);
    for (int b = 1; b < loaded.m->nbody; ++b) {
      const std::string name = mj_id2name(loaded.m, mjOBJ_BODY, b);
      ASSERT_TRUE(urdf.at.count(name)) << name;
      const Eigen::Isometry3d& want = urdf.at.at(name);
      const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> rotation(d->xmat + 9 * b);
      EXPECT_LT((Eigen::Vector3d(d->xpos[3 * b], d->xpos[3 * b + 1], d->xpos[3 * b + 2]) - want.translation())
                    .cwiseAbs()
                    .maxCoeff(),
                1e-6)
          << name;
      EXPECT_LT((rotation - want.linear()).cwiseAbs().maxCoeff(), 1e-6) << name;
    }
    for (int j = 0; j < loaded.m->njnt; ++j) {
      const std::string name = mj_id2name(loaded.m, mjOBJ_JOINT, j);
      ASSERT_TRUE(urdf.axis.count(name)) << name;
      const Eigen::Vector3d axis(d->xaxis[3 * j], d->xaxis[3 * j + 1], d->xaxis[3 * j + 2]);
      EXPECT_LT((axis - urdf.axis.at(name).normalized()).cwiseAbs().maxCoeff(), 1e-6) << name;
    }
    ASSERT_EQ(loaded.m->neq, 1);
    const int hand = loaded.m->eq_obj1id[0];
    const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> hand_rotation(d->xmat + 9 * hand);
    const Eigen::Vector3d held = Eigen::Vector3d(d->xpos[3 * hand], d->xpos[3 * hand + 1], d->xpos[3 * hand + 2]) +
                                 hand_rotation * Eigen::Vector3d(loaded.m->eq_data[0], loaded.m->eq_data[1],
                                                                 loaded.m->eq_data[2]);
    EXPECT_LT((held - pin).cwiseAbs().maxCoeff(), 1e-6);
    mj_deleteData(d);
  }
}

}  // namespace
}  // namespace kinemora::validate
