// The language intake: its records, when it may run, the request it sends
// to a FAKE Messages API, the re-prompt on an invalid mission, how each
// failed exchange ends, and that the key shows up nowhere but its header.
#include <gtest/gtest.h>

#include "fake_messages.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/workflow/intake.hpp"

namespace kinemora::workflow {
namespace {

using namespace testing;

// Runs parse_mission against a scripted server and checks the mission or error that comes back,
// the number of requests seen and the user text they carried. kMission is the mission that
// validates and kNoRanging the one that does not; reprompt rebuilds the text a repeated request
// must hold. The records, the tool form and available() are tested without a server. Where a test
// overrides a variable that FakeMessages also sets, the override has to be declared after the
// fake, or the fake would replace it.
Json J(const char* text) { return parse_json(text); }

const char* const kProse = "A diff-drive rover with a front lidar that patrols the warehouse.";
const Json kMission = J(R"({"robot": {"class": "diff_drive", "source": "retrieved", "drive": "diff_drive"},
  "sensors": [{"type": "lidar_2d", "mount": "front"}], "stacks": {"localization": "slam_toolbox", "navigation": "nav2"},
  "task": {"kind": "patrol", "success": "visits every aisle"}, "targets": {"distro": "humble", "sim": "gz"}})");
// SLAM without a ranging sensor.
const Json kNoRanging = J(R"({"robot": {"drive": "diff_drive"}, "sensors": [], "stacks": {"localization": "slam_toolbox"},
  "task": {"success": "x"}})");
// Kept word for word, because the validator's message is pasted into the next prompt and compared
// there as a whole.
const std::string kNoRangingMessage = "stacks.localization requires a lidar/depth sensor (none declared)";

// The failure is appended to the original prose and not to the previous prompt, so a third request
// carries only the second failure.
std::string reprompt(const std::string& message) {
  return std::string(kProse) + "\n\n[Your previous attempt was invalid: " + message +
         ". Re-extract the MissionSpec, fixing that specific problem.]";
}

TEST(IntakeRecords, NotesAndReviewFlag) {
  // Only the exact lower-case kinds "conflict" and "ambiguous" ask for a review, and one such note
  // among others is enough. Other spellings and unknown kinds do not.
  const struct {
    std::vector<std::string> kinds;
    bool needs_review;
  } cases[] = {{{}, false},
               {{"inferred", "inferred"}, false},
               {{"inferred", "conflict", "inferred"}, true},
               {{"ambiguous"}, true},
               {{"Ambiguous", "CONFLICT", "guess"}, false}};
  for (const auto& c : cases) {
    IntakeResult r;
    for (const auto& k : c.kinds) r.notes.push_back({"robot.drive", k, "why"});
    EXPECT_EQ(r.needs_review(), c.needs_review) << ::testing::PrintToString(c.kinds);
  }
  IntakeResult r;
  r.raw_prose = "p";
  EXPECT_EQ(r.to_dict(), (Json{{"mission", r.mission.to_dict()}, {"notes", Json::array()}, {"raw_prose", "p"}}));

  // The unknown key is dropped and the missing note becomes an empty string, which to_dict still
  // writes out. Field and kind have no such default: leaving out either one throws.
  const FieldNote n = FieldNote::from_dict(J(R"({"field": "robot.drive", "kind": "inferred", "extra": 1})"));
  EXPECT_EQ(n, (FieldNote{"robot.drive", "inferred", ""}));
  EXPECT_EQ(FieldNote::from_dict(n.to_dict()), n);
  EXPECT_EQ(dump_json(n.to_dict()), dump_json(J(R"({"field": "robot.drive", "kind": "inferred", "note": ""})")));
  EXPECT_THROW(FieldNote::from_dict(J(R"({"kind": "inferred"})")), ros2::MissingKeyError);
  EXPECT_THROW(FieldNote::from_dict(J(R"({"field": "f"})")), ros2::MissingKeyError);

  const IntakeUnavailableError e("x");
  EXPECT_EQ(error_dict(e), (Json{{"error", "intake_unavailable"}, {"message", "x"}}));
  EXPECT_EQ(e.http_status(), 503);
}

