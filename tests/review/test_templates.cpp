// Robot joint templates: counting, range lines, lookup and suggestion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/review/templates.hpp"

namespace kinemora::review {
namespace {

// Measures joint lists, built with an exact number of each kind, against a table of robot
// templates. Children are numbered from the running size of the list, so names stay unique across
// kinds. The lists go to check_template, which judges them against one row chosen by id, or to
// suggest_template, which walks the rows until one fits. The last test pins the row order, because
// the suggestions depend on it.
std::vector<JointPrediction> joints(int revolute, int continuous = 0, int prismatic = 0, int other = 0,
                                    JointKind other_kind = JointKind::FIXED) {
  std::vector<JointPrediction> out;
  const auto add = [&](int n, JointKind k) {
    for (int i = 0; i < n; ++i) {
      JointPrediction j;
      j.child = "l" + std::to_string(out.size());
      j.kind = k;
      out.push_back(j);
    }
  };
  add(revolute, JointKind::REVOLUTE);
  add(continuous, JointKind::CONTINUOUS);
  add(prismatic, JointKind::PRISMATIC);
  add(other, other_kind);
  return out;
}

TEST(Templates, IssuesPerViolatedRange) {
  struct Case {
    const char* id;
    std::vector<JointPrediction> joints;
    std::vector<std::string> issues;
  };
  // A shortfall is counted from the upper bound: with the range 6 to 7 and 4 joints found, 7 - 4 =
  // 3 may be missing. An excess is counted from the same bound, so 9 found gives 9 - 7 = 2
  // spurious. Ranges are judged separately: 5 revolute plus 1 continuous meets the movable range
  // yet fails the revolute one.
  const std::vector<Case> cases = {
      {"serial_arm_6dof", joints(0),
       {"movable DOF: found 0, expected at least 6 (7 may be missing)",
        "revolute: found 0, expected at least 6 (7 may be missing)"}},
      {"serial_arm_6dof", joints(4, 0, 0, 2),
       {"movable DOF: found 4, expected at least 6 (3 may be missing)",
        "revolute: found 4, expected at least 6 (3 may be missing)"}},
      {"serial_arm_6dof", joints(9),
       {"movable DOF: found 9, expected at most 7 (2 may be spurious)",
        "revolute: found 9, expected at most 7 (2 may be spurious)"}},
      {"serial_arm_6dof", joints(6, 0, 1), {"prismatic: found 1, expected at most 0 (1 may be spurious)"}},
      {"serial_arm_6dof", joints(5, 1), {"revolute: found 5, expected at least 6 (2 may be missing)"}},
      {"serial_arm_6dof", joints(6), {}},
      {"serial_arm_6dof", joints(7), {}},
      {"serial_arm_6dof", joints(6, 0, 0, 1, JointKind::SPHERICAL), {}},
      {"diff_drive", joints(0, 2), {}},
      {"diff_drive", joints(2), {"continuous: found 0, expected at least 2 (4 may be missing)"}},
      {"delta", joints(7), {"movable DOF: found 7, expected at most 6 (1 may be spurious)"}},
      {"parallel_gripper", joints(2), {}},
  };
  for (const auto& c : cases) {
    const auto report = check_template(c.id, c.joints);
    ASSERT_TRUE(report) << c.id;
    EXPECT_EQ(report->issues, c.issues) << c.id << " " << c.joints.size();
    EXPECT_EQ(report->ok, c.issues.empty());
  }
  // Dereferencing is sound here because the loop has already asserted a report for this same id
  // and joint list.
  const TemplateReport r = *check_template("serial_arm_6dof", joints(4, 0, 0, 2));
  EXPECT_EQ(r.to_dict().dump(),
            R"j({"template_id":"serial_arm_6dof","template_name":"6-DOF serial arm","ok":false,)j"
            R"j("counts":{"movable":4,"revolute":4,"continuous":0,"prismatic":0},"issues":[)j"
            R"j("movable DOF: found 4, expected at least 6 (3 may be missing)",)j"
            R"j("revolute: found 4, expected at least 6 (3 may be missing)"]})j");
  // Ids must match exactly: another letter case or a trailing space finds no row, even though six
  // revolute joints would fit.
  for (const char* unknown : {"SERIAL_ARM", "serial_arm ", ""}) EXPECT_FALSE(check_template(unknown, joints(6)));
}

TEST(Templates, SuggestionIsTheFirstFittingRow) {
  EXPECT_EQ(suggest_template(joints(6)), "serial_arm_6dof");
  EXPECT_EQ(suggest_template(joints(8)), "serial_arm");
  EXPECT_EQ(suggest_template(joints(12)), "quadruped");
  EXPECT_EQ(suggest_template(joints(3)), "serial_arm");
  EXPECT_EQ(suggest_template(joints(1)), "parallel_gripper");
  // Two continuous joints also satisfy diff_drive, as shown above, but parallel_gripper stands
  // earlier in the table and wins. With three, diff_drive is the first fit.
  EXPECT_EQ(suggest_template(joints(0, 2)), "parallel_gripper");
  EXPECT_EQ(suggest_template(joints(0, 3)), "diff_drive");
  EXPECT_FALSE(suggest_template(joints(0)));
  EXPECT_FALSE(suggest_template(joints(30)));
}

TEST(Templates, ListInTableOrder) {
  const std::vector<Json> all = list_templates();
  std::vector<std::string> ids;
  for (const auto& t : all) ids.push_back(t.at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"serial_arm_6dof", "serial_arm", "parallel_gripper", "quadruped",
                                           "diff_drive", "delta"}));
  EXPECT_EQ(all[0].dump(),
            R"j({"id":"serial_arm_6dof","name":"6-DOF serial arm","description":"A classic 6-axis robot arm )j"
            R"j((all revolute).","movable":[6,7],"revolute":[6,7],"prismatic":[0,0],"continuous":null})j");
  // A null range is not checked at all, whereas [0,0] forbids the kind. That is why two revolute
  // joints on diff_drive raise only the continuous issue.
  EXPECT_TRUE(all[4].at("revolute").is_null());
  EXPECT_TRUE(all[4].at("prismatic").is_null());
}

}  // namespace
}  // namespace kinemora::review
