// Every file a robot is written to puts its links, meshes and joint axes
// where its URDF does at joint value zero, also when a joint frame is turned
// (support/turned_chain.hpp).
#include <map>
#include <numbers>
#include <regex>
#include <sstream>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <ignition/math/Pose3.hh>
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/Root.hh>
#include <sdf/Visual.hh>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/export/sdf.hpp"
#include "kinemora/export/usd.hpp"
#include "kinemora/geometry/transform.hpp"
#include "support/temp_dir.hpp"
#include "support/turned_chain.hpp"
#include "support/urdf_world_poses.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using Eigen::Isometry3d;
using Eigen::Vector3d;

Isometry3d pose_of(const Vector3d& at, const Eigen::Quaterniond& q) {
  Isometry3d t = Isometry3d::Identity();
  t.linear() = q.normalized().toRotationMatrix();
  t.translation() = at;
  return t;
}

void expect_same(const Isometry3d& a, const Isometry3d& b, double tolerance, const std::string& what) {
  EXPECT_LT((a.matrix() - b.matrix()).cwiseAbs().maxCoeff(), tolerance) << what << "\n"
                                                                       << a.matrix() << "\nURDF:\n"
                                                                       << b.matrix();
}

void expect_same(const Vector3d& a, const Vector3d& b, double tolerance, const std::string& what) {
  EXPECT_LT((a - b).cwiseAbs().maxCoeff(), tolerance) << what << ": " << a.transpose() << " URDF " << b.transpose();
}

// What a file says of the robot at joint value zero, in world terms.
struct Placed {
  std::map<std::string, Isometry3d> link;       // link frames
  std::map<std::string, Isometry3d> mesh;       // each part's visual mesh, as a placement of its CAD vertices
  std::map<std::string, Vector3d> axis;         // joint name -> world direction
  std::map<std::string, Isometry3d> joint;      // joint name -> its frame, from the child's side
  std::map<std::string, Isometry3d> joint_other;  // the same from the parent's side, where the file says both
};

Isometry3d from_sdf(const ignition::math::Pose3d& p) {
  return pose_of({p.Pos().X(), p.Pos().Y(), p.Pos().Z()},
                 Eigen::Quaterniond(p.Rot().W(), p.Rot().X(), p.Rot().Y(), p.Rot().Z()));
}

// The SDF model as the simulator's own parser resolves it.
Placed read_sdf(const fs::path& file) {
  sdf::Root root;
  const sdf::Errors errors = root.Load(file.string());
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().Message());
  Placed out;
  const sdf::Model* model = root.Model();
  if (!model) return out;
  for (std::uint64_t i = 0; i < model->LinkCount(); ++i) {
    const sdf::Link* link = model->LinkByIndex(i);
    ignition::math::Pose3d pose;
    EXPECT_TRUE(link->SemanticPose().Resolve(pose, "__model__").empty());
    out.link[link->Name()] = from_sdf(pose);
    if (const sdf::Visual* visual = link->VisualByName(link->Name() + "_visual")) {
      EXPECT_TRUE(visual->SemanticPose().Resolve(pose, "__model__").empty());
      out.mesh[link->Name()] = from_sdf(pose);
    }
  }
  for (std::uint64_t i = 0; i < model->JointCount(); ++i) {
    const sdf::Joint* joint = model->JointByIndex(i);
    ignition::math::Pose3d pose;
    EXPECT_TRUE(joint->SemanticPose().Resolve(pose, "__model__").empty());
    out.joint[joint->Name()] = pose_of(from_sdf(pose).translation(), Eigen::Quaterniond::Identity());
    if (const sdf::JointAxis* axis = joint->Axis(0)) {
      ignition::math::Vector3d xyz;
      EXPECT_TRUE(axis->ResolveXyz(xyz, "__model__").empty());
      out.axis[joint->Name()] = Vector3d(xyz.X(), xyz.Y(), xyz.Z()).normalized();
    }
  }
  return out;
}

// The numbers of the first parenthesised group after `key = ` on the prim's lines.
std::vector<double> usd_numbers(const std::map<std::string, std::string>& prim, const std::string& key) {
  const auto it = prim.find(key);
  if (it == prim.end()) return {};
  std::vector<double> out;
  const std::string group = it->second.substr(0, it->second.find(')'));
  static const std::regex number(R"([-+0-9.eE]+)");
  for (auto m = std::sregex_iterator(group.begin(), group.end(), number); m != std::sregex_iterator(); ++m)
    out.push_back(std::stod(m->str()));
  return out;
}

