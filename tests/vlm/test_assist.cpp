// The vision assist end to end against a loopback stand-in for the hosted
// Messages API: what goes on the wire, when nothing may go, and how each
// scripted reply ends.
#include <gtest/gtest.h>

#include "kinemora/dotenv.hpp"
#include "kinemora/vlm/assist.hpp"
#include "support/box_mesh.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::vlm {
namespace {

using kinemora::testing::LoopbackServer;
using kinemora::testing::ScopedEnv;
using kinemora::testing::SeenRequest;
using testing::box_part_mesh;

// The fixture exports this as ANTHROPIC_API_KEY. The tests expect it in the request header and
// search the dumped reports for it, so it has to be a string that nothing else in a report would
// contain.
const std::string kKey = "sk-test-secret-4711";

// Builds a prediction with the same source text each time, which lets a test check how a refined
// joint wraps that text. Limits and actuation are left at their defaults, so a value found there
// afterwards came from an opinion.
JointPrediction joint(std::string parent, std::string child, JointKind kind, Triple axis, double conf = 1.0) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.axis = axis;
  j.confidence = conf;
  j.source = "brep:coaxial-pair";
  return j;
}

// A small arm: turntable (z), upper arm (y), forearm spinning freely (y) and
// a gripper the engine is unsure is bolted on.
struct Arm {
  // Each box is given by its lowest and highest corner, in metres.
  std::vector<AssemblyPart> parts{
      {box_part_mesh("base", {-0.15, -0.15, 0}, {0.15, 0.15, 0.1})},
      {box_part_mesh("turntable", {-0.08, -0.08, 0.1}, {0.08, 0.08, 0.16})},
      {box_part_mesh("upper_arm", {-0.03, -0.03, 0.16}, {0.03, 0.03, 0.56})},
      {box_part_mesh("forearm", {0.02, -0.025, 0.535}, {0.32, 0.025, 0.585})},
      {box_part_mesh("gripper", {0.32, -0.04, 0.52}, {0.4, 0.04, 0.6})},
  };
  // The tests address these by position: 0 is turntable, 1 upper_arm, 2 forearm. Keep the order
  // when adding a joint. The gripper is fixed but has a confidence of only 0.5, and it still
  // counts among the four candidates.
  std::vector<JointPrediction> joints{
      joint("base", "turntable", JointKind::REVOLUTE, {0, 0, 1}),
      joint("turntable", "upper_arm", JointKind::REVOLUTE, {0, 1, 0}),
      joint("upper_arm", "forearm", JointKind::CONTINUOUS, {0, 1, 0}),
      joint("forearm", "gripper", JointKind::FIXED, {1, 0, 0}, 0.5),
  };
};

// Six entries, of which four count. Against the arm's joints, turntable and gripper agree,
// upper_arm contradicts the engine, and forearm turns a continuous joint into a limited one. The
// entry for ghost names no child of the arm, and the bare 5 is not an object. Limits are in
// degrees.
const char* kOpinions = R"([
  {"child": "turntable", "joint_type": "revolute", "actuated": true, "axis_label": "z",
   "limit_min": -170, "limit_max": 170, "part_semantics": "turntable", "confidence": 0.9, "rationale": "servo base"},
  {"child": "upper_arm", "joint_type": "prismatic", "confidence": 0.8, "rationale": "looks like a ram"},
  {"child": "forearm", "joint_type": "revolute", "limit_min": -90, "limit_max": 90, "confidence": 0.9,
   "rationale": "elbow has stops"},
  {"child": "gripper", "joint_type": "fixed", "confidence": 0.9, "rationale": "bolted"},
  {"child": "ghost", "joint_type": "revolute", "confidence": 1.0, "rationale": "not asked"},
  5])";

Json tool_use(const std::string& name, const Json& input) {
  return Json{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}};
}

Json answer(Json blocks) { return Json{{"id", "m1"}, {"type", "message"}, {"content", std::move(blocks)}}; }

// The environment guards are members, so each test starts opted in, with a key and with its own
// fresh arm. A test that needs other values declares further guards in its body.
class Assist : public ::testing::Test {
 protected:
  // Runs after the guards below are constructed, so the reset happens with the test's environment
  // already in place.
  void SetUp() override { reset_dotenv_for_tests(); }
  ScopedEnv use_{"KINEMORA_USE_VLM", "1"};
  ScopedEnv key_{"ANTHROPIC_API_KEY", kKey};
  // Unset, so that a model chosen in the developer's shell cannot change the default name the
  // tests expect.
  ScopedEnv model_{"KINEMORA_VLM_MODEL", std::nullopt};
  Arm arm_;
};

