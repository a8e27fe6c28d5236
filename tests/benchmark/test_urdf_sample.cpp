// Benchmark samples from URDF files: world-frame parts and ground-truth
// joints (MuJoCo's URDF import as the oracle of the poses), the joint rules,
// and mesh files read only inside the robot's folder.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::benchmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// MuJoCo refuses to compile a moving body that has no mass and inertia, so link() puts this block
// in each link it writes.
const char* const kInertial =
    "<inertial><mass value='1'/><inertia ixx='0.01' iyy='0.01' izz='0.01' ixy='0' ixz='0' iyz='0'/></inertial>";

// The origin goes inside the visual element, so it shifts the box within the link's frame and
// leaves the frame itself alone. Left empty, the box is centred on the link frame. The geometry is
// written as a visual only, with no collision element beside it.
std::string link(const std::string& name, const std::string& geometry, const std::string& origin = "") {
  return "<link name='" + name + "'>" + kInertial + "<visual>" + origin + "<geometry>" + geometry +
         "</geometry></visual></link>";
}

// The body text is pasted in as given, so a test can add an origin, an axis or a limit, or leave
// each of them out, to reach the case it wants.
std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& body) {
  return "<joint name='" + name + "' type='" + type + "'><parent link='" + parent + "'/><child link='" + child +
         "'/>" + body + "</joint>";
}

