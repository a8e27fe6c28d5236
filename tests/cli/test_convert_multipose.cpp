// convert-multipose end to end: generated pose pairs on disk (an OBJ scene
// with a hinge turned 30 degrees and a slider moved 20 mm; a two-body STL)
// convert to a URDF whose measured axes, hinge line and travel are the true
// ones, that check_urdf accepts and MuJoCo loads; a part that deformed
// between the poses gives the placeholder, never a confident joint.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include "cli_run.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using Eigen::Affine3d;
using Eigen::Matrix3d;
using Eigen::Vector3d;

struct Body {
  std::string name;
  Vector3d lo, hi;
  Affine3d motion = Affine3d::Identity();  // applied in pose B
};

// The eight corners of a box, moved, in a fixed order, and its twelve
// outward triangles (1-based offsets added by the writers).
std::vector<Vector3d> corners(const Body& b, bool moved) {
  std::vector<Vector3d> out;
  for (int i = 0; i < 8; ++i) {
    const Vector3d c((i & 1) ? b.hi.x() : b.lo.x(), (i & 2) ? b.hi.y() : b.lo.y(), (i & 4) ? b.hi.z() : b.lo.z());
    out.push_back(moved ? Vector3d(b.motion * c) : c);
  }
  return out;
}
constexpr int kTris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};

void write_obj(const fs::path& path, const std::vector<Body>& bodies, bool moved, double scale = 1.0) {
  std::ostringstream s;
  s.precision(17);
  int base = 1;
  for (const auto& b : bodies) {
    s << "o " << b.name << "\n";
    for (const auto& p : corners(b, moved)) {
      const Vector3d c = p * scale;
      s << "v " << c.x() << " " << c.y() << " " << c.z() << "\n";
    }
    for (const auto& t : kTris) s << "f " << base + t[0] << " " << base + t[1] << " " << base + t[2] << "\n";
    base += 8;
  }
  write_text_atomic(path, s.str());
}

void write_stl(const fs::path& path, const std::vector<Body>& bodies, bool moved) {
  std::ostringstream s;
  s.precision(17);
  s << "solid poses\n";
  for (const auto& b : bodies) {
    const auto c = corners(b, moved);
    for (const auto& t : kTris) {
      s << " facet normal 0 0 0\n  outer loop\n";
      for (int k : t) s << "   vertex " << c[k].x() << " " << c[k].y() << " " << c[k].z() << "\n";
      s << "  endloop\n endfacet\n";
    }
  }
  s << "endsolid poses\n";
  write_text_atomic(path, s.str());
}

Affine3d turn_about(double deg, const Vector3d& axis, const Vector3d& through) {
  return Eigen::Translation3d(through) * Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, axis.normalized()) *
         Eigen::Translation3d(-through);
}

// A base plate, an arm standing on it hinged about the line through
// (0.075, *, 0.05) along +y, and a slider resting on it that slides along +x.
std::vector<Body> rig(bool with_slider) {
  std::vector<Body> b = {
      {"base", {0, 0, 0}, {0.4, 0.3, 0.05}},
      {"arm", {0.05, 0.1, 0.05}, {0.1, 0.15, 0.35}, turn_about(30, Vector3d::UnitY(), {0.075, 0.125, 0.05})},
  };
  if (with_slider)
    b.push_back({"slider", {0.25, 0.1, 0.05}, {0.35, 0.2, 0.1}, Affine3d(Eigen::Translation3d(0.02, 0, 0))});
  return b;
}

// World placement of every link of a URDF (joint origins chained from the root).
std::map<std::string, Affine3d> link_frames(const engine::Robot& robot) {
  std::map<std::string, const engine::Joint*> by_child;
  for (const auto& j : robot.joints) by_child[j.child] = &j;
  std::map<std::string, Affine3d> out;
  std::function<Affine3d(const std::string&)> frame = [&](const std::string& link) -> Affine3d {
    if (auto it = out.find(link); it != out.end()) return it->second;
    Affine3d f = Affine3d::Identity();
    if (auto j = by_child.find(link); j != by_child.end()) {
      const auto& o = j->second->origin;
      const Matrix3d r = (Eigen::AngleAxisd(o.rpy[2], Vector3d::UnitZ()) *
                          Eigen::AngleAxisd(o.rpy[1], Vector3d::UnitY()) *
                          Eigen::AngleAxisd(o.rpy[0], Vector3d::UnitX()))
                             .matrix();
      Affine3d local = Affine3d::Identity();
      local.linear() = r;
      local.translation() = Vector3d(o.xyz[0], o.xyz[1], o.xyz[2]);
      f = frame(j->second->parent) * local;
    }
    return out[link] = f;
  };
  for (const auto& l : robot.links) frame(l.name);
  return out;
}