TEST(IntakeTool, PromptAndForm) {
  // Any edit that changes the length of the prompt fails here, so the number has to be updated
  // together with the text.
  EXPECT_EQ(std::string(kIntakeSystemPrompt).size(), 1703u);
  EXPECT_EQ(std::string(kIntakeSystemPrompt).find("\n\n\n"), std::string::npos);
  const Json& tool = report_mission_tool();
  EXPECT_EQ(tool["name"], "report_mission");
  const Json& schema = tool["input_schema"];
  EXPECT_EQ(schema["required"], J(R"(["mission", "notes"])"));
  const Json& mission = schema["properties"]["mission"];
  EXPECT_EQ(mission["required"], J(R"(["robot", "sensors", "stacks", "task", "targets"])"));
  EXPECT_EQ(mission["properties"]["robot"]["additionalProperties"], false);
  // Null stands in both the type list and the enum because a JSON Schema value must satisfy both;
  // with null in only one of them, "no manipulation stack" could not be expressed.
  EXPECT_EQ(mission["properties"]["stacks"]["properties"]["manipulation"],
            J(R"({"type": ["string", "null"], "enum": ["moveit2", null]})"));
  EXPECT_EQ(schema["properties"]["notes"]["items"]["required"], J(R"(["field", "kind", "note"])"));
}

TEST(IntakeAvailability, SwitchKeyAndDotenv) {
  // Of the switch values tried, only "0" turns the intake off; "false", "off" and "no" leave it
  // on. An empty key counts the same as an unset one.
  const struct {
    std::optional<std::string> use, key;
    bool available;
  } cases[] = {{std::nullopt, "k", true}, {"0", "k", false},  {"false", "k", true}, {"off", "k", true},
               {"no", "k", true},         {std::nullopt, "", false}, {std::nullopt, std::nullopt, false}};
  kinemora::testing::TempDir dir;
  // The .env file is looked up from the working directory, so the test moves to an empty folder;
  // otherwise a file where the tests were started could supply a key to the rows that expect none.
  const kinemora::testing::ScopedCwd cwd(dir.path());
  for (const auto& c : cases) {
    reset_dotenv_for_tests();
    const ScopedEnv use("KINEMORA_USE_NL_INTAKE", c.use);
    const ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    EXPECT_EQ(available(), c.available) << c.use.value_or("unset") << " / " << c.key.value_or("unset");
  }
  write_text_atomic(dir / ".env", "ANTHROPIC_API_KEY=from-dotenv\n");
  {
    reset_dotenv_for_tests();
    // The variable is cleared so that the file has to supply the key. The guard also covers what
    // available() then puts into the process environment, which would otherwise outlive this
    // block.
    const ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    EXPECT_TRUE(available());
    EXPECT_STREQ(std::getenv("ANTHROPIC_API_KEY"), "from-dotenv");
  }
  {
    reset_dotenv_for_tests();
    // The file still holds its own key, but a value already in the environment wins over it.
    const ScopedEnv key("ANTHROPIC_API_KEY", "already-set");
    EXPECT_TRUE(available());
    EXPECT_STREQ(std::getenv("ANTHROPIC_API_KEY"), "already-set");
  }
  // The state is cleared once more, so that later tests do not start from what was read in this
  // folder.
  reset_dotenv_for_tests();
}

TEST(IntakeExchange, OneValidReplyIsOneRequest) {
  FakeMessages fake({mission_reply(kMission, J(R"([{"field": "task.kind", "kind": "ambiguous", "note": "n"}])"))});
  const IntakeResult r = parse_mission(kProse);
  // The expected mission comes from the validator, so any defaults it fills in are part of the
  // comparison.
  EXPECT_EQ(r.mission, ros2::validate_mission_spec(kMission));
  EXPECT_EQ(r.notes, (std::vector<FieldNote>{{"task.kind", "ambiguous", "n"}}));
  EXPECT_TRUE(r.needs_review());
  EXPECT_EQ(r.raw_prose, kProse);
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  const Json body = parse_json(seen[0].body);
  EXPECT_EQ(body["model"], kDefaultIntakeModel);
  EXPECT_EQ(body["max_tokens"], 2048);
  // The system prompt goes out as a list with one text block and not as a plain string, since the
  // cache_control mark that asks the API to cache it has to sit on a block.
  EXPECT_EQ(body["system"], (Json::array({{{"type", "text"}, {"text", kIntakeSystemPrompt},
                                           {"cache_control", {{"type", "ephemeral"}}}}})));
  EXPECT_EQ(body["tools"], Json::array({report_mission_tool()}));
  // Naming the tool here obliges the model to answer with a report_mission call instead of free
  // text.
  EXPECT_EQ(body["tool_choice"], J(R"({"type": "tool", "name": "report_mission"})"));
  EXPECT_EQ(body["messages"], (Json::array({{{"role", "user"}, {"content", kProse}}})));
}

