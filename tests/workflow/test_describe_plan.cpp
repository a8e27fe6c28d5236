// The describe plan: named robots and gripper wishes in free text, the
// keyword edit over a table of instructions, and the language-model edit
// against a fake Messages API (a tool call, no key, a failing service).
#include <gtest/gtest.h>

#include "fake_messages.hpp"
#include "kinemora/workflow/describe_plan.hpp"

namespace kinemora::workflow {
namespace {

using testing::FakeMessages;
using testing::Reply;

// Compares plans as compact JSON text, so the order of the keys counts as well as their values.
// Free text goes through the detectors and plan_from_text, and instructions go through
// edit_plan_heuristic or apply_nl_edit. The latter talks to a FakeMessages object in the test's
// scope, whose recorded requests show what was sent, or that nothing was. The keyword edit is also
// the yardstick for the fallback: when the model gives no usable edit, apply_nl_edit must return
// the same plan with the source "heuristic".
std::string compact(const Json& j) { return dump_json(j, JsonStyle::Compact); }

TEST(DescribePlan, TextDetection) {
  struct Case {
    std::string text;
    std::optional<std::string> pick;
    bool no_gripper;
  };
  // A later wish for a gripper cancels an earlier refusal, as in the row that ends with a claw.
  // The words "with no gripper" give false here, while the keyword edit further down reads them as
  // true.
  const std::vector<Case> cases = {
      {"a ur5e arm", "ur5", false},  // a family substring starting a longer word
      {"Franka Panda please", "panda", false},
      {"a kuka or a panda", "panda", false},  // the earlier family of the table wins
      {"an arm with joint limits", std::nullopt, false},  // "mit" inside "limits" is no racecar
      {"the MIT racecar", "racecar", false},
      {"a unitree a1 dog", "a1", false},
      {"a ur5 without a gripper", "ur5", true},
      {"a ur5 without a gripper, but add a claw", "ur5", false},
      {"no. gripper", std::nullopt, false},
      {"with no gripper", std::nullopt, false},
      {"remove the end-effector", std::nullopt, true},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_named_pick(c.text), c.pick);
    EXPECT_EQ(detect_no_gripper(c.text), c.no_gripper);
    const Json plan = plan_from_text(c.text);
    // The plan holds exactly these two keys, pick first, and a text that names no robot gives a
    // null pick, not a missing key.
    EXPECT_EQ(compact(plan), compact(Json{{"pick", c.pick ? Json(*c.pick) : Json()}, {"no_gripper", c.no_gripper}}));
  }
}

TEST(DescribePlan, KeywordEdits) {
  struct Case {
    std::string plan;         // compact JSON
    std::string instruction;
    std::string want;         // compact JSON
  };
  // The key "ui" is not one the edit works on; it must come through with its value and its place
  // unchanged.
  const std::string base = R"({"text":"a rover","drive":"diff_drive","sensors":["camera"],"pick":"husky","no_gripper":false,"ui":7})";
  // Null or missing sensors count as an empty list, and the key is written even when the
  // instruction is empty. Removing takes out every copy: lidar_2d, imu, lidar_2d becomes imu
  // alone. Adding a sensor that is already there makes no second entry. The expected key order
  // also shows that a new sensors key goes in before a new drive key.
  const std::vector<Case> cases = {
      {base, "add a lidar but no camera",
       R"({"text":"a rover","drive":"diff_drive","sensors":["lidar_2d"],"pick":"husky","no_gripper":false,"ui":7})"},
      {base, "remove the camera, and add a lidar",
       R"({"text":"a rover","drive":"diff_drive","sensors":["lidar_2d"],"pick":"husky","no_gripper":false,"ui":7})"},
      {R"({"sensors":null})", "add a 3d lidar", R"({"sensors":["lidar_2d","lidar_3d"]})"},
      {R"({})", "add an rgbd sensor", R"({"sensors":["depth_camera","camera"]})"},
      {R"({})", "add a lidar and simulate it", R"({"sensors":["lidar_2d"]})"},  // no imu inside "simulate"
      {R"({"sensors":["lidar_2d","imu","lidar_2d"]})", "drop the lidar", R"({"sensors":["imu"]})"},
      {R"({"sensors":["lidar_2d"]})", "add a lidar", R"({"sensors":["lidar_2d"]})"},
      {R"({"sensors":["camera"]})", "a lidar and an imu", R"({"sensors":["camera"]})"},  // no action word
      {R"({"drive":"ackermann"})", "make it a quadruped with a lidar", R"({"drive":"legged","sensors":["lidar_2d"]})"},
      {R"({})", "differential drive with steering", R"({"sensors":[],"drive":"diff_drive"})"},
      {R"({"pick":"husky"})", "use a panda instead", R"({"pick":"panda","sensors":[]})"},
      {R"({"pick":"husky"})", "make it bigger", R"({"pick":"husky","sensors":[]})"},
      {R"({"no_gripper":false})", "with no gripper", R"({"no_gripper":true,"sensors":[]})"},
      {R"({"no_gripper":true})", "add a gripper", R"({"no_gripper":false,"sensors":[]})"},
      {R"({"no_gripper":true})", "", R"({"no_gripper":true,"sensors":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction);
    const Json given = parse_json(c.plan);
    EXPECT_EQ(compact(edit_plan_heuristic(given, c.instruction)), c.want);
    EXPECT_EQ(compact(given), c.plan);  // the caller's plan is untouched
  }
}

// Written in the exact compact form, so that the dump of an untouched plan can be compared with
// this string itself.
const std::string kPlan = R"({"text":"a rover","drive":null,"sensors":["camera"],"pick":"husky","no_gripper":false})";

TEST(DescribePlan, ModelToolCallGivesLlmPlan) {
  const Json text_block = {{"type", "text"}, {"text", "ok"}};
  // The empty pick keeps husky, and "extra" does not reach the plan. The camera is in the plan, in
  // the add list twice and in the remove list once, and it ends up absent: removal wins, which
  // leaves lidar_2d alone.
  const Json tool_block = {{"type", "tool_use"},
                           {"id", "t1"},
                           {"name", "edit_plan"},
                           {"input",
                            {{"pick", ""},
                             {"no_gripper", true},
                             {"drive", "omni"},
                             {"add_sensors", {"lidar_2d", "camera", "camera"}},
                             {"remove_sensors", {"camera"}},
                             {"extra", 1}}}};
  // The text block comes first, so the edit has to be found by looking past it to the tool call.
  FakeMessages fake({Reply{200, dump_json(Json{{"type", "message"}, {"content", {text_block, tool_block}}})}});
  const Json given = parse_json(kPlan);
  const auto [plan, source] = apply_nl_edit(given, "add a lidar and it's mine");
  EXPECT_EQ(source, "llm");
  EXPECT_EQ(compact(plan),
            R"({"text":"a rover","drive":"omni","sensors":["lidar_2d"],"pick":"husky","no_gripper":true})");
  EXPECT_EQ(compact(given), kPlan);

  ASSERT_EQ(fake.seen().size(), 1u);
  const Json body = parse_json(fake.seen()[0].body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_FALSE(body.contains("system"));
  EXPECT_EQ(compact(body["tool_choice"]), R"({"type":"tool","name":"edit_plan"})");
  EXPECT_EQ(body["tools"][0]["name"], "edit_plan");
  EXPECT_EQ(compact(body["tools"][0]["input_schema"]["properties"]["drive"]["enum"]),
            R"(["diff_drive","ackermann","legged",null])");
  // The plan is written the way Python prints a dict, with None, False and single quotes. The
  // instruction holds an apostrophe and is therefore put in double quotes.
  EXPECT_EQ(fake.user_text(0),
            "Current plan: {'text': 'a rover', 'drive': None, 'sensors': ['camera'], 'pick': 'husky', 'no_gripper': "
            "False}. User instruction: \"add a lidar and it's mine\". Return only the deltas.");
  EXPECT_EQ(fake.seen()[0].body.find(testing::kKey), std::string::npos);
}

TEST(DescribePlan, EveryModelFailureFallsBackToTheKeywordEdit) {
  const Json given = parse_json(kPlan);
  // The expected plan is computed by the keyword edit itself, so this test follows any change to
  // the keyword rules.
  const std::string keyword = compact(edit_plan_heuristic(given, "add a lidar"));
  const Json no_tool = {{"type", "message"}, {"content", Json::array({{{"type", "text"}, {"text", "no"}}})}};
  // The four failures are an error status, a reply without a tool call, a body that is not JSON,
  // and a tool call whose sensor list is a plain string.
  const std::vector<Reply> replies = {
      {500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"},
      {200, dump_json(no_tool)},
      {200, "not json"},
      testing::tool_reply(Json{{"add_sensors", "camera"}}, "edit_plan"),  // not a list
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.body);
    FakeMessages fake({r});
    const auto [plan, source] = apply_nl_edit(given, "add a lidar");
    EXPECT_EQ(source, "heuristic");
    EXPECT_EQ(compact(plan), keyword);
    // A single request shows that the edit falls back at once and does not ask the model again.
    EXPECT_EQ(fake.seen().size(), 1u);
    EXPECT_EQ(compact(given), kPlan);
  }
  // No key: no request at all.
  FakeMessages fake({testing::tool_reply(Json::object(), "edit_plan")});
  // Declared after the fake, which sets a key of its own, so this empty value is the one in force.
  // The scripted reply would be a usable edit, so the source "heuristic" comes from the lack of a
  // key.
  const kinemora::testing::ScopedEnv no_key("ANTHROPIC_API_KEY", "");
  const auto [plan, source] = apply_nl_edit(given, "add a lidar");
  EXPECT_EQ(source, "heuristic");
  EXPECT_EQ(compact(plan), keyword);
  EXPECT_TRUE(fake.seen().empty());
}

TEST(DescribePlan, EmptyModelAnswerKeepsThePlanAndTheModelSetting) {
  FakeMessages fake({testing::tool_reply(Json::object(), "edit_plan")});
  // This must follow the fake, whose constructor clears the same variable.
  const kinemora::testing::ScopedEnv model("KINEMORA_INTAKE_MODEL", "claude-test-model");
  const auto [plan, source] = apply_nl_edit(parse_json(R"({"pick":"ur5","ui":1})"), "use a panda");
  EXPECT_EQ(source, "llm");
  // The keyword edit would have picked the panda. That ur5 stays shows that an empty tool input
  // counts as a valid answer with no changes, apart from the added empty sensors list.
  EXPECT_EQ(compact(plan), R"({"pick":"ur5","ui":1,"sensors":[]})");
  EXPECT_EQ(parse_json(fake.seen().at(0).body)["model"], "claude-test-model");
}

}  // namespace
}  // namespace kinemora::workflow