struct WorldJoint {
  engine::JointType type;
  Vector3d axis;    // world frame
  Vector3d origin;  // world frame
  double upper = 0.0;
};

// The non-fixed joints of a URDF keyed by the name of the moving part the
// joint connects (the one of its two links that is not "base").
std::map<std::string, WorldJoint> moving_joints(const fs::path& urdf) {
  const engine::Robot robot = engine::read_urdf(urdf);
  const auto frames = link_frames(robot);
  std::map<std::string, WorldJoint> out;
  for (const auto& j : robot.joints) {
    if (j.type == engine::JointType::FIXED || !j.axis) continue;
    const Affine3d f = frames.at(j.child);
    const Vector3d a = f.linear() * Vector3d((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const std::string key = j.child.find("base") == std::string::npos ? j.child : j.parent;
    out[key] = {j.type, a.normalized(), f.translation(), j.limits && j.limits->upper ? *j.limits->upper : 0.0};
  }
  return out;
}

double degrees_between_lines(const Vector3d& a, const Vector3d& b) {
  return std::acos(std::min(1.0, std::abs(a.normalized().dot(b.normalized())))) * 180.0 / std::numbers::pi;
}

// The turn the conversion reported ("matrix [[...]]" after "rotation:"),
// identity when it turned nothing.
Matrix3d reported_turn(const std::string& out) {
  Matrix3d q = Matrix3d::Identity();
  const auto at = out.find("matrix [[");
  if (at == std::string::npos) return q;
  std::string numbers = out.substr(at + 7, out.find('\n', at) - at - 7);
  for (char& ch : numbers)
    if (ch == '[' || ch == ']' || ch == ',') ch = ' ';
  std::istringstream in(numbers);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) in >> q(r, c);
  return q;
}

// Where a rest-pose point lands in the written description: turned by q,
// then shifted as grounding does (box centred on x = y = 0, lowest point on
// z = 0).
Affine3d written_frame(const std::vector<Body>& bodies, const Matrix3d& q) {
  Vector3d lo = Vector3d::Constant(1e9), hi = Vector3d::Constant(-1e9);
  for (const auto& b : bodies)
    for (const auto& c : corners(b, false)) {
      lo = lo.cwiseMin(q * c);
      hi = hi.cwiseMax(q * c);
    }
  Affine3d f = Affine3d::Identity();
  f.linear() = q;
  f.translation() = Vector3d(-(lo.x() + hi.x()) / 2, -(lo.y() + hi.y()) / 2, -lo.z());
  return f;
}

double distance_to_line(const Vector3d& p, const Vector3d& through, const Vector3d& dir) {
  const Vector3d u = dir.normalized();
  const Vector3d d = p - through;
  return (d - d.dot(u) * u).norm();
}

bool check_urdf_accepts(const fs::path& urdf) {
  const std::string command = "check_urdf '" + urdf.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string mujoco_error(const fs::path& urdf) {
  const fs::path copy = urdf.parent_path() / "mujoco_check.urdf";
  write_text_atomic(copy, kinemora::testing::with_full_mujoco_compiler(read_text_file(urdf)));
  char error[1000] = "";
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  if (!model) return error[0] ? error : "not loaded";
  const int revolute_or_slide = model->njnt;
  mj_deleteModel(model);
  return revolute_or_slide > 0 ? "" : "no joints in the compiled model";
}

TEST(ConvertMultipose, MeasuredJointsReachTheUrdfAndItsConsumers) {
  struct Case {
    const char* suffix;
    bool with_slider;
  };
  for (const Case c : {Case{".obj", true}, Case{".stl", false}}) {
    SCOPED_TRACE(c.suffix);
    kinemora::testing::TempDir dir;
    const auto bodies = rig(c.with_slider);
    const fs::path a = dir / (std::string("rest") + c.suffix);
    const fs::path b = dir / (std::string("turned") + c.suffix);
    for (const bool moved : {false, true}) {
      const fs::path& to = moved ? b : a;
      if (c.with_slider)
        write_obj(to, bodies, moved);
      else
        write_stl(to, bodies, moved);
    }
    const fs::path out = dir / "out";
    const auto run = testing::run_main({"convert-multipose", a.string(), b.string(), "-o", out.string(), "--no-zip",
                                        "--no-log", "--no-collision", "-n", "rig"});
    ASSERT_EQ(run.code, 0) << run.err;
    const fs::path urdf = out / "rig.urdf";
    ASSERT_TRUE(fs::exists(urdf)) << run.out;

    const Affine3d written = written_frame(bodies, reported_turn(run.out));
    const auto joints = moving_joints(urdf);
    ASSERT_EQ(joints.size(), c.with_slider ? 2u : 1u) << read_text_file(urdf);
    const auto hinge = std::find_if(joints.begin(), joints.end(), [](const auto& kv) {
      return kv.second.type == engine::JointType::REVOLUTE;
    });
    ASSERT_NE(hinge, joints.end());
    const Vector3d hinge_dir = written.linear() * Vector3d::UnitY();
    EXPECT_LT(degrees_between_lines(hinge->second.axis, hinge_dir), 1.0);
    EXPECT_NEAR(hinge->second.upper, std::numbers::pi / 6, 1e-3);
    // The origin lies on the true hinge line.
    EXPECT_LT(distance_to_line(hinge->second.origin, written * Vector3d(0.075, 0.125, 0.05), hinge_dir), 1e-4);
    if (c.with_slider) {
      const auto slide = std::find_if(joints.begin(), joints.end(), [](const auto& kv) {
        return kv.second.type == engine::JointType::PRISMATIC;
      });
      ASSERT_NE(slide, joints.end());
      EXPECT_LT(degrees_between_lines(slide->second.axis, written.linear() * Vector3d::UnitX()), 1.0);
      EXPECT_NEAR(slide->second.upper, 0.02, 1e-4);
    }
    EXPECT_EQ(run.err.find("Two-pose joint measurement"), std::string::npos) << run.err;
    EXPECT_TRUE(check_urdf_accepts(urdf)) << read_text_file(urdf);  // CU
    EXPECT_EQ(mujoco_error(urdf), "");                               // MJ
  }
}

TEST(ConvertMultipose, DeformedPartGivesPlaceholder) {
  kinemora::testing::TempDir dir;
  auto bodies = rig(true);
  // The slider is stretched 30 % along x in pose B: no rigid motion fits it.
  bodies[2].motion = Eigen::Translation3d(0.25, 0, 0) * Eigen::Scaling(1.3, 1.0, 1.0) * Eigen::Translation3d(-0.25, 0, 0);
  write_obj(dir / "a.obj", bodies, false);
  write_obj(dir / "b.obj", bodies, true);
  pipeline::PipelineOptions o;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  o.record.write_review = false;
  o.collision.collision = false;
  const pipeline::ConversionResult r = pipeline::convert_multipose(dir / "a.obj", dir / "b.obj", dir / "out", o);
  bool saw_slider = false;
  for (const auto& j : r.joints) {
    if (j.child != "slider" && j.parent != "slider") continue;
    saw_slider = true;
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_DOUBLE_EQ(j.confidence, 0.5);
    EXPECT_EQ(j.source, "multipose:no-correspondence");
  }
  EXPECT_TRUE(saw_slider);
  // The hinge is still measured.
  bool saw_hinge = false;
  for (const auto& j : r.joints) saw_hinge = saw_hinge || j.source == "multipose:revolute";
  EXPECT_TRUE(saw_hinge);
}

// Scaled by 8.4, the rest pose's diagonal (5.1 file units) reads as inches
// while the turned pose's (4.9) would pass as metres: both poses must take
// the rest pose's unit, or no part registers.
TEST(ConvertMultipose, BothPosesTakeTheRestPoseUnit) {
  kinemora::testing::TempDir dir;
  const auto bodies = rig(true);
  write_obj(dir / "a.obj", bodies, false, 8.4);
  write_obj(dir / "b.obj", bodies, true, 8.4);
  pipeline::PipelineOptions o;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  o.record.write_review = false;
  o.collision.collision = false;
  const pipeline::ConversionResult r = pipeline::convert_multipose(dir / "a.obj", dir / "b.obj", dir / "out", o);
  int measured = 0;
  for (const auto& j : r.joints) {
    if (j.source == "multipose:revolute") {
      ++measured;
      EXPECT_NEAR(j.limits->second, std::numbers::pi / 6, 1e-4);
    }
    if (j.source == "multipose:prismatic") {
      ++measured;
      EXPECT_NEAR(j.limits->second, 0.02 * 8.4 * 0.0254, 1e-5);
    }
  }
  EXPECT_EQ(measured, 2);
}

}  // namespace
}  // namespace kinemora::cli
