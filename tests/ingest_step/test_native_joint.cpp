// A STEP file's declared pair reaching joint inference as a native mate.
#include <cmath>

#include <gtest/gtest.h>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/ingest/step/step_kinematics.hpp"
#include "kinemora/ingest/step/step_mates.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/joints/infer.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kinemora;
namespace fx = kinemora::testing::step;

// Joints of a STEP file composed as the conversion does it: kernel pairs
// first, the exchange text when those are empty.
std::vector<JointPrediction> joints_of(const std::filesystem::path& path) {
  std::vector<AssemblyPart> parts = ingest::load_step_assembly(path);
  std::vector<joints::NativeMate> mates = ingest::step::scan_step_kinematics(path);
  if (mates.empty()) mates = ingest::step::scan_step_mates(path);
  const auto meshes = joints::part_meshes(parts);
  const auto tree = features::build_contact_tree(parts, meshes, {.return_loops = true});
  joints::JointInferenceServices services;
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  return joints::infer_joints_from_tree(parts, meshes, tree, mates, nullptr, {}, services);
}

TEST(NativeMateJoint, ADeclaredRevolutePairGivesItsJointInMillimetreAndInchFiles) {
  kinemora::testing::TempDir dir;
  for (const auto& [unit, per_mm] : {std::pair<std::string, double>{"MM", 1.0}, {"INCH", 1.0 / 25.4}}) {
    fx::Doc d;
    const TDF_Label top = d.assembly("hinge");
    d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 60, 60, 20), fx::cylinder(30, 30, -1, 5.2, 22)), "base"));
    d.place(top, d.part(fx::cylinder(30, 30, -5, 5.2, 40), "shaft"));
    const auto path = dir / ("hinge_" + unit + ".step");
    d.write_step(path, unit);
    // Declared about the x axis on purpose: the joint must follow the file,
    // not the bore.
    fx::append_entities(path, fx::pair_entities("REVOLUTE_PAIR", fx::coordinates({30, 30, 10}, per_mm), "1.,0.,0.", 900000));

    const auto joints = joints_of(path);
    ASSERT_EQ(joints.size(), 1u) << unit;
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.source, "step:ap242-revolute_pair") << unit;
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_NEAR(j.origin_xyz[0], 0.03, 1e-9) << unit;
    EXPECT_NEAR(j.origin_xyz[1], 0.03, 1e-9);
    EXPECT_NEAR(j.origin_xyz[2], 0.01, 1e-9);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs((*j.axis)[0]), 1.0, 1e-9);
  }
}

}  // namespace
