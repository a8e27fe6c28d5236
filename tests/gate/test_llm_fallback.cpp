// The gate's repair proposal against a loopback stand-in for the Messages API:
// what one request carries, which answers give a proposal, and that nothing
// is sent without the opt-in.
#include <gtest/gtest.h>

#include "kinemora/dotenv.hpp"
#include "kinemora/gate/llm_fallback.hpp"
#include "kinemora/redact.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::gate {
namespace {

using kinemora::testing::LoopbackServer;
using kinemora::testing::ScopedEnv;
using kinemora::testing::SeenRequest;

// A recognisable value, so that a test can search a request body for it and check that it is
// missing.
const std::string kKey = "sk-gate-secret-0815";

Json tool_use(const std::string& name, const Json& input) {
  return Json{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}};
}
Json text_block() { return Json{{"type", "text"}, {"text", "Looking at the log..."}}; }
Json answer(Json blocks) { return Json{{"id", "m1"}, {"type", "message"}, {"content", std::move(blocks)}}; }

// The members set the opt-in and the key for the length of a test, and a test narrows them with a
// ScopedEnv of its own. ask() runs one server per call and leaves what it received in seen_.
class Proposal : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so both variables are already set when the dotenv
  // state is reset.
  void SetUp() override { reset_dotenv_for_tests(); }
  // Serves `body` with `status` and returns what propose_fix made of it.
  std::optional<Json> ask(int status, const std::string& body, const std::string& evidence = "log",
                          const ProposeOptions& options = {}) {
    LoopbackServer server([&](const SeenRequest&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Declared after the server and so destroyed before it: the address is withdrawn while the
    // server still exists.
    const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
    auto result = propose_fix(evidence, options);
    // Taken before the server goes out of scope. It replaces the earlier list, so seen_ holds the
    // requests of the latest call only.
    seen_ = server.seen();
    return result;
  }
  ScopedEnv use_{"KINEMORA_USE_LLM_FALLBACK", "1"};
  ScopedEnv key_{"ANTHROPIC_API_KEY", kKey};
  std::vector<SeenRequest> seen_;
};

const Json kProposal{{"diagnosis", "gate_extra is not declared"},
                     {"patch_description", "add <depend>gate_extra</depend> to src/probe/package.xml"},
                     {"confidence", 0.8}};

TEST_F(Proposal, TheFirstMatchingToolBlockDecides) {
  // Lacks a required field, has an extra one and a confidence of 7. It must still come back as it
  // is, since the schema is sent to the model but the answer is not checked against it.
  const Json odd{{"diagnosis", "unsure"}, {"confidence", 7}, {"extra", true}};
  // Blocks of another type or name are skipped. The first propose_repair block ends the walk even
  // when its input is not an object, so a good block behind a bad one is not used. The status
  // counts too: a valid proposal sent with HTTP 500 gives nothing.
  const std::vector<std::tuple<const char*, int, Json, std::optional<Json>>> cases = {
      {"tool_use", 200, answer({tool_use("propose_repair", kProposal)}), kProposal},
      {"text then tool_use", 200, answer({text_block(), tool_use("propose_repair", kProposal)}), kProposal},
      {"wrong tool name", 200, answer({tool_use("report_joints", kProposal)}), std::nullopt},
      {"wrong name, then the right one", 200,
       answer({tool_use("report_joints", Json::object()), tool_use("propose_repair", kProposal)}), kProposal},
      {"list input stops the walk", 200,
       answer({tool_use("propose_repair", Json::array({1, 2})), tool_use("propose_repair", kProposal)}), std::nullopt},
      {"text input", 200, answer({tool_use("propose_repair", "fix it")}), std::nullopt},
      {"block without a name", 200, answer({Json{{"type", "tool_use"}, {"input", kProposal}}}), std::nullopt},
      {"no content", 200, answer(Json::array()), std::nullopt},
      {"unchecked fields pass through", 200, answer({tool_use("propose_repair", odd)}), odd},
      {"HTTP 500", 500, answer({tool_use("propose_repair", kProposal)}), std::nullopt},
  };
  for (const auto& [what, status, body, expected] : cases) {
    EXPECT_EQ(ask(status, dump_json(body)), expected) << what;
    EXPECT_EQ(seen_.size(), 1u) << what;  // one request, never repeated
  }
  // A body that cannot be parsed gives an empty result, not an exception.
  EXPECT_EQ(ask(200, "not json"), std::nullopt);
}

TEST_F(Proposal, OneRequestOfExactlyTheDocumentedFields) {
  const std::string evidence = "CMake Error: gate_extra\n";
  ASSERT_TRUE(ask(200, dump_json(answer({tool_use("propose_repair", kProposal)})), evidence));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].path, "/v1/messages");
  EXPECT_EQ(seen_[0].header("x-api-key"), kKey);
  // The key travels in its header only and must not turn up in the body.
  EXPECT_EQ(seen_[0].body.find(kKey), std::string::npos);
  const Json body = parse_json(seen_[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // The order is compared as well as the names, which works because Json keeps its keys in the
  // order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "tool_choice", "messages"}));
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_EQ(body["max_tokens"], 1024);
  const std::string system = body["system"];
  EXPECT_EQ(system.rfind("You are a ROS 2 / Gazebo robotics engineer diagnosing", 0), 0u);
  EXPECT_NE(system.find("-- you are the fallback.\n\nDiagnose the root cause"), std::string::npos);
  // 46 is the length of the closing sentence and has to change along with it.
  EXPECT_EQ(system.substr(system.size() - 46), "Reply ONLY by calling the propose_repair tool.");
  EXPECT_EQ(body["tools"], Json::array({propose_repair_tool()}));
  // Naming the tool obliges the model to call it, which fits a parser that reads nothing but
  // tool_use blocks.
  EXPECT_EQ(body["tool_choice"], (Json{{"type", "tool"}, {"name", "propose_repair"}}));
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role": "user", "content": "CMake Error: gate_extra\n"}])"));
  EXPECT_EQ(propose_repair_tool()["input_schema"]["required"],
            Json::array({"diagnosis", "patch_description", "confidence"}));
  EXPECT_EQ(propose_repair_tool()["input_schema"]["properties"]["confidence"]["type"], "number");

  // The model as named; an empty name is the default, read at load time.
  const ScopedEnv later("KINEMORA_GATE_LLM_MODEL", "changed-later");
  for (const auto& [model, sent] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"claude-x", "claude-x"}, {"", "claude-haiku-4-5"}, {std::nullopt, "claude-haiku-4-5"}}) {
    // The reply "{}" holds no proposal and the result is dropped; what matters here is the request
    // left in seen_.
    ask(200, "{}", "", {.model = model, .max_tokens = 77});
    ASSERT_EQ(seen_.size(), 1u);
    const Json b = parse_json(seen_[0].body);
    EXPECT_EQ(b["model"], sent);
    EXPECT_EQ(b["max_tokens"], 77);
    EXPECT_EQ(b["messages"][0]["content"], "");  // empty evidence still goes
  }
}

