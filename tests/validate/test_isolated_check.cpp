// The physics check and the MJCF export run in the child process: the same
// report as in this process, bit for bit, and a file the child cannot take
// ends as a report or an error naming the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "kinemora/fs.hpp"
#include "kinemora/validate/engine_guard.hpp"
#include "kinemora/validate/isolated_check.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "kinemora/validate/simulate.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::validate {
namespace {

using namespace simfixture;
using ::testing::HasSubstr;

// Comparing bits lets a NaN equal the same NaN and tells 0.0 from -0.0, neither of which == does.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The ASSERT lines guard what follows them: equal sizes before results[i] is read, and equal
// presence of limits before they are dereferenced. A failed ASSERT leaves this function only, so
// the calling test goes on with its next case.
void expect_same(const SimReport& got, const SimReport& want) {
  EXPECT_EQ(got.available, want.available);
  EXPECT_EQ(got.engine, want.engine);
  EXPECT_EQ(got.error, want.error);
  ASSERT_EQ(got.results.size(), want.results.size());
  for (std::size_t i = 0; i < want.results.size(); ++i) {
    const SimJointResult& g = got.results[i];
    const SimJointResult& w = want.results[i];
    EXPECT_EQ(g.joint_name, w.joint_name);
    EXPECT_EQ(g.child, w.child);
    EXPECT_EQ(g.kind, w.kind);
    EXPECT_EQ(g.passed, w.passed);
    EXPECT_EQ(g.reason, w.reason);
    EXPECT_EQ(bits(g.motion), bits(w.motion)) << w.child;
    ASSERT_EQ(g.suggested_limits.has_value(), w.suggested_limits.has_value()) << w.child;
    if (w.suggested_limits) {
      EXPECT_EQ(bits(g.suggested_limits->first), bits(w.suggested_limits->first));
      EXPECT_EQ(bits(g.suggested_limits->second), bits(w.suggested_limits->second));
    }
    EXPECT_EQ(g.limits_bounded, w.limits_bounded);
  }
}

TEST(IsolatedCheck, ScreenInTheChildMatchesTheScreenHere) {
  TempFolder dir;
  const std::string arm = link("arm", box("0.02 0.02 0.38", "0 0 0.21"));
  struct Case {
    std::string name;
    std::string urdf;
    SimulateOptions options;
  };
  // The set holds names of child links, not of joints: "arm" is the link that j_arm moves.
  SimulateOptions sweep;
  sweep.estimate_limits_for = std::set<std::string>{"arm"};
  sweep.samples = 5;
  // The cases cover a screen with a limit sweep next to a fixed obstacle, a NaN in the joint's
  // numbers, and a joint whose child link is not defined. No verdict is written down, since the
  // run in this process supplies the expected report.
  const std::vector<Case> cases = {
      {"stop", robot({base_link(), link("stop", box("0.095 0.04 0.1", "0.0525 0 0.35")), arm,
                      joint("j_stop", "fixed", "base", "stop"), joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")}),
       sweep},
      {"nan", robot({base_link(), arm, joint("j_arm", "revolute", "base", "arm", "0 0 nan", "-1 1")}), {}},
      {"unknown link", robot({base_link(), joint("j_x", "revolute", "base", "ghost", "0 0 0", "-1 1")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name + ".urdf", c.urdf);
    expect_same(simulate_urdf_isolated(path, c.options), simulate_urdf(path, c.options));
  }
}

TEST(IsolatedCheck, AFileTheChildCannotReadIsAnUnavailableReport) {
  TempFolder dir;
  // No exception is expected here: the failure comes back in the report, with the engine still
  // named. The export below differs and throws.
  const SimReport missing = simulate_urdf_isolated(dir.path() / "absent.urdf");
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.engine, "mujoco");
  EXPECT_THAT(missing.error, HasSubstr("absent.urdf"));
}

TEST(IsolatedCheck, MjcfExportInTheChildWritesTheFileOrRaisesTheReason) {
  TempFolder dir;
  const auto urdf = dir.write("arm.urdf", robot({base_link(), link("arm", box("0.02 0.02 0.2", "0 0 0.12")),
                                                 joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")}));
  const auto written = export_mjcf_isolated(urdf, dir.path() / "arm.mjcf.xml");
  EXPECT_EQ(written, dir.path() / "arm.mjcf.xml");
  EXPECT_THAT(read_text_file(written), HasSubstr("<mujoco"));
  const auto bad = dir.write("bad.urdf", robot({base_link(), joint("j_x", "revolute", "base", "ghost", "0 0 0", "-1 1")}));
  // The joint names a link that the file does not define. Besides the exception, the test requires
  // that no output file is left at the target path.
  EXPECT_THROW(export_mjcf_isolated(bad, dir.path() / "bad.mjcf.xml"), SimEngineError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.mjcf.xml"));
  // A mesh in another folder is read only when the caller names that folder.
  TempFolder meshes;
  // The mesh lies in a second temporary folder, so it is not below the folder of the URDF that
  // names it by its full path.
  const auto stl = meshes.write("arm.stl", binary_stl_box(0.02f, 0.02f, 0.2f, 0.12f));
  const auto elsewhere = dir.write("mesh.urdf", robot({base_link(), link("arm", mesh(stl.string())),
                                                      joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")}));
  EXPECT_THROW(export_mjcf_isolated(elsewhere, dir.path() / "mesh.mjcf.xml"), SimEngineError);
  // Same URDF and same target as the refused call above; the added folder list is the one
  // difference, so it alone decides whether the mesh may be read.
  const auto read = export_mjcf_isolated(elsewhere, dir.path() / "mesh.mjcf.xml", {meshes.path()});
  EXPECT_THAT(read_text_file(read), HasSubstr(stl.filename().string()));
}

}  // namespace
}  // namespace kinemora::validate
