/*
 * Checks validate_robot by damaging a sound robot in one way at a time. The robot is the two-link
 * arm with a third link added, and the first test shows that it gives neither errors nor warnings,
 * so a finding in the table can be put down to the damage. Each row names the title, the severity
 * and a part of the message it expects, and the loop searches the result for an issue that fits.
 */
#include "kinemora/engine/validate.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "two_link.hpp"

namespace kinemora::engine {
namespace {

// base -> upper (revolute) -> tip (fixed).
Robot three_links() {
  auto b = testing::two_link_arm();
  // The damage functions below address parts by index: links 0 to 2 are base, upper and tip, and
  // joints 0 and 1 are j_upper and j_tip, the latter named by default. The mass is needed because
  // a link without an inertial draws a warning.
  b.link("tip", {.parent = "upper"})
      .mass(0.1, {.inertia = InertiaTensor(1e-4, 1e-4, 1e-4)})
      .fixed({.xyz = {0, 0, 0.4}})
      .commit();
  return b.build();
}

Joint fixed_joint(std::string name, std::string parent, std::string child) {
  // The type is not set and keeps the default of Joint. Joints made here are pushed straight into
  // a finished Robot, which is how a loop or a second parent gets past the builder.
  Joint j;
  j.name = std::move(name);
  j.parent = std::move(parent);
  j.child = std::move(child);
  return j;
}

std::vector<std::string> titles(const std::vector<ValidationIssue>& issues) {
  // Serves the failure output only, so that a failed check shows what was found instead.
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.title);
  return out;
}

TEST(ValidateRobot, SoundModelHasNoFindings) {
  const auto result = validate_robot(three_links());
  EXPECT_TRUE(result.is_valid());
  EXPECT_TRUE(result.errors.empty()) << ::testing::PrintToString(titles(result.errors));
  EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(titles(result.warnings));
}

TEST(ValidateRobot, ReportsEachFinding) {
  struct Case {
    const char* title;
    Severity severity;
    std::function<void(Robot&)> damage;
    const char* message_part;
  };
  // Positions in messages count from one: a link appended to the three is number 4, and joints[1]
  // is number 2. Removing the last joint leaves tip without a parent, hence two roots, base and
  // tip. Setting the parent of j_tip to tip makes the shortest cycle, a link joined to itself.
  const Case cases[] = {
      {"Missing link name", Severity::ERROR, [](Robot& r) { r.links.push_back(Link{}); }, "link number 4"},
      {"Duplicate link name", Severity::ERROR, [](Robot& r) { r.links.push_back(r.links[1]); }, "'upper'"},
      {"Missing joint name", Severity::ERROR, [](Robot& r) { r.joints[1].name.clear(); }, "joint number 2"},
      {"Duplicate joint name", Severity::ERROR, [](Robot& r) { r.joints[1].name = r.joints[0].name; },
       "'j_upper'"},
      {"Missing parent link", Severity::ERROR, [](Robot& r) { r.joints[1].parent = "ghost"; }, "'ghost'"},
      {"Missing child link", Severity::ERROR, [](Robot& r) { r.joints[1].child = "ghost"; }, "'ghost'"},
      {"Multiple root links", Severity::ERROR, [](Robot& r) { r.joints.pop_back(); }, "'base', 'tip'"},
      {"Multiple parent joints", Severity::ERROR,
       [](Robot& r) { r.joints.push_back(fixed_joint("j_extra", "base", "tip")); }, "'j_tip', 'j_extra'"},
      {"Joint cycle", Severity::ERROR, [](Robot& r) { r.joints.push_back(fixed_joint("j_back", "tip", "base")); },
       "'base' -> 'upper' -> 'tip' -> 'base'"},
      {"Joint cycle", Severity::ERROR, [](Robot& r) { r.joints[1].parent = "tip"; }, "to itself"},
      {"Missing mimic joint", Severity::ERROR, [](Robot& r) { r.joints[0].mimic = JointMimic{"j_none"}; },
       "'j_none'"},
      {"Invalid mass", Severity::ERROR, [](Robot& r) { r.links[0].inertial->mass = 0.0; }, "mass 0 kg"},
      {"Unphysical inertia", Severity::ERROR,
       [](Robot& r) { r.links[0].inertial->inertia = InertiaTensor::unchecked({1, 1, 3}); },
       "link 'base' inertia tensor is unphysical: principal moments"},
      {"Zero-length axis", Severity::ERROR, [](Robot& r) { r.joints[0].axis = Triple{0, 0, 0}; }, "'j_upper'"},
      {"Invalid joint limits", Severity::ERROR,
       [](Robot& r) { r.joints[0].limits->lower = 1.0; r.joints[0].limits->upper = -1.0; },
       "lower limit 1 above upper limit -1"},
      {"Missing joint limits", Severity::ERROR, [](Robot& r) { r.joints[0].limits.reset(); }, "revolute"},
      {"Invalid geometry", Severity::ERROR, [](Robot& r) { r.links[1].collisions[0].geometry = Sphere{-0.1}; },
       "collision 1 of link 'upper': sphere radius"},
      {"Non-finite value", Severity::ERROR, [](Robot& r) { r.joints[0].origin.xyz[2] = std::nan(""); },
       "'j_upper'"},
      {"Missing inertial", Severity::WARNING, [](Robot& r) { r.links[2].inertial.reset(); }, "'tip'"},
      {"Axis not normalized", Severity::WARNING, [](Robot& r) { r.joints[0].axis = Triple{0, 2, 0}; },
       "length 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.message_part);
    // Built anew for each row, so damage does not carry over to the next.
    Robot robot = three_links();
    c.damage(robot);
    const auto result = validate_robot(robot);
    // Only the list for the expected severity is searched, so an issue filed in the wrong list
    // counts as not found.
    const auto& list = c.severity == Severity::ERROR ? result.errors : result.warnings;
    bool found = false;
    for (const auto& issue : list) {
      // Title and message part have to match in the same issue, as two rows share the title for
      // cycles. Other issues are passed over, because one damage can have several effects: a child
      // renamed to ghost also leaves tip without a parent.
      if (issue.title != c.title || issue.message.find(c.message_part) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(issue.severity, c.severity);
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(titles(result.errors))
                       << ::testing::PrintToString(titles(result.warnings));
  }
}

TEST(ValidateRobot, EmptyRobotAndSeverityNames) {
  const auto result = validate_robot(Robot{"nothing", {}, {}});
  // Exactly one error is expected, so a robot without links must not be reported for its lack of a
  // root as well.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].title, "Empty robot");
  EXPECT_EQ(severity_name(Severity::ERROR), "ERROR");
  EXPECT_EQ(severity_name(Severity::WARNING), "WARNING");
}

}  // namespace
}  // namespace kinemora::engine
