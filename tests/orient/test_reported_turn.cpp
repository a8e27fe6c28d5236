// Every turn the orientation applies is the one reported, and on assemblies
// authored along the world axes it maps world axes onto world axes, whatever
// the pose they were exported in.
#include <cmath>
#include <numbers>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/orient/orient.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/orient/snap.hpp"
#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::box;
using testing::disc;
using testing::joint;
using Rot = Eigen::AngleAxisd;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// A guide rail lying along X with its carriage: elongated along X, rigid.
Assembly rail() {
  return {{box("rail", Vec3(0.6, 0.04, 0.02), Vec3(0, 0, 0.01)), box("carriage", Vec3(0.08, 0.06, 0.03), Vec3(0, 0, 0.035))},
          {joint("rail", "carriage", JointKind::FIXED)}};
}

// A servo with a densely faceted horn and an arm reaching out along X: the
// horn's many vertices pull the vertex long axis 3 degrees off X.
Assembly servo_arm() {
  return {{box("servo", Vec3(0.04, 0.02, 0.04), Vec3(0, 0, 0.02)), disc("horn", 0.012, 0.004, Vec3::UnitZ(), Vec3(0.01, 0, 0.042)),
           box("arm", Vec3(0.16, 0.016, 0.006), Vec3(0.08, 0, 0.047))},
          {joint("servo", "horn", JointKind::FIXED), joint("horn", "arm", JointKind::FIXED)}};
}

// An L-shaped two-link arm: upright on a base, boom along X.
Assembly two_link() {
  return {{box("base", Vec3(0.12, 0.12, 0.02), Vec3(0, 0, 0.01)), box("upright", Vec3(0.04, 0.04, 0.3), Vec3(0, 0, 0.17)),
           box("boom", Vec3(0.5, 0.04, 0.04), Vec3(0.23, 0, 0.34))},
          {joint("base", "upright", JointKind::FIXED), joint("upright", "boom", JointKind::FIXED)}};
}

// Base, column turning about its axis, arm across: the joint tree says up.
// The hinge axis is measured 6 degrees off the column, as a fit on a faceted
// mesh may give it.
Assembly column_arm() {
  const Vec3 measured = Rot(rad(6), Vec3::UnitY()) * Vec3::UnitZ();
  return {{box("base", Vec3(0.2, 0.2, 0.03), Vec3(0, 0, 0.015)), disc("column", 0.03, 0.37, Vec3::UnitZ(), Vec3(0, 0, 0.215)),
           box("arm", Vec3(0.33, 0.06, 0.04), Vec3(0.135, 0, 0.42))},
          {joint("base", "column", JointKind::REVOLUTE, Triple{measured[0], measured[1], measured[2]}, {0, 0, 0.03}),
           joint("column", "arm", JointKind::FIXED)}};
}

void turn(Assembly& a, const Eigen::Matrix3d& r) { testing::turn(a.parts, a.joints, r); }

Eigen::Matrix3d matrix_of(const Json& report) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m(i, k) = report.at("matrix").at(i).at(k).get<double>();
  return m;
}