TEST_F(Assist, OneRequestCarriesThePicturesAndEveryCandidate) {
  // The notes are 400 characters long to show the cut: the report keeps 300.
  const Json input{{"joints", parse_json(kOpinions)}, {"overall_notes", std::string(400, 'n')}};
  LoopbackServer server([&](const SeenRequest&, httplib::Response& res) {
    res.set_content(dump_json(answer({{{"type", "text"}, {"text", "ok"}}, tool_use("report_joints", input)})),
                    "application/json");
  });
  // The address is known only once the server exists. Being declared after it, this guard is also
  // destroyed first.
  const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
  AssistOptions o;
  o.source_name = "arm.obj";
  const auto [joints, report] = run_vlm_assist(arm_.parts, arm_.joints, o);

  const auto seen = server.seen();
  // An assertion, not an expectation, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  const Json body = parse_json(seen[0].body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["tool_choice"], (Json{{"type", "tool"}, {"name", "report_joints"}}));
  EXPECT_EQ(body["tools"][0]["name"], "report_joints");
  EXPECT_EQ(body["system"][0]["cache_control"]["type"], "ephemeral");
  const Json& content = body["messages"][0]["content"];
  ASSERT_EQ(content.size(), 4u);  // two views, the sheet, then the text
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(content[i]["source"]["media_type"], "image/png");
    // The image data is base64 text. Searching backwards from position 0 can match only at the
    // start, so a result of 0 means the text begins with this prefix.
    EXPECT_EQ(content[i]["source"]["data"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG magic
  }
  const std::string text = content[3]["text"];
  EXPECT_EQ(text.rfind("Source CAD file: 'arm.obj'.", 0), 0u);
  // The gripper box runs from 0.32 to 0.4 in x, -0.04 to 0.04 in y and 0.52 to 0.6 in z, hence 80
  // mm on each side.
  for (const char* line : {"- child='turntable' parent='base' engine_type=revolute",
                           "- child='gripper' parent='forearm' engine_type=fixed engine_axis=(1.00, 0.00, 0.00) "
                           "child_size=80x80x80mm engine_conf=0.50"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  ASSERT_TRUE(report);
  // The three tallies add up to the four candidates (2 + 1 + 1); the ghost and the bare number
  // appear in none of them.
  EXPECT_EQ((*report)["agree"], 2);  // turntable, gripper
  EXPECT_EQ((*report)["refined"], 1);
  EXPECT_EQ((*report)["kept_engine"], 1);
  EXPECT_EQ((*report)["disagreements"][0]["child"], "upper_arm");
  EXPECT_EQ((*report)["available"], true);
  EXPECT_EQ((*report)["calls"], 1);
  EXPECT_EQ((*report)["images"], 3);
  EXPECT_EQ((*report)["candidates"], 4);
  EXPECT_EQ((*report)["host"], "127.0.0.1");
  EXPECT_GT((*report)["bytes"].get<std::size_t>(), 1000u);
  EXPECT_EQ((*report)["notes"].get<std::string>().size(), 300u);
  EXPECT_EQ(dump_json(*report).find(kKey), std::string::npos);

  // The forearm was continuous; the opinion's stops make it revolute, and the new source keeps the
  // engine's own inside the brackets.
  EXPECT_EQ(joints[2].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[2].source, "vlm:haiku(brep:coaxial-pair)");
  ASSERT_TRUE(joints[2].limits);
  // The upper limit of 90 degrees comes back in radians, as pi/2.
  EXPECT_NEAR(joints[2].limits->second, 1.5707963267948966, 1e-15);
  EXPECT_EQ(joints[0].actuated, true);
  // The prismatic opinion does not change the upper arm's kind, but the disagreement lowers its
  // confidence from 1.0 to 0.84.
  EXPECT_DOUBLE_EQ(joints[1].confidence, 0.84);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
}

TEST_F(Assist, ScriptedRepliesEndAsTheirOpinionsOrAsANamedFailure) {
  const Json ok = Json{{"joints", parse_json(kOpinions)}};
  struct Script {
    const char* name;
    int status;
    std::string body;
    const char* error;  // nullptr: success
  };
  // The first block named report_joints decides, even if its input is a list and a good block
  // follows; blocks of other tools are passed over. An answer with a joints list but no usable
  // entry, here an unknown child and an unknown type, gets its own error, "no opinions".
  const Script scripts[] = {
      {"tool answer", 200, dump_json(answer({tool_use("report_joints", ok)})), nullptr},
      {"another tool first", 200,
       dump_json(answer({tool_use("other_tool", Json::object()), tool_use("report_joints", ok)})), nullptr},
      {"list input decides", 200,
       dump_json(answer({tool_use("report_joints", Json::array()), tool_use("report_joints", ok)})),
       "no tool result"},
      {"no content", 200, dump_json(answer(Json::array())), "no tool result"},
      {"no joints key", 200, dump_json(answer({tool_use("report_joints", Json{{"overall_notes", "x"}})})),
       "no tool result"},
      {"no usable entry", 200,
       dump_json(answer({tool_use("report_joints", Json{{"joints", parse_json(R"([{"child":"ghost",
         "joint_type":"fixed"}, {"child":"turntable","joint_type":"hinge"}])")}})})),
       "no opinions"},
      {"server error", 500, R"({"type":"error","error":{"type":"overloaded_error"}})", "no tool result"},
      {"not JSON", 200, "<html>proxy</html>", "no tool result"},
  };
  for (const auto& s : scripts) {
    // A new server for each script, so the count of one request below belongs to that script
    // alone.
    LoopbackServer server([&](const SeenRequest&, httplib::Response& res) {
      res.status = s.status;
      res.set_content(s.body, "application/json");
    });
    const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
    const auto [joints, report] = run_vlm_assist(arm_.parts, arm_.joints);
    EXPECT_EQ(server.seen().size(), 1u) << s.name;  // no retry
    ASSERT_TRUE(report) << s.name;
    if (s.error) {
      // Compares the whole object, so a failure report may carry no other key.
      EXPECT_EQ(*report, (Json{{"available", false}, {"error", s.error}})) << s.name;
      EXPECT_EQ(joints, arm_.joints) << s.name;
    } else {
      EXPECT_EQ((*report)["opinions"].size(), 4u) << s.name;
      EXPECT_EQ((*report)["opinions"][2]["action"], "refine-rev-cont") << s.name;
    }
  }
}

TEST_F(Assist, NothingIsSentWithoutOptingIn) {
  LoopbackServer server([](const SeenRequest&, httplib::Response& res) { res.status = 500; });
  const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
  // Pairs of opt-in flag and key. Only the exact text "1" opts in, so "true" and "1 " with a
  // trailing space do not, and an empty key counts like an unset one.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> envs = {
      {std::nullopt, kKey}, {"0", kKey}, {"true", kKey}, {"1 ", kKey}, {"1", ""}, {"1", std::nullopt}};
  for (const auto& [use, key] : envs) {
    const ScopedEnv u("KINEMORA_USE_VLM", use);
    const ScopedEnv k("ANTHROPIC_API_KEY", key);
    const auto [joints, report] = run_vlm_assist(arm_.parts, arm_.joints);
    // Without opting in there is no report at all, unlike a failed run, which returns one with an
    // error.
    EXPECT_FALSE(report) << use.value_or("(unset)");
    EXPECT_EQ(joints, arm_.joints);
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(Assist, TheEndpointMayMoveOnlyToLoopbackAndTheKeyStaysOut) {
  // A public host, a private network address, and a loopback address with the wrong scheme: all
  // three end in the same setting error.
  for (const char* url : {"https://example.com", "http://10.0.0.1:8080", "ftp://127.0.0.1"}) {
    const ScopedEnv base("KINEMORA_VLM_BASE_URL", std::string(url));
    const auto [joints, report] = run_vlm_assist(arm_.parts, arm_.joints);
    ASSERT_TRUE(report) << url;
    EXPECT_EQ((*report)["error"], "VlmSettingError: KINEMORA_VLM_BASE_URL may only name the loopback interface");
  }
  // A refused connection names no header value either.
  const ScopedEnv closed("KINEMORA_VLM_BASE_URL", "http://127.0.0.1:1");
  const auto [joints, report] = run_vlm_assist(arm_.parts, arm_.joints);
  ASSERT_TRUE(report);
  // A refused connection ends under the same error as an unusable reply.
  EXPECT_EQ((*report)["error"], "no tool result");
  EXPECT_EQ(dump_json(*report).find(kKey), std::string::npos);
}

TEST_F(Assist, EarlyStopsSendNothing) {
  LoopbackServer server([](const SeenRequest&, httplib::Response& res) { res.status = 500; });
  const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
  AssistOptions no_budget;
  no_budget.budget_calls = 0;
  EXPECT_EQ(run_vlm_assist(arm_.parts, arm_.joints, no_budget).second,
            (Json{{"available", false}, {"error", "budget exhausted"}}));
  // A fixed joint at 0.9 is no candidate, whereas the arm's fixed gripper at 0.5 is, so this list
  // leaves nothing to ask.
  std::vector<JointPrediction> sure = {joint("base", "turntable", JointKind::FIXED, {0, 0, 1}, 0.9)};
  EXPECT_EQ(run_vlm_assist(arm_.parts, sure).second, (Json{{"available", false}, {"error", "no candidate joints"}}));
  EXPECT_TRUE(server.seen().empty());
  // Candidates without parts: no view, but the sheet (of titled empty tiles)
  // still goes alone.
  const MessagesClient client;
  const Analysis a = analyze_assembly({}, arm_.joints, client);
  // The byte count is taken from the result itself, so its size is not pinned, but the key must
  // exist: if it were missing, the expected object would still hold it and the comparison would
  // fail. The call counts as one although the server answers 500.
  EXPECT_EQ(a.meta, (Json{{"model", "claude-haiku-4-5"}, {"calls", 1}, {"images", 1}, {"candidates", 4},
                          {"host", "127.0.0.1"}, {"bytes", a.meta.value("bytes", 0)}, {"error", "no tool result"}}));
  EXPECT_EQ(server.seen().size(), 1u);
}

}  // namespace
}  // namespace kinemora::vlm
