// The real-robot benchmark's bare assembly: the cross pieces of compound
// joints drawn with no mesh, the rest of the robot as it was.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_bare.hpp"
#include "benchmark/obj_boxes.hpp"

namespace kinemora::bench {
namespace {

using Eigen::Vector3d;
using testing::boxes;
using testing::kBoxFaces;

// A box as one OBJ object; its faces name their corners relative to the
// vertices so far (negative) when `relative`, else by number.
std::string box(const std::string& name, const Vector3d& low, const Vector3d& high, long long& first,
                bool relative = false) {
  std::ostringstream out;
  out << "o " << name << "\n";
  for (int c = 0; c < 8; ++c)
    out << "v " << ((c & 1) ? high : low).x() << " " << ((c & 2) ? high : low).y() << " "
        << ((c & 4) ? high : low).z() << "\n";
  out << "vn 0 0 1\n";
  for (const auto& f : kBoxFaces) {
    out << "f";
    for (int k : f) out << " " << (relative ? k - 8 : first + k) << "//" << (relative ? -1 : (first + 7) / 8);
    out << "\n";
  }
  first += 8;
  return out.str();
}

// The vertices each face of `text` names, as points, per object.
std::map<std::string, std::vector<Vector3d>> face_points(const std::string& text) {
  std::map<std::string, std::vector<Vector3d>> out;
  std::vector<Vector3d> v;
  std::istringstream in(text);
  std::string line, object;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0) object = line.substr(2);
    if (line.rfind("v ", 0) == 0) v.push_back(perturb_detail::vertex_of(line));
    if (line.rfind("f ", 0) == 0)
      for (long long i : perturb_detail::face_corners(line, static_cast<long long>(v.size())))
        out[object].push_back(v[i - 1]);
  }
  return out;
}

// A trunk with a hip of three crossing hinges through two small cross pieces
// (the second hinge's anchor 8 mm from the others) into a thigh, and a
// finger of two parallel hinges 20 mm apart on the thigh; a fork body carries
// two fingers.
struct Robot {
  std::vector<PoseJoint> joints;
  std::vector<std::pair<std::string, std::string>> fixed = {{"thigh", "thigh_cover"}, {"cross_a", "cross_a_frame"}};
  std::map<std::string, std::string> object_link = {
      {"trunk", "trunk"},     {"cross_a", "cross_a"}, {"cross_a_nut", "cross_a_frame"}, {"cross_b", "cross_b"},
      {"thigh", "thigh"},     {"cover", "thigh_cover"}, {"phalanx", "phalanx"},         {"tip", "tip"},
      {"fork", "fork"},       {"left", "left"},       {"right", "right"}};
};

Robot hip() {
  Robot r;
  const Vector3d hip(0, 0, 0), finger(0, 0, -0.3);
  r.joints = {{"yaw", "revolute", "trunk", "cross_a", Vector3d::UnitZ(), hip},
              {"roll", "revolute", "cross_a", "cross_b", Vector3d::UnitX(), Vector3d(0.008, 0, 0)},
              {"pitch", "revolute", "cross_b", "thigh", Vector3d::UnitY(), hip},
              {"flex1", "revolute", "thigh", "phalanx", Vector3d::UnitY(), finger},
              {"flex2", "revolute", "phalanx", "tip", Vector3d(0, 1, 0.1).normalized(), finger + Vector3d(0, 0, -0.02)},
              {"fork", "revolute", "trunk", "fork", Vector3d::UnitX(), Vector3d(0, 0.1, 0)},
              {"left", "revolute", "fork", "left", Vector3d::UnitZ(), Vector3d(0, 0.1, 0)},
              {"right", "revolute", "fork", "right", Vector3d::UnitZ(), Vector3d(0, 0.1, 0)}};
  return r;
}