TEST(IntakeExchange, InvalidThenValidIsTwoRequestsWithTheFailure) {
  FakeMessages fake({mission_reply(kNoRanging), mission_reply(kMission)});
  const IntakeResult r = parse_mission(kProse);
  ASSERT_EQ(fake.seen().size(), 2u);
  EXPECT_EQ(fake.user_text(0), kProse);
  EXPECT_EQ(fake.user_text(1), reprompt(kNoRangingMessage));
  // The result keeps the user's own prose, even though the accepted reply answered the longer
  // second prompt.
  EXPECT_EQ(r.raw_prose, kProse);
  EXPECT_TRUE(r.notes.empty());
}

TEST(IntakeExchange, RetriesEndWithTheLastFailure) {
  // This mission has two faults, the blank success and the missing ranging sensor. The validator
  // is asked which message it gives, so the test does not depend on which fault it reports first.
  Json other = kNoRanging;
  other["task"]["success"] = "";
  const std::string blank_success = [&] {
    try {
      ros2::validate_mission_spec(other);
    } catch (const ros2::SchemaValidationError& e) {
      return e.message();
    }
    // Reached only if the mission validates after all; the assertion after the lambda then ends
    // the test.
    return std::string();
  }();
  ASSERT_FALSE(blank_success.empty());
  {
    FakeMessages fake({mission_reply(kNoRanging)});
    EXPECT_THROW(parse_mission(kProse), ros2::SchemaValidationError);
    // The one scripted reply repeats, so the count shows the default: a first attempt and one
    // retry.
    EXPECT_EQ(fake.seen().size(), 2u);
  }
  {
    FakeMessages fake({mission_reply(kNoRanging)});
    // The last argument is the number of retries: 0 gives one request, and 2 gives the three
    // requests of the next block.
    EXPECT_THROW(parse_mission(kProse, std::nullopt, 0), ros2::SchemaValidationError);
    EXPECT_EQ(fake.seen().size(), 1u);
  }
  {
    FakeMessages fake({mission_reply(other), mission_reply(kNoRanging), mission_reply(other)});
    try {
      parse_mission(kProse, std::nullopt, 2);
      ADD_FAILURE() << "no error";
    } catch (const ros2::SchemaValidationError& e) {
      // The three attempts fail with the blank success, the missing sensor and the blank success
      // again; the error that gets out is that of the last attempt.
      EXPECT_EQ(e.message(), blank_success);
    }
    ASSERT_EQ(fake.seen().size(), 3u);
    EXPECT_EQ(fake.user_text(1), reprompt(blank_success));
    EXPECT_EQ(fake.user_text(2), reprompt(kNoRangingMessage));
  }
}

