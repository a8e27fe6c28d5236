// A generated STEP assembly converted end to end.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kinemora/errors.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/validate/simulate.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kinemora;
namespace fx = kinemora::testing::step;

// Follows one fact through the whole pipeline: the shaft standing in the base's bore has to come
// out as the only moving joint.
TEST(ConvertStep, AHingeAssemblyBecomesAUrdfWithItsRevoluteJointOnTheBoreAxis) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("hinge");
  const TDF_Label rotor = d.assembly("rotor");
  const TDF_Label bolt = d.part(fx::cylinder(0, 0, 0, 1.5, 8), "bolt");
  // The cutting cylinder starts at z = -1 and is 22 long, so it passes through both faces of the
  // 20 mm block. Its radius of 5.2 leaves 0.2 mm around the 5 mm shaft.
  d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 60, 60, 20), fx::cylinder(30, 30, -1, 5.2, 22)), "base"));
  d.place(rotor, d.part(fx::cylinder(0, 0, 0, 5, 40), "shaft"));
  d.place(rotor, d.part(fx::box(-6, -6, 0, 80, 12, 6), "arm"), fx::shift(0, 0, 40));
  // Moved down by 5, the 40 mm shaft spans z = -5 to 35 and passes right through the base. The
  // arm, at 40 inside the rotor, starts at 35, where the shaft ends.
  d.place(top, rotor, fx::shift(30, 30, -5));
  // At z = 20 both bolts stand on the base's top face.
  d.place(top, bolt, fx::shift(5, 5, 20));
  d.place(top, bolt, fx::shift(55, 5, 20));
  d.write_step(dir / "hinge.step");

  pipeline::PipelineOptions options;
  options.orient.orient_up = false;  // keep the file's frame so the bore axis stays +z
  const pipeline::ConversionResult result = pipeline::convert(dir / "hinge.step", dir / "out", options);
  ASSERT_TRUE(std::filesystem::exists(result.urdf_path));
  // The bolts are absorbed into the base and the arm, fixed on the shaft,
  // joins the shaft's link: two links, one joint.
  EXPECT_EQ(result.joints.size(), 1u);
  for (const char* part : {"base", "shaft"})
    EXPECT_TRUE(std::any_of(result.joints.begin(), result.joints.end(),
                            [&](const JointPrediction& j) { return j.parent == part || j.child == part; }))
        << part;

  const JointPrediction* hinge = nullptr;
  for (const auto& j : result.joints)
    if (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) {
      // Checked before the pointer is set, so a second moving joint ends the test instead of
      // replacing the first.
      ASSERT_EQ(hinge, nullptr) << "more than one moving joint";
      hinge = &j;
    }
  ASSERT_NE(hinge, nullptr);
  // Either link may be the parent. The sign of the axis is left open too, hence the abs below.
  EXPECT_TRUE((hinge->parent == "base" && hinge->child == "shaft") ||
              (hinge->parent == "shaft" && hinge->child == "base"))
      << hinge->parent << " -> " << hinge->child;
  ASSERT_TRUE(hinge->axis);
  EXPECT_NEAR(std::abs((*hinge->axis)[2]), 1.0, 1e-6);

  // The written URDF loads in MuJoCo.
  ASSERT_TRUE(validate::simulate_available());
  const auto report = validate::simulate_urdf(result.urdf_path);
  EXPECT_TRUE(report.available) << report.error;
}

TEST(ConvertStep, UnreadableStepFilesFailAsIngestFailures) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  d.part(fx::box(0, 0, 0, 10, 10, 10), "cube");
  d.write_step(dir / "whole.step");
  std::ifstream in(dir / "whole.step", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& path : {dir.write("cut.step", text.substr(0, text.size() / 2)),
                           dir.write("notes.stp", "shopping list: bolts, nuts\n")}) {
    try {
      pipeline::convert(path, dir / "out");
      ADD_FAILURE() << "no error for " << path;
    } catch (const IngestFailedError& e) {
      // Only IngestFailedError is caught; another exception type would leave the body and fail the
      // test.
      const std::string message = e.what();
      // rfind from position 0 can match only at the start, which makes this a prefix check. The
      // message names the file but must not show its directory.
      EXPECT_EQ(message.rfind("Could not read '" + path.filename().string() + "': ", 0), 0u) << message;
      EXPECT_EQ(message.find(dir.path().string()), std::string::npos) << message;
    }
  }
}

}  // namespace