// The stage by a small reader of its text: each body's transform (its
// translate and orient ops), its mesh's first point, and each joint's frame
// as both of its bodies hold it.
Placed read_usd(const std::string& text, const std::map<std::string, Vector3d>& first_vertex) {
  std::map<std::string, std::map<std::string, std::string>> body, joint;
  std::map<std::string, std::string>* at = nullptr;
  static const std::regex body_head(R"re(^    def Xform "(\w+)")re");
  static const std::regex joint_head(R"re(^        def Physics\w+ "(\w+)")re");
  static const std::regex attribute(R"re(^\s+(?:uniform )?[\w\[\]]+ ([\w:]+) = (.*)$)re");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, body_head)) at = &body[m[1]];
    else if (std::regex_search(line, m, joint_head)) at = &joint[m[1]];
    else if (line.starts_with("    def Scope")) at = nullptr;
    else if (at && std::regex_search(line, m, attribute)) at->emplace(m[1], m[2]);
  }
  const auto quat = [](const std::vector<double>& q) {
    return q.size() == 4 ? Eigen::Quaterniond(q[0], q[1], q[2], q[3]) : Eigen::Quaterniond::Identity();
  };
  const auto vec = [](const std::vector<double>& v) {
    return v.size() == 3 ? Vector3d(v[0], v[1], v[2]) : Vector3d::Zero();
  };
  Placed out;
  for (const auto& [name, prim] : body) {
    out.link[name] = pose_of(vec(usd_numbers(prim, "xformOp:translate")), quat(usd_numbers(prim, "xformOp:orient")));
    // The mesh's first point in the world, set against where the URDF puts
    // the same CAD vertex: a placement of the vertex alone, as a translation.
    const std::vector<double> point = usd_numbers(prim, "points");
    if (point.size() >= 3 && first_vertex.count(name)) {
      const Vector3d world = out.link[name] * Vector3d(point[0], point[1], point[2]);
      out.mesh[name] = pose_of(world - first_vertex.at(name), Eigen::Quaterniond::Identity());
    }
  }
  const auto body_of = [](const std::string& rel) {  // </World/name>
    return rel.substr(rel.rfind('/') + 1, rel.find('>') - rel.rfind('/') - 1);
  };
  for (const auto& [name, prim] : joint) {
    if (!prim.count("physics:body0")) continue;  // the anchor to the world
    const auto side = [&](const char* index) {
      return out.link.at(body_of(prim.at(std::string("physics:body") + index))) *
             pose_of(vec(usd_numbers(prim, std::string("physics:localPos") + index)),
                     quat(usd_numbers(prim, std::string("physics:localRot") + index)));
    };
    out.joint[name] = side("1");
    out.joint_other[name] = side("0");
    if (prim.count("physics:axis")) out.axis[name] = out.joint[name].linear() * Vector3d::UnitX();
  }
  return out;
}

TEST(TurnedJointFrames, EveryWriterPlacesLinksMeshesAndAxesAsTheUrdfDoes) {
  const testing::TempDir tmp;
  for (const auto& [label, child_turn] : testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    const fs::path dir = tmp.path() / label;
    const std::vector<JointPrediction> joints = testing::turned_chain_joints(child_turn);
    const std::vector<AssemblyPart> chain = testing::turned_chain_parts();
    auto parts = chain;
    const testing::WorldPoses urdf = testing::world_poses(
        assemble::build_robot("chain", parts, joints, dir / "meshes", {.static_base = false}).export_urdf());
    std::map<std::string, Vector3d> first_vertex;
    for (const auto& p : chain) first_vertex[p.mesh.name] = p.mesh.vertices.row(0).transpose();

    const fs::path sdf_file = dir / "chain.sdf";
    export_sdf("chain", chain, joints, dir / "sdf_meshes", sdf_file);
    const std::vector<std::pair<std::string, Placed>> files = {
        {"SDF", read_sdf(sdf_file)}, {"USD", read_usd(usd_stage_text(chain, joints), first_vertex)}};
    for (const auto& [format, placed] : files) {
      SCOPED_TRACE(format);
      for (const auto& p : chain) {
        const std::string& name = p.mesh.name;
        ASSERT_TRUE(placed.link.count(name) && placed.mesh.count(name)) << name;
        expect_same(placed.link.at(name), urdf.at.at(name), 1e-7, name);
        const Isometry3d mesh = urdf.at.at(name + "/visual0");
        if (format == "USD")
          expect_same(placed.mesh.at(name).translation(), mesh * first_vertex.at(name) - first_vertex.at(name), 1e-5,
                      name + " mesh");
        else
          expect_same(placed.mesh.at(name), mesh, 1e-7, name + " mesh");
      }
      for (const auto& [name, axis] : placed.axis) {
        ASSERT_TRUE(urdf.axis.count(name)) << name;
        expect_same(axis, urdf.axis.at(name), 1e-6, name + " axis");
      }
      EXPECT_EQ(placed.axis.size(), 3u);  // the upper arm, the elbow and the slide
      for (const auto& [name, frame] : placed.joint) {
        // A movable joint sits at its child's frame; the fixed cap's where
        // its origin is, off the cap's frame.
        if (name != "j_cap") expect_same(frame.translation(), urdf.at.at(name.substr(2)).translation(), 1e-5, name);
        if (placed.joint_other.count(name))
          expect_same(placed.joint_other.at(name), frame, 1e-5, name + " joint as the parent holds it");
      }
    }
  }
}

}  // namespace
}  // namespace kinemora::formats