TEST(IntakeExchange, RepliesThatGiveNoMission) {
  const std::string failed = "The LLM call failed (network/SDK error) -- ";
  const std::string no_call = failed + "the reply held no usable report_mission tool call.";
  const Json text_block = {{"type", "text"}, {"text", "sure"}};
  // This block is usable as it stands. In the row "input a list" it follows a call of the same
  // name whose input is an array, and the reply is still refused, so the first call decides.
  const Json use = {{"type", "tool_use"}, {"name", "report_mission"}, {"input", {{"mission", kMission}}}};
  // The type of an API error is quoted when it is a plain word such as api_error, but "auth
  // error!" is left out and only the status remains. The API's own message, such as "boom", is not
  // repeated in either case.
  const struct {
    const char* name;
    Reply reply;
    std::string error;  // empty: the mission is read
  } cases[] = {
      {"HTTP 500", {500, R"({"type": "error", "error": {"type": "api_error", "message": "boom"}})"},
       failed + "the Messages API answered HTTP 500 (api_error)."},
      {"HTTP 401 echoing text", {401, R"({"error": {"type": "auth error!", "message": "k"}})"},
       failed + "the Messages API answered HTTP 401."},
      {"not JSON", {200, "<html>"}, failed + "the Messages API reply is not JSON."},
      {"another tool", tool_reply(Json{{"mission", kMission}}, "report_joints"), no_call},
      {"input a list", {200, dump_json(Json{{"content", {{{"type", "tool_use"}, {"name", "report_mission"},
                                                          {"input", Json::array()}}, use}}})},
       no_call},
      {"text, then the call", {200, dump_json(Json{{"content", {text_block, use}}})}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMessages fake({c.reply});
    try {
      parse_mission(kProse);
      // Reached only when a mission was read, which is right just for the row with an empty error;
      // in the other rows this comparison fails.
      EXPECT_EQ(c.error, "");
    } catch (const IntakeUnavailableError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    // Failures of the service or of the reply's shape end after one request, unlike an invalid
    // mission, which is sent back to the model.
    EXPECT_EQ(fake.seen().size(), 1u);
  }
}

TEST(IntakeExchange, EmptyMissionAndNotesValues) {
  {
    // A missing mission is validated as {}: the mission's own rules decide.
    FakeMessages fake({tool_reply(Json{{"notes", Json::array()}})});
    EXPECT_THROW(parse_mission(kProse), ros2::SchemaValidationError);
    ASSERT_EQ(fake.seen().size(), 2u);
    EXPECT_EQ(fake.user_text(1),
              reprompt("task.success must describe a success predicate (unless task.kind is 'custom')"));
  }
  // Null notes are read as an empty list and do not spoil the mission beside them.
  FakeMessages fake({tool_reply(Json{{"mission", kMission}, {"notes", nullptr}})});
  const IntakeResult r = parse_mission(kProse);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_FALSE(r.needs_review());
}

TEST(IntakeExchange, ModelChoice) {
  FakeMessages fake({mission_reply(kMission)});
  // An empty model name counts as none given. The fake has cleared the model variable, so the
  // default is used.
  parse_mission(kProse, "");
  parse_mission(kProse, "claude-x");
  {
    // No model is passed in this call, so the variable decides; it is set for this block alone.
    const ScopedEnv model("KINEMORA_INTAKE_MODEL", "claude-from-env");
    parse_mission(kProse);
  }
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(parse_json(seen[0].body)["model"], kDefaultIntakeModel);
  EXPECT_EQ(parse_json(seen[1].body)["model"], "claude-x");
  EXPECT_EQ(parse_json(seen[2].body)["model"], "claude-from-env");
}

TEST(IntakeExchange, UnavailableSendsNothing) {
  FakeMessages fake({mission_reply(kMission)});
  // The fake has set a key and cleared the switch, so this line alone makes the intake
  // unavailable. The error is still the message about the needed key.
  const ScopedEnv off("KINEMORA_USE_NL_INTAKE", "0");
  try {
    parse_mission(kProse);
    ADD_FAILURE() << "no error";
  } catch (const IntakeUnavailableError& e) {
    EXPECT_EQ(e.message(), kIntakeNeedsKeyMessage);
  }
  EXPECT_TRUE(fake.seen().empty());
}

// Every road out of the intake, with the standard streams captured: the key
// is in no message and on no stream.
TEST(IntakeExchange, TheKeyStaysInItsHeader) {
  // Collects the dumped results as well as the error texts, so successful and failed runs are
  // searched alike.
  std::string messages;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Two of the replies contain the key themselves: one in an error body, one as the whole body. An
  // error message that quoted the reply would therefore give it away.
  for (const Reply& reply : {mission_reply(kMission), Reply{500, "{\"error\": \"" + kKey + "\"}"},
                             Reply{200, kKey}, mission_reply(kNoRanging)}) {
    FakeMessages fake({reply});
    try {
      messages += dump_json(parse_mission(kProse).to_dict());
    } catch (const std::exception& e) {
      messages += e.what();
    }
  }
  {
    // Nothing listens on the port of a server that is gone.
    std::string url;
    {
      // The server lives only in this inner block; its address is copied out before it shuts down.
      LoopbackServer gone([](const SeenRequest&, httplib::Response&) {});
      url = gone.base_url();
    }
    FakeMessages fake({mission_reply(kMission)});
    // Declared after the fake so that the dead address replaces the one the fake has just set.
    const ScopedEnv dead("KINEMORA_VLM_BASE_URL", url);
    try {
      parse_mission(kProse);
    } catch (const IntakeUnavailableError& e) {
      // Searching backwards from position 0 can match only at the start, so this checks how the
      // message begins and leaves the rest of the text open.
      EXPECT_EQ(std::string(e.what()).rfind("The LLM call failed (network/SDK error) -- HTTP exchange failed", 0), 0u)
          << e.what();
      messages += e.what();
    }
  }
  // Both captures end before the checks below, so that a failure there is printed to the real
  // output and not swallowed.
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(messages.find(kKey), std::string::npos) << messages;
  EXPECT_EQ(err.find(kKey), std::string::npos);
  EXPECT_EQ(out.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace kinemora::workflow