TEST(ReportedTurn, AxisAlignedOnAuthoredAssembliesAndEqualToTheTurnApplied) {
  struct Pose {
    const char* name;
    Eigen::Matrix3d export_turn;  // authored (Z-up) frame -> the frame the file is in
    bool authored_axes;           // the export keeps faces on the world axes
  };
  const std::vector<Pose> poses = {
      {"Z-up", Eigen::Matrix3d::Identity(), true},
      {"Y-up", Eigen::Matrix3d(Rot(rad(-90), Vec3::UnitX())), true},
      {"X-up", Eigen::Matrix3d(Rot(rad(90), Vec3::UnitY())), true},
      {"upside down", Eigen::Matrix3d(Rot(rad(180), Vec3::UnitY())), true},
      {"tilted", Eigen::Matrix3d(Rot(rad(25), Vec3(1, 2, 3).normalized())), false},
  };
  const std::vector<std::pair<const char*, Assembly (*)()>> assemblies = {
      {"rail", rail}, {"servo arm", servo_arm}, {"two-link arm", two_link}, {"column arm", column_arm}};

  for (const auto& [asm_name, make] : assemblies) {
    for (const auto& pose : poses) {
      const std::string label = std::string(asm_name) + " / " + pose.name;
      Assembly a = make();
      turn(a, pose.export_turn);
      EXPECT_EQ(faces_axis_aligned(a.parts), pose.authored_axes) << label;
      const Assembly before = a;

      const auto r = orient_assembly(a.parts, a.joints);
      if (!r) {
        // No turn: nothing moved.
        EXPECT_EQ(a.parts[0].mesh.vertices, before.parts[0].mesh.vertices) << label;
        continue;
      }
      const Json report = rotation_report(*r);

      // The reported matrix is the turn the vertices went through.
      EXPECT_TRUE(matrix_of(report).isApprox(*r, 0.0)) << label;
      for (std::size_t p = 0; p < a.parts.size(); ++p) {
        const Vertices expected = before.parts[p].mesh.vertices * matrix_of(report).transpose();
        EXPECT_TRUE(a.parts[p].mesh.vertices.isApprox(expected, 1e-12)) << label;
      }
      // The named input direction is the one that now points up.
      const Vec3 from = r->transpose() * Vec3::UnitZ();
      EXPECT_TRUE((*r * from).isApprox(Vec3::UnitZ(), 1e-12)) << label;

      const bool aligned = report.at("axis_aligned").get<bool>();
      const std::string summary = report.at("summary").get<std::string>();
      if (pose.authored_axes) {
        EXPECT_TRUE(aligned) << label << ": " << summary;
        EXPECT_TRUE(is_world_axis(from)) << label;
        EXPECT_EQ(summary, report.at("up_from").get<std::string>() + " became +Z") << label;
        // Every authored world axis lands on a world axis.
        const Eigen::Matrix3d overall = *r * pose.export_turn;
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(overall(i, k), std::round(overall(i, k)), 1e-9) << label;
      } else {
        EXPECT_FALSE(aligned) << label;
        EXPECT_NE(summary.find("not axis-aligned"), std::string::npos) << label << ": " << summary;
      }
    }
  }
}

TEST(ReportedTurn, StandingAssembliesComeBackToTheirAuthoredUp) {
  // The column stands on its base: exported Y-up, it returns to Z-up, the
  // measured 6-degree error of its hinge axis not with it. Authored hanging
  // from its base, it is kept as authored.
  {
    Assembly hung = column_arm();
    turn(hung, Eigen::Matrix3d(Rot(rad(180), Vec3::UnitY())));
    EXPECT_FALSE(orient_assembly(hung.parts, hung.joints).has_value());
  }
  for (const Eigen::Matrix3d& export_turn : {Eigen::Matrix3d(Rot(rad(-90), Vec3::UnitX()))}) {
    Assembly a = column_arm();
    turn(a, export_turn);
    const auto r = orient_assembly(a.parts, a.joints);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(((*r * export_turn) * Vec3::UnitZ()).isApprox(Vec3::UnitZ(), 1e-12));
  }
  Assembly standing = column_arm();
  EXPECT_FALSE(orient_assembly(standing.parts, standing.joints).has_value());
}

TEST(ReportedTurn, ReportTexts) {
  const Json y_up = rotation_report(rotation_to_z(Vec3::UnitY()));
  EXPECT_EQ(y_up.at("up_from"), "+Y");
  EXPECT_EQ(y_up.at("summary"), "+Y became +Z");
  EXPECT_EQ(y_up.at("axis_aligned"), true);
  EXPECT_EQ(rotation_report(rotation_to_z(-Vec3::UnitZ())).at("summary"), "-Z became +Z");
  const Json slanted = rotation_report(rotation_to_z(Vec3(0.6, 0, 0.8)));
  EXPECT_EQ(slanted.at("up_from"), "(0.6, 0, 0.8)");
  EXPECT_EQ(slanted.at("axis_aligned"), false);
  EXPECT_EQ(slanted.at("summary"), "input direction (0.6, 0, 0.8) became +Z (a turn by 36.9 degrees that is not axis-aligned)");
}

}  // namespace
}  // namespace kinemora::orient
