// The URDF import against real consumers over the shared corpus: urdfdom reads
// the same joints, and MuJoCo places every body where the rest-pose transforms
// put its link. Without the corpus the tests skip.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>

#include <unistd.h>

#include "corpus/corpus_data.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "support/run_command.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// The corpus URDFs that check_urdf accepts.
std::vector<fs::path> accepted_corpus_urdfs() {
  std::vector<fs::path> out;
  const fs::path dir = kinemora::testing::corpus_dir();
  // An empty list is how both tests learn that they can't run: they skip on it rather than fail.
  if (dir.empty() || !fs::exists("/usr/bin/check_urdf")) return out;
  for (const auto& row : kinemora::testing::read_index(dir)) {
    if (row["format"] != "urdf") continue;
    const fs::path file = dir / row["path"];
    // Each URDF row costs one child process. A nonzero exit drops the file here, so later code may
    // take it that urdfdom can parse what is left.
    if (kinemora::testing::run_command({"/usr/bin/check_urdf", file.string()}).exit_code == 0) out.push_back(file);
  }
  return out;
}

// The function-local static is filled on the first call, so check_urdf runs over the corpus once
// per process and both tests walk the same list.
const std::vector<fs::path>& corpus() {
  static const std::vector<fs::path> files = accepted_corpus_urdfs();
  return files;
}

// Looks at direct children of the root only, and tests that the type attribute exists before
// reading it. The joints test expects an exception for such files, and the rest-pose test leaves
// them out.
bool has_floating_joint(const XmlElement& root) {
  for (const XmlElement& el : root.children)
    if (el.name == "joint" && el.attribute("type") && *el.attribute("type") == "floating") return true;
  return false;
}

JointKind kind_of(int urdf_type) {
  switch (urdf_type) {
    case urdf::Joint::REVOLUTE: return JointKind::REVOLUTE;
    case urdf::Joint::CONTINUOUS: return JointKind::CONTINUOUS;
    case urdf::Joint::PRISMATIC: return JointKind::PRISMATIC;
    case urdf::Joint::PLANAR: return JointKind::PLANAR;
    case urdf::Joint::FIXED: return JointKind::FIXED;
    default: return JointKind::SPHERICAL;  // no equivalent: never equal to a read joint
  }
}

TEST(UrdfImportOracles, JointsAgreeWithUrdfdom) {
  if (corpus().empty()) GTEST_SKIP() << "no corpus or no check_urdf";
  int compared = 0;
  for (const fs::path& file : corpus()) {
    SCOPED_TRACE(file.string());
    const std::string text = read_text_file(file);
    const XmlElement root = formats::parse_xml(text, file.string());
    const auto model = urdf::parseURDF(text);
    ASSERT_TRUE(model);
    // A refused file is settled by the exception alone. It skips the counter below, so the printed
    // figure covers only files whose joints were compared.
    if (has_floating_joint(root)) {
      EXPECT_THROW(joints_from_urdf(root), ModelFromUrdfError);
      continue;
    }
    const auto joints = joints_from_urdf(root);
    // This has to stop the test on a mismatch, since joints[i++] below indexes without a bounds
    // check.
    ASSERT_EQ(joints.size(), model->joints_.size());
    std::size_t i = 0;
    for (const XmlElement& el : root.children) {
      if (el.name != "joint") continue;
      // The two sides are paired differently: the import's joints by their position among the
      // joint elements, urdfdom's by name. The index therefore moves only on joint elements, after
      // the check above.
      const JointPrediction& ours = joints[i++];
      const auto& theirs = model->joints_.at(*el.attribute("name"));
      SCOPED_TRACE(theirs->name);
      EXPECT_EQ(ours.kind, kind_of(theirs->type));
      EXPECT_EQ(ours.parent, theirs->parent_link_name);
      EXPECT_EQ(ours.child, theirs->child_link_name);
      if (ours.axis) {
        const Eigen::Vector3d a((*ours.axis)[0], (*ours.axis)[1], (*ours.axis)[2]);
        const Eigen::Vector3d b(theirs->axis.x, theirs->axis.y, theirs->axis.z);
        EXPECT_EQ(a, b);  // both keep the axis as written
      }
      // Continuous joints stay out of this block, because they turn without a range and may carry
      // no limits in urdfdom.
      if (ours.kind == JointKind::REVOLUTE || ours.kind == JointKind::PRISMATIC) {
        ASSERT_TRUE(theirs->limits);
        if (ours.limits) {
          EXPECT_EQ(ours.limits->first, theirs->limits->lower);
          EXPECT_EQ(ours.limits->second, theirs->limits->upper);
        } else {  // a bound is not written: urdfdom reads it as 0, the import as no range
          // With upper='1.57' and no lower, urdfdom reports 0 to 1.57 while ours.limits is empty.
          // The branch accepts that difference only if a limit element exists and really lacks a
          // bound.
          const XmlElement* limit = el.find("limit");
          ASSERT_TRUE(limit);
          EXPECT_TRUE(!limit->attribute("lower") || !limit->attribute("upper"));
        }
      }
      EXPECT_EQ(ours.mimic.has_value(), theirs->mimic != nullptr);
      if (ours.mimic && theirs->mimic) {
        // The import names the mimicked joint by its child link and urdfdom by its joint name, so
        // the name is looked up in urdfdom's map before comparing.
        EXPECT_EQ(ours.mimic->first, model->joints_.at(theirs->mimic->joint_name)->child_link_name);
        EXPECT_EQ(ours.mimic->second, theirs->mimic->multiplier);
      }
    }
    ++compared;
  }
  std::cout << "[ corpus ] joints of " << compared << " of " << corpus().size()
            << " accepted URDFs compared with urdfdom\n";
  // Without this, a corpus made up solely of floating-joint files would pass with nothing
  // compared.
  EXPECT_GT(compared, 0);
}