TEST_F(Proposal, SecretsAndHomeFoldersStayHomeAndTheLogIsCapped) {
  // Moves the home folder to an unusual place, so that shortening it to "~" has to follow HOME and
  // not only the /home and /root patterns.
  const ScopedEnv home("HOME", "/srv/builder");
  // The name before the value decides, with "=" as with ": ". Quotes around a value stay in place,
  // and AUTHOR=me is left alone although the name begins with AUTH.
  const std::string evidence =
      "env: ANTHROPIC_API_KEY=" + kKey + " GITHUB_TOKEN='ghp_x1' AUTHOR=me\n"
      "ONSHAPE_SECRET_KEY: abc123\n/home/alice/ws/src/probe/CMakeLists.txt:4 and /srv/builder/ws /root/x\n";
  ask(200, "{}", evidence);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(parse_json(seen_[0].body)["messages"][0]["content"],
            "env: ANTHROPIC_API_KEY=<redacted> GITHUB_TOKEN='<redacted>' AUTHOR=me\n"
            "ONSHAPE_SECRET_KEY: <redacted>\n~/ws/src/probe/CMakeLists.txt:4 and ~/ws ~/x\n");

  // 80,002 bytes with different letters at the two ends, so the checks below can tell that both
  // the head and the tail were kept and the cut was made in between.
  const std::string big = std::string(40000, 'a') + "\xc3\xa9" + std::string(40000, 'z');
  ask(200, "{}", big);
  const std::string sent = parse_json(seen_.at(0).body)["messages"][0]["content"];
  // The 64 bytes leave room for the marker that replaces the omitted middle.
  EXPECT_LE(sent.size(), kMaxEvidenceBytes + 64);
  EXPECT_EQ(sent.substr(0, 10), "aaaaaaaaaa");
  EXPECT_EQ(sent.substr(sent.size() - 10), "zzzzzzzzzz");
  EXPECT_NE(sent.find(" bytes omitted ..."), std::string::npos);
}