// The chain stacks roll-pitch-yaw turns at the joints and on the visuals, so a wrong order of
// rotation shows up as a displaced corner. Two axes, (1 1 0) and (0 0 -2), are not of unit length.
// MuJoCo gives unit axes, so the loader must normalise too: (0 0 -2) has to come out as a turned
// (0 0 -1).
TEST(UrdfSample, PosesMatchMujocosUrdfImport) {
  TempDir dir;
  // The boxes exist only as visuals, which MuJoCo's URDF import drops unless discardvisual is
  // false. Without fusestatic='false' the jointless base would be merged into the world body, and
  // looking it up by name would fail.
  const std::string urdf =
      "<robot name='chain'><mujoco><compiler discardvisual='false' fusestatic='false'/></mujoco>" +
      link("base", "<box size='0.3 0.2 0.1'/>") +
      link("upper", "<box size='0.05 0.06 0.4'/>", "<origin xyz='0.01 -0.02 0.2' rpy='0.3 -0.2 0.7'/>") +
      link("lower", "<box size='0.04 0.05 0.3'/>", "<origin xyz='0 0 0.15' rpy='0 0.5 0'/>") +
      link("slide", "<box size='0.02 0.02 0.02'/>") +
      joint("shoulder", "revolute", "base", "upper",
            "<origin xyz='0.1 0.05 0.2' rpy='0.4 0.1 -0.3'/><axis xyz='0 0.6 0.8'/>"
            "<limit lower='-1' upper='1.5' effort='10' velocity='1'/>") +
      joint("elbow", "continuous", "upper", "lower", "<origin xyz='0 0 0.4' rpy='-1.1 0.2 2.5'/><axis xyz='1 1 0'/>") +
      joint("rail", "prismatic", "lower", "slide",
            "<origin xyz='0.02 0 0.3' rpy='0 1.2 0'/><axis xyz='0 0 -2'/><limit lower='0' upper='0.1' effort='0'/>") +
      "</robot>";
  const fs::path path = dir.write("chain.urdf", urdf);
  const RobotSample sample = load_sample_from_file(path, "chain", "BSD-3-Clause");
  // These two are assertions because the checks further down index the joints directly.
  ASSERT_EQ(sample.parts.size(), 4u);
  ASSERT_EQ(sample.gt_joints.size(), 3u);

  char error[1000] = "";
  mjModel* model = mj_loadXML(path.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(model, nullptr) << error;
  mjData* data = mj_makeData(model);
  // A fresh mjData holds the model's reference pose, here every joint at zero, but the world-frame
  // arrays read below are filled in only by this call.
  mj_forward(model, data);
  // MuJoCo keeps its vectors in one flat array, so item i starts at 3 * i. Rotation matrices take
  // nine numbers each and start at 9 * i.
  const auto vec = [](const mjtNum* p) { return Eigen::Vector3d(p[0], p[1], p[2]); };
  for (const GroundTruthJoint& gt : sample.gt_joints) {
    // In MuJoCo a URDF joint belongs to the child's body, and the frame of that body lies at the
    // joint's origin. The child's name is therefore enough to find both the origin and the axis.
    const int body = mj_name2id(model, mjOBJ_BODY, gt.child.c_str());
    ASSERT_GE(body, 0) << gt.child;
    // Both fields are optional and are dereferenced just below, so a missing one has to end the
    // test here.
    ASSERT_TRUE(gt.world_origin && gt.world_axis) << gt.child;
    EXPECT_LT((*gt.world_origin - vec(data->xpos + 3 * body)).norm(), 1e-9) << gt.child;
    // Axes are indexed by joint, not by body. This gives the body's first joint, and each child in
    // this chain has exactly one.
    const int jnt = model->body_jntadr[body];
    EXPECT_LT((*gt.world_axis - vec(data->xaxis + 3 * jnt)).norm(), 1e-9) << gt.child;
  }
  // Every part's box: its first corner where MuJoCo's geom puts it.
  for (const AssemblyPart& part : sample.parts) {
    // A part carries the name of its link, which is also the name of the MuJoCo body.
    const int body = mj_name2id(model, mjOBJ_BODY, part.mesh.name.c_str());
    ASSERT_GE(body, 0) << part.mesh.name;
    const int geom = model->body_geomadr[body];
    ASSERT_EQ(model->geom_type[geom], mjGEOM_BOX);
    Eigen::Matrix3d rot;
    // MuJoCo stores the matrix row by row while Eigen's default is by column, so the entries are
    // copied one at a time.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rot(r, c) = data->geom_xmat[9 * geom + 3 * r + c];
    // A box's geom_size holds half lengths, so the centre minus the turned half size is the corner
    // with the lowest coordinates in the box's own frame. For the base that is (-0.15, -0.1,
    // -0.05). The check relies on the loader writing this corner as vertex row 0.
    const Eigen::Vector3d corner = vec(data->geom_xpos + 3 * geom) - rot * vec(model->geom_size + 3 * geom);
    EXPECT_LT((Eigen::Vector3d(part.mesh.vertices.row(0).transpose()) - corner).norm(), 1e-9) << part.mesh.name;
    EXPECT_TRUE(part.mesh.is_watertight);
    EXPECT_EQ(part.parent_index, -1);
  }
  mj_deleteData(data);
  mj_deleteModel(model);

  // Joints are expected in file order: shoulder, elbow, rail. Limits are a lower and upper pair,
  // and the continuous elbow, which has no limit element, has none.
  EXPECT_EQ(sample.gt_joints[0].limits, std::make_pair(-1.0, 1.5));
  // The shoulder's effort of 10 is above zero, which is what makes a moving joint count as
  // actuated.
  EXPECT_EQ(sample.gt_joints[0].actuated, true);
  EXPECT_EQ(sample.gt_joints[1].limits, std::nullopt);
  EXPECT_EQ(sample.gt_joints[1].actuated, false);  // no limit element, no effort
  EXPECT_EQ(sample.gt_joints[2].actuated, false);  // effort 0
  EXPECT_EQ(sample.name, "chain");
  EXPECT_EQ(sample.license_spdx, "BSD-3-Clause");
}

// Links a to d form a chain, and e hangs from d through a link that has no geometry. Each joint of
// the chain tries one rule: a fixed joint that has limits, an axis of zero length, and a type
// spelt with a capital letter.
TEST(UrdfSample, JointRules) {
  TempDir dir;
  const std::string box = "<box size='0.1 0.1 0.1'/>";
  const std::string urdf =
      "<robot name='r'>" + link("a", box) + link("b", box) + link("c", box) + link("d", box) +
      "<link name='frame'/>" + link("e", box) +
      joint("fixed", "fixed", "a", "b", "<origin xyz='1 2 3'/><limit lower='0' upper='1'/>") +
      joint("zero", "revolute", "b", "c", "<axis xyz='0 0 0'/><limit effort='5'/>") +
      joint("capital", "Revolute", "c", "d", "<axis xyz='0 0 1'/><limit effort='5'/>") +
      joint("to_frame", "fixed", "d", "frame", "") + joint("from_frame", "revolute", "frame", "e", "") + "</robot>";
  const RobotSample sample = load_sample_from_file(dir.write("r.urdf", urdf));
  // With no name passed in, the sample is named after the path it was loaded from, not after the
  // robot element's name.
  EXPECT_EQ(sample.name, (dir / "r.urdf").string());
  // Link e stays a part although the only joint that holds it is dropped.
  ASSERT_EQ(sample.parts.size(), 5u);
  ASSERT_EQ(sample.gt_joints.size(), 3u);  // no joint touches the frame without geometry
  const GroundTruthJoint& fixed = sample.gt_joints[0];
  // Link a is the root and nothing is rotated, so the joint's own offset is already its world
  // position and can be compared exactly.
  EXPECT_EQ(fixed.world_origin, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(fixed.world_axis, std::nullopt);
  // For a joint that cannot move, actuated is left unset, which is different from false. Its
  // limits are still read, as the next check shows.
  EXPECT_EQ(fixed.actuated, std::nullopt);
  EXPECT_EQ(fixed.limits, std::make_pair(0.0, 1.0));
  EXPECT_EQ(sample.gt_joints[1].world_axis, std::nullopt);  // a zero axis
  // Only the axis is lost: the origin is still known, and the effort of 5 still makes the joint
  // actuated.
  EXPECT_TRUE(sample.gt_joints[1].world_origin);
  EXPECT_EQ(sample.gt_joints[1].actuated, true);
  EXPECT_EQ(sample.gt_joints[2].joint_type, "Revolute");  // not articulated as spelt
  EXPECT_EQ(sample.gt_joints[2].world_axis, std::nullopt);
  // The effort of 5 does not count here, because a type that is not recognised as moving is
  // treated like a fixed one.
  EXPECT_EQ(sample.gt_joints[2].actuated, std::nullopt);

  // Link b has no geometry, so this robot gives a single part, one short of the two a sample
  // needs.
  dir.write("one.urdf", "<robot name='one'>" + link("a", box) + "<link name='b'/></robot>");
  try {
    load_sample_from_file(dir / "one.urdf", "foo");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The message uses the name passed in, "foo", and not the robot's own name, "one".
    EXPECT_STREQ(e.what(), "'foo' yielded < 2 parts with geometry");
  }
  EXPECT_THROW(load_sample_from_file(dir / "missing.urdf"), std::runtime_error);
}

// A wrist whose child is a bare flange frame with the gripper bolted on: the
// wrist moves the flange and everything fixed below it, so that body is one
// part under the flange's name and the wrist stays in the ground truth.
TEST(UrdfSample, ABareMovedLinkCarriesWhatIsFixedBelowIt) {
  TempDir dir;
  const std::string box = "<box size='0.1 0.1 0.1'/>";
  // Two branches leave the arm. In the first, the wrist moves the empty flange, which has the
  // gripper fixed to it and the finger sliding on the gripper. In the second, spin moves the empty
  // "bare", which carries only another moving joint to the empty "bare2", with the cap fixed below
  // that. The empty world and tool0 hang on by fixed joints and must add no part.
  const std::string urdf =
      "<robot name='r'><link name='world'/>" + link("base", box) + link("arm", box) + "<link name='flange'/>" +
      link("gripper", "<box size='0.2 0.1 0.05'/>") + link("finger", box) + "<link name='tool0'/><link name='bare'/><link name='bare2'/>" + link("cap", box) +
      joint("anchor", "fixed", "world", "base", "") +
      joint("shoulder", "revolute", "base", "arm", "<origin xyz='0 0 0.1'/><axis xyz='0 1 0'/><limit effort='1'/>") +
      joint("wrist", "revolute", "arm", "flange", "<origin xyz='0 0 0.5'/><axis xyz='0 0 1'/><limit effort='1'/>") +
      joint("mount", "fixed", "flange", "gripper", "<origin xyz='0 0 0.05'/>") +
      joint("slide", "prismatic", "gripper", "finger", "<origin xyz='0.1 0 0'/><axis xyz='1 0 0'/>") +
      joint("tool", "fixed", "gripper", "tool0", "") +
      joint("spin", "continuous", "arm", "bare", "<axis xyz='1 0 0'/>") +
      joint("turn", "revolute", "bare", "bare2", "<axis xyz='1 0 0'/>") + joint("cap_on", "fixed", "bare2", "cap", "") +
      "</robot>";
  const RobotSample sample = load_sample_from_file(dir.write("r.urdf", urdf));
  std::vector<std::string> names;
  for (const AssemblyPart& p : sample.parts) names.push_back(p.mesh.name);
  // Below the bare "bare" nothing is merged: the cap stays a part of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"base", "arm", "flange", "finger", "cap"}));
  // The flange's part is the gripper's box where the gripper sits: z 0.6 + 0.05 +- 0.025.
  const auto& flange = sample.parts[2].mesh.vertices;
  EXPECT_NEAR(flange.col(2).minCoeff(), 0.625, 1e-12);
  EXPECT_NEAR(flange.col(2).maxCoeff(), 0.675, 1e-12);
  // The gripper's box is 0.2 wide along X while the other boxes are 0.1, so this tells whose
  // geometry the flange took over.
  EXPECT_NEAR(flange.col(0).maxCoeff() - flange.col(0).minCoeff(), 0.2, 1e-12);

  std::vector<std::string> joints;
  // Each joint is written as parent>child type, for example "base>arm revolute", so one comparison
  // covers the order, the links and the types. In the URDF the slide's parent is the gripper, but
  // the expected parent is the flange, the name of the merged part.
  for (const GroundTruthJoint& gt : sample.gt_joints) joints.push_back(gt.parent + ">" + gt.child + " " + gt.joint_type);
  // The bolt-on joint lies inside one body; a bare link with nothing below it still drops its joint.
  EXPECT_EQ(joints, (std::vector<std::string>{"base>arm revolute", "arm>flange revolute", "flange>finger prismatic"}));
  const GroundTruthJoint& wrist = sample.gt_joints[1];
  EXPECT_EQ(wrist.world_origin, Eigen::Vector3d(0, 0, 0.6));
  EXPECT_EQ(wrist.world_axis, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(wrist.actuated, true);
  // The joint stays where the gripper's frame put it, at z 0.1 + 0.5 + 0.05 = 0.65 and x 0.1, even
  // though its parent is now named flange.
  EXPECT_EQ(sample.gt_joints[2].world_origin, Eigen::Vector3d(0.1, 0, 0.65));
}

// A variable that is set and not empty wins, and its folder is returned without a look at the
// disk. Otherwise the first of two places near the source tree that exists is used. An empty path
// means neither was found, and the caller then skips its test.
fs::path shared_robots() {
  if (const char* env = std::getenv("KINEMORA_SHARED_DIR"); env && *env) return fs::path(env) / "robots";
  const fs::path source = KINEMORA_SOURCE_DIR;
  for (const fs::path& c : {source / ".." / "shared" / "robots", source / ".." / ".." / "shared" / "robots"})
    if (fs::is_directory(c)) return c;
  return {};
}

// The published robots' link frames and joint axes at zero, against MuJoCo's
// import of the same URDF (static bodies kept, meshes from the robot folder).
TEST(UrdfSample, SharedRobotPosesMatchMujoco) {
  const fs::path robots = shared_robots();
  if (robots.empty()) GTEST_SKIP() << "no shared robots";
  TempDir dir;
  std::size_t bodies = 0, robots_seen = 0;
  for (const auto& entry : fs::directory_iterator(robots)) {
    if (!entry.is_directory()) continue;
    // A folder without a .urdf file is passed over. If it holds several, the last one visited is
    // used, and directory order is not specified.
    fs::path urdf_path;
    for (const auto& f : fs::directory_iterator(entry.path()))
      if (f.path().extension() == ".urdf") urdf_path = f.path();
    if (urdf_path.empty()) continue;
    const std::string text = read_text_file(urdf_path);
    const engine::LooseUrdf urdf = engine::parse_urdf_loosely(text);
    // These link frames come from the engine directly, so they are compared with MuJoCo apart from
    // the sample loader, which gets its turn further down.
    const auto world = engine::zero_pose_link_transforms(urdf);
    std::string patched = text;
    // The compiler settings must be a child of the robot element, so they go right after the first
    // '>' that follows "<robot".
    const auto open = patched.find('>', patched.find("<robot"));
    // The patched copy lives in the temporary folder, so meshdir has to point back at the robot's
    // own folder, and strippath='false' keeps the subfolders in mesh names. Inertia computed from
    // the geometry, with lower bounds on mass and inertia, lets links compile that have no usable
    // values. Visuals can go, since only frames and axes are compared.
    patched.insert(open + 1, "<mujoco><compiler meshdir='" + entry.path().string() +
                                 "' strippath='false' fusestatic='false' discardvisual='true' "
                                 "inertiafromgeom='true' boundmass='0.001' boundinertia='0.001'/></mujoco>");
    const fs::path copy = dir.write(entry.path().filename().string() + ".urdf", patched);
    char error[1000] = "";
    mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
    ASSERT_NE(model, nullptr) << urdf_path << ": " << error;
    mjData* data = mj_makeData(model);
    mj_forward(model, data);
    // Body 0 is MuJoCo's own world body and matches no link, so the count starts at 1.
    for (int b = 1; b < model->nbody; ++b) {
      const char* name = mj_id2name(model, mjOBJ_BODY, b);
      // An unnamed body gives a null name, which must not reach the lookup, so it is treated as
      // not found.
      const auto it = name ? world.find(name) : world.end();
      ASSERT_TRUE(it != world.end()) << urdf_path << " " << (name ? name : "?");
      Eigen::Matrix3d rot;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rot(r, c) = data->xmat[9 * b + 3 * r + c];
      EXPECT_LT((it->second.translation() - Eigen::Vector3d(data->xpos[3 * b], data->xpos[3 * b + 1], data->xpos[3 * b + 2])).norm(), 1e-9)
          << urdf_path << " " << name;
      EXPECT_LT((it->second.linear() - rot).norm(), 1e-9) << urdf_path << " " << name;
      ++bodies;
    }
    // Every ground-truth axis is MuJoCo's joint axis in the world.
    const RobotSample sample = load_sample_from_file(urdf_path, "", "", entry.path());
    for (const GroundTruthJoint& gt : sample.gt_joints) {
      if (!gt.world_axis) continue;
      const int body = mj_name2id(model, mjOBJ_BODY, gt.child.c_str());
      ASSERT_GE(body, 0);
      const int jnt = model->body_jntadr[body];
      // A body without a joint has the address -1, which would read in front of the axis array.
      ASSERT_GE(jnt, 0) << gt.child;
      EXPECT_LT((*gt.world_axis - Eigen::Vector3d(data->xaxis[3 * jnt], data->xaxis[3 * jnt + 1], data->xaxis[3 * jnt + 2])).norm(), 1e-9)
          << urdf_path << " " << gt.child;
    }
    mj_deleteData(data);
    mj_deleteModel(model);
    ++robots_seen;
  }
  // Without these counts the test would pass on a folder where nothing was compared. More bodies
  // than robots means that at least one robot had several links checked.
  EXPECT_GT(robots_seen, 0u);
  EXPECT_GT(bodies, robots_seen);
}

// Each run of three points becomes one facet, so the number of points must be a multiple of three.
// std::to_string writes six decimals, which is why the mesh checks allow 1e-6.
std::string stl_of(const std::vector<Eigen::Vector3d>& tri) {
  std::string text = "solid t\n";
  for (std::size_t i = 0; i < tri.size(); i += 3) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (std::size_t k = 0; k < 3; ++k)
      text += "vertex " + std::to_string(tri[i + k].x()) + " " + std::to_string(tri[i + k].y()) + " " +
              std::to_string(tri[i + k].z()) + "\n";
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid t\n";
}

// A COLLADA file of the triangles written in units of `meter` metres.
std::string dae_of(const std::vector<Eigen::Vector3d>& tri, const std::string& up = "Z_UP", double meter = 1.0) {
  std::string positions, indices;
  for (std::size_t i = 0; i < tri.size(); ++i) {
    // Dividing by the unit gives file coordinates: 0.5 m in units of 0.001 is written as 500.
    const Eigen::Vector3d p = tri[i] / meter;
    positions += std::to_string(p.x()) + " " + std::to_string(p.y()) + " " + std::to_string(p.z()) + " ";
    indices += std::to_string(i) + " ";
  }
  // The accessor counts points, the float array counts numbers and the triangles element counts
  // faces. The 12 points of the tetrahedron give 12, 36 and 4.
  const std::string n = std::to_string(tri.size());
  return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="unit" meter=")" + std::to_string(meter) + R"("/><up_axis>)" + up + R"(</up_axis></asset>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count=")" + std::to_string(3 * tri.size()) + R"(">)" + positions +
         R"(</float_array><technique_common><accessor source="#pa" count=")" + n +
         R"(" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count=")" + std::to_string(tri.size() / 3) + R"("><input semantic="VERTEX" source="#v" offset="0"/><p>)" +
         indices + R"(</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="n"><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>)";
}

TEST(UrdfSample, MeshFilesInsideTheRobotFolder) {
  TempDir dir;
  // A tetrahedron longer along Z than along X and Y: any turn of the up axis shows.
  const std::vector<Eigen::Vector3d> tet = {{0, 0, 0}, {0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0}, {0, 0, 0.5}, {0.1, 0, 0},
                                            {0, 0, 0}, {0, 0.2, 0}, {0, 0, 0.5}, {0.1, 0, 0}, {0, 0, 0.5}, {0, 0.2, 0}};
  dir.write("robot/meshes/part.stl", stl_of(tet));
  dir.write("robot/meshes/part.dae", dae_of(tet));
  // The file's unit is honoured and its up axis is not applied.
  dir.write("robot/meshes/part_mm.dae", dae_of(tet, "Y_UP", 0.001));
  // This is a readable mesh one level above the robot's folder, so only the folder rule can keep
  // it out of the sample.
  dir.write("secret.stl", stl_of(tet));
  // The file name is pasted between the quotes as it is. The "scaled" link uses this to close the
  // quote early and add a scale attribute.
  const auto mesh_link = [](const std::string& name, const std::string& file) {
    return "<link name='" + name + "'><visual><geometry><mesh filename='" + file + "'/></geometry></visual></link>";
  };
  const std::string urdf = "<robot name='r'>" + mesh_link("stl", "package://robot/meshes/part.stl") +
                           mesh_link("dae", "meshes/part.dae") + mesh_link("dae_mm", "meshes/part_mm.dae") +
                           mesh_link("outside", "../secret.stl") +
                           mesh_link("absolute", (dir / "secret.stl").string()) +
                           mesh_link("scaled", "meshes/part.stl' scale='2 2 2") + "</robot>";
  const RobotSample sample = load_sample_from_file(dir.write("robot/r.urdf", urdf));
  std::vector<std::string> names;
  for (const auto& p : sample.parts) names.push_back(p.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"stl", "dae", "dae_mm", "scaled"}));
  const auto bounds = [](const AssemblyPart& p) {
    return std::make_pair(Eigen::Vector3d(p.mesh.vertices.colwise().minCoeff().transpose()),
                          Eigen::Vector3d(p.mesh.vertices.colwise().maxCoeff().transpose()));
  };
  const auto [stl_lo, stl_hi] = bounds(sample.parts[0]);
  const auto [dae_lo, dae_hi] = bounds(sample.parts[1]);
  EXPECT_LT((stl_hi - Eigen::Vector3d(0.1, 0.2, 0.5)).norm(), 1e-6);
  EXPECT_LT((dae_lo - stl_lo).norm(), 1e-6);
  EXPECT_LT((dae_hi - stl_hi).norm(), 1e-6);
  // Turning Y up into Z up would move the 0.5 side off Z, and ignoring the unit would make it 500,
  // so either mistake breaks these two checks.
  const auto [mm_lo, mm_hi] = bounds(sample.parts[2]);
  EXPECT_LT((mm_lo - stl_lo).norm(), 1e-6);
  EXPECT_LT((mm_hi - stl_hi).norm(), 1e-6);
  // With a scale of 2 the far corner moves from (0.1, 0.2, 0.5) to (0.2, 0.4, 1.0).
  EXPECT_LT((bounds(sample.parts[3]).second - 2 * stl_hi).norm(), 1e-6);
}

}  // namespace
}  // namespace kinemora::benchmark