TEST(AssemblyBare, OnlyCrossPiecesOfCrossingHingesWithinTheDistanceGoBare) {
  const Robot r = hip();
  const auto bare = bare_bodies(r.joints, r.fixed, r.object_link, 0.010);
  ASSERT_EQ(bare.size(), 2u);
  // The cross piece's body takes what is fixed to it along.
  EXPECT_EQ(bare[0].link, "cross_a");
  EXPECT_EQ(bare[0].objects, (std::vector<std::string>{"cross_a", "cross_a_nut"}));
  EXPECT_EQ(bare[0].in + "~" + bare[0].out, "yaw~roll");
  EXPECT_NEAR(bare[0].apart, 0.008, 1e-12);
  EXPECT_EQ(bare[1].link, "cross_b");
  EXPECT_EQ(bare_summary(bare),
            "cross_a (yaw~roll 8.0 mm: 2 objects) cross_b (roll~pitch 8.0 mm: 1 object)");
  // Anchors farther apart than asked keep their piece; a phalanx between
  // parallel hinges, a body carrying two joints and the limbs at the ends
  // stay whatever the distance.
  EXPECT_TRUE(bare_bodies(r.joints, r.fixed, r.object_link, 0.007).empty());
  const auto wide = bare_bodies(r.joints, r.fixed, r.object_link, 1.0);
  ASSERT_EQ(wide.size(), 2u);
  // A piece drawn with no mesh already is not named again.
  Robot drawn = hip();
  drawn.object_link.erase("cross_b");
  EXPECT_EQ(bare_bodies(drawn.joints, drawn.fixed, drawn.object_link, 0.010).size(), 1u);
  EXPECT_EQ(bare_summary({}), "none");
}

TEST(AssemblyBare, NoDistanceStillDrawsCoincidentCrossPiecesBare) {
  // Hinges through one point lie 0 mm apart: 0 is a road of its own, not no road.
  Perturbation p;
  EXPECT_FALSE(p.any());
  p.bare_mm = 0.0;
  EXPECT_TRUE(p.any());
  EXPECT_EQ(p.summary(), "bare 0 mm");
  Robot r = hip();
  r.joints[1].anchor = Vector3d::Zero();
  const auto bare = bare_bodies(r.joints, r.fixed, r.object_link, *p.bare_mm);
  EXPECT_EQ(bare.size(), 2u);
}

TEST(AssemblyBare, DroppedObjectsLeaveTheOthersFacesOnTheirOwnVertices) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative references" : "absolute references");
    long long first = 1;
    std::string text = "# exported\nmtllib parts.mtl\n";
    text += box("trunk", Vector3d(-0.1, -0.1, 0), Vector3d(0.1, 0.1, 0.3), first, relative);
    text += box("cross_a", Vector3d(-0.01, -0.01, -0.02), Vector3d(0.01, 0.01, 0), first, relative);
    text += "usemtl steel\n";
    text += box("thigh", Vector3d(-0.03, -0.03, -0.3), Vector3d(0.03, 0.03, -0.02), first, relative);
    text += box("cross_b", Vector3d(-0.02, -0.02, -0.03), Vector3d(0.02, 0.02, -0.01), first, relative);
    text += box("tip", Vector3d(-0.01, -0.01, -0.4), Vector3d(0.01, 0.01, -0.3), first, relative);

    const std::string out = drop_obj_objects(text, {"cross_a", "cross_b"});
    const auto before = boxes(text), after = boxes(out);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(after.count("cross_a") + after.count("cross_b"), 0u);
    const auto faces = face_points(out), old_faces = face_points(text);
    for (const char* name : {"trunk", "thigh", "tip"}) {
      EXPECT_TRUE(after.at(name).isApprox(before.at(name))) << name;
      EXPECT_EQ(faces.at(name), old_faces.at(name)) << name;
    }
    EXPECT_EQ(faces.count("cross_a"), 0u);
    // References come out by number, normals renumbered with the vertices
    // (the tip's is now the third); other lines stay.
    EXPECT_NE(out.find("# exported\nmtllib parts.mtl\n"), std::string::npos);
    EXPECT_NE(out.find("usemtl steel\no thigh\n"), std::string::npos);
    EXPECT_NE(out.find("//3\n"), std::string::npos);
    EXPECT_EQ(out.find("//4"), std::string::npos);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.rfind("f ", 0) != 0 || line.find('-') == std::string::npos) << line;
    EXPECT_EQ(drop_obj_objects(text, {}), text);
  }
}

}  // namespace
}  // namespace kinemora::bench