TEST_F(Proposal, NothingIsSentWithoutTheOptIn) {
  LoopbackServer server([](const SeenRequest&, httplib::Response& res) {
    res.set_content(dump_json(answer({tool_use("propose_repair", kProposal)})), "application/json");
  });
  const ScopedEnv base("KINEMORA_VLM_BASE_URL", server.base_url());
  // Shows first that the setup would send, so the refusals below come from the changed variables
  // and not from a broken fixture.
  ASSERT_TRUE(available());
  // Only the exact text "1" opts in; "true" and "1 " with a trailing space do not. With the opt-in
  // given, an empty or unset key still refuses.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> envs = {
      {std::nullopt, kKey}, {"0", kKey}, {"true", kKey}, {"1 ", kKey}, {"1", ""}, {"1", std::nullopt}};
  for (const auto& [use, key] : envs) {
    // Covers the fixture's value for one pass of the loop; nullopt removes the variable.
    const ScopedEnv u("KINEMORA_USE_LLM_FALLBACK", use);
    const ScopedEnv k("ANTHROPIC_API_KEY", key);
    EXPECT_FALSE(available()) << use.value_or("(unset)");
    EXPECT_EQ(propose_fix("log"), std::nullopt) << use.value_or("(unset)");
  }
  // The vision switch is not this one.
  const ScopedEnv u("KINEMORA_USE_LLM_FALLBACK", std::nullopt);
  const ScopedEnv vision("KINEMORA_USE_VLM", "1");
  EXPECT_EQ(propose_fix("log"), std::nullopt);
  // An endpoint off the loopback interface is never used.
  const ScopedEnv on("KINEMORA_USE_LLM_FALLBACK", "1");
  // Opt-in and key are both in order again at this point, so the address alone causes the refusal.
  const ScopedEnv away("KINEMORA_VLM_BASE_URL", "https://example.com");
  EXPECT_FALSE(available());
  EXPECT_EQ(propose_fix("log"), std::nullopt);
  // Checked once at the end, over all the calls above, since an empty result alone would not prove
  // that no request went out.
  EXPECT_TRUE(server.seen().empty());
}

TEST(SecretNames, WhatCountsAsASecret) {
  // Case does not matter, and the telling word may stand anywhere in the name, as in
  // ONSHAPE_SECRET_BEARER.
  for (const char* name : {"ANTHROPIC_API_KEY", "github_token", "DB_PASSWORD", "ONSHAPE_SECRET_BEARER", "HTTP_AUTH",
                           "AWS_CREDENTIALS", "MYSQL_PASSWD"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  // AUTHOR contains AUTH but is no secret, while HTTP_AUTH above is one, so a plain substring
  // search for AUTH would not do.
  for (const char* name : {"PATH", "HOME", "AUTHOR", "ROS_DOMAIN_ID", "KINEMORA_USE_LLM_FALLBACK"})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

}  // namespace
}  // namespace kinemora::gate
