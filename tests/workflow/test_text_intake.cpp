// The free-text intake: the keyword table over the descriptions people
// write, and the language tier against a fake Messages API (success, a
// rejected key, an unreachable service).
#include <gtest/gtest.h>

#include "fake_messages.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/workflow/text_intake.hpp"

namespace kinemora::workflow {
namespace {

using testing::FakeMessages;
using testing::Reply;

// Comparing the compact text rather than the parsed value makes the order of the keys part of the
// expectation.
std::string compact(const Json& j) { return dump_json(j, JsonStyle::Compact); }

TEST(TextIntake, KeywordTable) {
  struct Case {
    std::string text;
    std::string robot;     // compact JSON of "robot"
    // Listed in the order the intake emits them. One phrase can yield two sensors: "3d lidar"
    // gives lidar_3d and also lidar_2d, and "depth camera" gives depth_camera and also camera. Two
    // cameras in the text still give one entry.
    std::string sensors;   // the sensor types, comma separated
  };
  // The rows show which keyword wins. A joint count makes an arm even beside "quadruped". "arm on
  // top of a rover" makes the rover the base and the arm its payload, while "a rover with an arm
  // mounted on top" names no payload. A count such as "8 props" beats the one implied by
  // "hexacopter", "6-rotor" is not read as a count, and "quadcopter" wins over "hexacopter" even
  // after "not".
  const std::vector<Case> cases = {
      {"  A Humanoid Robot  ", R"({"class":"humanoid","source":"describe","drive":"none"})", ""},
      {"a quadcopter with a lidar", R"({"class":"drone","source":"describe","drive":"none","dimensions":{"n_rotors":4}})",
       "lidar_2d"},
      {"a 6-dof arm", R"({"class":"arm","source":"describe","drive":"none","dimensions":{"dof":6}})", ""},
      {"a 5-dof robot", R"({"class":"arm","source":"describe","drive":"none","dimensions":{"dof":5}})", ""},
      {"a 12-dof quadruped", R"({"class":"arm","source":"describe","drive":"none","dimensions":{"dof":12}})", ""},
      {"a 6-dof arm on top of a rover",
       R"({"class":"diff_drive","source":"describe","drive":"diff_drive","payload":{"class":"arm","dimensions":{"dof":6}}})",
       ""},
      {"a rover with an arm mounted on top", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})", ""},
      {"a lidar mounted on a rover", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})", "lidar_2d"},
      {"a robot with a 3d lidar and a depth camera", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})",
       "lidar_3d,lidar_2d,depth_camera,camera"},
      // Whole words only: no arm in "farm", no imu in "simulation", no car in "carbon".
      {"a farm rover with a camera", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})", "camera"},
      {"a car for simulation", R"({"class":"ackermann","source":"describe","drive":"ackermann"})", ""},
      {"a carbon robot in the fields", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})", ""},
      {"a rover with two cameras and an IMU", R"({"class":"diff_drive","source":"describe","drive":"diff_drive"})",
       "camera,imu"},
      {"a drone with 6 rotors", R"({"class":"drone","source":"describe","drive":"none","dimensions":{"n_rotors":6}})", ""},
      {"a hexacopter with 8 props", R"({"class":"drone","source":"describe","drive":"none","dimensions":{"n_rotors":8}})", ""},
      {"a 6-rotor drone", R"({"class":"drone","source":"describe","drive":"none"})", ""},
      {"a hexacopter, not a quadcopter", R"({"class":"drone","source":"describe","drive":"none","dimensions":{"n_rotors":4}})", ""},
      {"a quad drone", R"({"class":"drone","source":"describe","drive":"none","dimensions":{"n_rotors":4}})", ""},
  };
  // With the key removed the language tier cannot answer, so the table tests the keywords alone,
  // whatever key the machine running it has set.
  const kinemora::testing::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [spec, label] = spec_from_text(c.text);
    EXPECT_EQ(label, "heuristic");
    EXPECT_EQ(compact(spec["robot"]), c.robot);
    std::string types;
    // Joins the types with commas, and puts none before the first, so that a robot without sensors
    // compares equal to the empty text.
    for (const Json& s : spec["sensors"]) types += (types.empty() ? "" : ",") + s["type"].get<std::string>();
    EXPECT_EQ(types, c.sensors);
    // The rate follows from the type's name: whatever contains "camera", and so depth_camera too,
    // runs at 30 Hz, and the lidars and the imu at 10 Hz.
    for (const Json& s : spec["sensors"])
      EXPECT_EQ(s["rate_hz"], s["type"].get<std::string>().find("camera") != std::string::npos ? 30.0 : 10.0);
    // The keyword result goes on as a mission, so each row must also pass the schema, the payload
    // and the dimensions included.
    EXPECT_NO_THROW(ros2::validate_mission_spec(spec));
  }
}