// The description with every visual, collision and inertial replaced by one
// unit inertial (kinematics only, no meshes to find), and MuJoCo told to keep
// fixed-joint bodies apart.
std::string kinematic_skeleton(XmlElement root) {
  // root is taken by value, so these edits leave the caller's tree whole for computing its own
  // transforms afterwards.
  for (XmlElement& link : root.children) {
    if (link.name != "link") continue;
    // Removal comes before the add below; the other way round, the new inertial would be removed
    // too.
    link.children.remove_if([](const XmlElement& c) {
      return c.name == "visual" || c.name == "collision" || c.name == "inertial";
    });
    XmlElement& inertial = link.add("inertial");
    // MuJoCo refuses moving bodies without mass or inertia. Equal diagonal terms also meet its
    // rule that any two add up to at least the third (1 + 1 >= 1).
    inertial.add("mass").set("value", "1");
    inertial.add("inertia").set("ixx", "1").set("iyy", "1").set("izz", "1").set("ixy", "0").set("ixz", "0").set("iyz",
                                                                                                               "0");
  }
  // Must run before the mujoco element is added, since this filter would remove it. It also clears
  // any mujoco element the file brought along.
  root.children.remove_if([](const XmlElement& c) { return c.name != "link" && c.name != "joint"; });
  root.add("mujoco").add("compiler").set("fusestatic", "false").set("discardvisual", "false");
  return formats::xml_document_text(root);
}

TEST(UrdfImportOracles, RestPoseMatchesMuJoCo) {
  if (corpus().empty()) GTEST_SKIP() << "no corpus or no check_urdf";
  // The process id keeps test processes running at the same time from overwriting each other's
  // scratch file.
  const fs::path scratch = fs::temp_directory_path() / ("kinemora_rest_pose_" + std::to_string(::getpid()) + ".urdf");
  std::set<std::string> matched;
  for (const fs::path& file : corpus()) {
    SCOPED_TRACE(file.string());
    const XmlElement root = formats::parse_xml(read_text_file(file), file.string());
    if (has_floating_joint(root)) continue;
    write_text_atomic(scratch, kinematic_skeleton(root));
    char error[1000] = "";
    mjModel* m = mj_loadXML(scratch.c_str(), nullptr, error, sizeof error);
    if (m == nullptr) continue;  // MuJoCo refuses some descriptions (planar joints, ...)
    mjData* d = mj_makeData(m);
    // mj_makeData starts at the model's reference joint positions, and mj_forward turns them into
    // the world poses in xpos and xquat. Reading those arrays before this call would not give the
    // rest pose.
    mj_forward(m, d);
    const auto ours = link_world_transforms(root, joints_from_urdf(root, false));
    int bodies = 0;
    // Body 0 is MuJoCo's world, which has no link of its own.
    for (int b = 1; b < m->nbody; ++b) {
      const auto it = ours.find(mj_id2name(m, mjOBJ_BODY, b));
      // A body without a matching link is not counted, so it shows up as a failure in the count
      // after the loop.
      if (it == ours.end()) continue;
      const Eigen::Vector3d pos(d->xpos[3 * b], d->xpos[3 * b + 1], d->xpos[3 * b + 2]);
      // MuJoCo stores quaternions as w, x, y, z, which is also the argument order of Eigen's
      // constructor.
      const Eigen::Quaterniond q(d->xquat[4 * b], d->xquat[4 * b + 1], d->xquat[4 * b + 2], d->xquat[4 * b + 3]);
      const Eigen::Quaterniond q_ours(Eigen::Matrix3d(it->second.block<3, 3>(0, 0)));
      EXPECT_LT((pos - Eigen::Vector3d(it->second.block<3, 1>(0, 3))).norm(), 1e-9) << it->first;
      // q and -q are the same rotation, so the smaller of the two distances counts. For an
      // identity against its negative, the difference has norm 2 and the sum norm 0.
      EXPECT_LT(std::min((q.coeffs() - q_ours.coeffs()).norm(), (q.coeffs() + q_ours.coeffs()).norm()), 1e-9)
          << it->first;
      ++bodies;
    }
    EXPECT_EQ(bodies, m->nbody - 1);
    mj_deleteData(d);
    mj_deleteModel(m);
    matched.insert(file.filename().string());
  }
  fs::remove(scratch);
  std::cout << "[ corpus ] rest pose of " << matched.size() << " URDFs compared with MuJoCo\n";
  // Files MuJoCo refuses are passed over silently above, so these two names make sure that known
  // robots really got compared.
  for (const std::string name : {"go1.urdf", "a1.urdf"}) EXPECT_TRUE(matched.count(name)) << name;
  EXPECT_GT(matched.size(), 0u);
}

}  // namespace
}  // namespace kinemora::ros2