TEST(TextIntake, NotesSuccessTextAndCuts) {
  const kinemora::testing::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  // Matching ignores case, yet the notes keep the writer's capitals and lose just the white space
  // around the text.
  const auto [humanoid, label] = spec_from_text("  A Humanoid Robot \n");
  EXPECT_EQ(humanoid["notes"], "A Humanoid Robot");
  // The success text is composed from the class found and the trimmed description, and the task
  // always gets the builtin empty world here.
  EXPECT_EQ(compact(humanoid["task"]),
            R"({"world":"builtin","world_name":"empty","success":"spawn a humanoid robot from: A Humanoid Robot"})");
  EXPECT_EQ(compact(humanoid["stacks"]), "{}");
  // With a payload the sentence names both parts, payload first and base second. The article is a
  // fixed "a", hence "a arm".
  EXPECT_EQ(spec_from_text("a 6-dof arm on top of a rover").first["task"]["success"],
            "spawn a arm on a diff_drive from: a 6-dof arm on top of a rover");

  // The cuts count characters, not bytes: 90 "é" keep 80 whole ones.
  std::string long_text = "a rover ";
  // Eight ASCII characters and 90 times "é", which takes two bytes in UTF-8: 98 characters in 188
  // bytes.
  for (int i = 0; i < 90; ++i) long_text += "\u00e9";
  const Json spec = spec_from_text(long_text).first;
  // The notes keep the 98 characters; the shorter cut applies to the success text.
  EXPECT_EQ(spec["notes"], long_text);
  const std::string success = spec["task"]["success"];
  // The expected 80 characters are the 8 of "a rover " plus 72 "é". substr counts bytes, so that
  // is 8 + 72 * 2 = 152.
  EXPECT_EQ(success, "spawn a diff_drive robot from: " + long_text.substr(0, 8 + 72 * 2));

  // A text of nothing but white space is empty once trimmed, and so gets the same error as an
  // empty one.
  for (const char* blank : {"", "   \t\n"}) {
    try {
      spec_from_text(blank);
      ADD_FAILURE() << "no error for a blank text";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "empty description");
    }
  }
}

// Descriptions without a class keyword ask the language intake; every
// failure there falls back to the keyword result and names the reason.
TEST(TextIntake, LanguageTierAndItsFallbacks) {
  const std::string text = "something that can fetch my slippers";
  const kinemora::testing::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  // Taken before a fake exists, this is the plain keyword result that the failing cases below must
  // reproduce. Having no key is not treated as a failure, so the label gives no reason in
  // brackets.
  const auto [keyword_spec, keyword_label] = spec_from_text(text);
  EXPECT_EQ(keyword_label, "heuristic");
  {
    // Each fake lives in a block of its own, so it is gone before the next one starts and its
    // request count covers that block alone.
    FakeMessages fake({testing::mission_reply(parse_json(
        R"({"robot": {"class": "diff_drive", "source": "retrieved", "drive": "diff_drive"},
            "sensors": [{"type": "lidar_2d", "mount": "front"}], "task": {"kind": "patrol", "success": "fetches"}})"))});
    const auto [spec, label] = spec_from_text(text);
    EXPECT_EQ(label, "llm");
    EXPECT_EQ(spec["task"]["success"], "fetches") << "the model's mission, nothing merged";
    // The model answered "retrieved" but the result says "describe": the source is set by the
    // intake and not left to the model.
    EXPECT_EQ(spec["robot"]["source"], "describe");
    EXPECT_EQ(fake.seen().size(), 1u);
    // Both calls are made while the fake still listens. The count below must stay at 1, which
    // shows that the keyword answer was given without a request and not after a failed one.
    EXPECT_EQ(spec_from_text(text, false).second, "heuristic") << "prefer_llm false sends nothing";
    EXPECT_EQ(spec_from_text("a rover").second, "heuristic") << "a recognised class sends nothing";
    EXPECT_EQ(fake.seen().size(), 1u);
  }
  {
    // A rejected key gets a label of its own, since the user can correct that, whereas an outage
    // calls for waiting.
    FakeMessages fake({Reply{401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"}});
    const auto [spec, label] = spec_from_text(text);
    EXPECT_EQ(label, "heuristic (API key invalid)");
    EXPECT_EQ(spec, keyword_spec) << "the same payload as without a key";
  }
  {
    // A status of 500 is not taken for a key problem and gives the general label. The mission
    // handed back is again the keyword one.
    FakeMessages fake({Reply{500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"}});
    const auto [spec, label] = spec_from_text(text);
    EXPECT_EQ(label, "heuristic (LLM unavailable)");
    EXPECT_EQ(spec, keyword_spec);
  }
}

TEST(TextIntake, AuthTestLooksAtTheErrorItsCauseAndItsContext) {
  // Builds a failure without a cause or a context, so that each check below rests on one property:
  // the type name, the status or the message.
  const auto f = [](std::string type, std::optional<int> status, std::string message) {
    return std::make_shared<LlmFailure>(LlmFailure{std::move(type), status, std::move(message), nullptr, nullptr});
  };
  EXPECT_TRUE(is_auth_error(*f("AuthenticationError", std::nullopt, "")));
  EXPECT_TRUE(is_auth_error(*f("X", 403, "")));
  // The phrase is searched for inside the message, which may hold other text around it.
  EXPECT_TRUE(is_auth_error(*f("X", std::nullopt, "the API key is invalid? no: API key is invalid")));
  // In this capitalised spelling, and with status 500, the message does not count as a rejected
  // key.
  EXPECT_FALSE(is_auth_error(*f("X", 500, "Authentication_Error")));
  // The outer failure shows no sign of a key problem itself. The 401 sits in its context, the last
  // field, and that is enough.
  LlmFailure outer{"IntakeUnavailableError", std::nullopt, "failed", nullptr, f("Y", 401, "")};
  EXPECT_TRUE(is_auth_error(outer));
  // One level only: a cause's cause is not examined.
  LlmFailure middle{"Y", std::nullopt, "", f("AuthenticationError", 401, ""), nullptr};
  // The context is cleared first, otherwise its 401 would still make the answer true and hide what
  // the cause contributes.
  outer.context = nullptr;
  // The chain is now outer, middle, then a clear authentication failure. The middle one has a
  // neutral type, no status and no message, so the answer could become true only by looking two
  // levels down.
  outer.cause = std::make_shared<LlmFailure>(middle);
  EXPECT_FALSE(is_auth_error(outer));
}

}  // namespace
}  // namespace kinemora::workflow
