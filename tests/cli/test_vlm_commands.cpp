// The vision second opinion from the command line, against a loopback stand-in
// for the hosted model that answers for whichever candidates it is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "cli_run.hpp"
#include "kinemora/dotenv.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/loopback_server.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

using kinemora::testing::LoopbackServer;
using kinemora::testing::ScopedEnv;
using kinemora::testing::SeenRequest;
using testing::run_main;

// Runs the vision commands in process while a loopback server plays the hosted model. The fixture
// directs the base address and the key to that server through the environment, and each test
// switches the opt-in variable itself. The list of requests the server has seen then shows whether
// anything was sent, and the printed text is searched for this key, which must not appear in it.
const std::string kKey = "sk-cli-secret-0815";

// Every candidate of the message is a motorised revolute joint about z with
// stops at +-45 degrees.
void answer_every_candidate(const SeenRequest& req, httplib::Response& res) {
  const Json body = parse_json(req.body);
  // The candidates are read from the last content item of the first message, which must therefore
  // be the text and not an image.
  const std::string text = body["messages"][0]["content"].back()["text"];
  Json joints = Json::array();
  // Captures the name between the quotes, one match per candidate, so the reply covers exactly the
  // joints that were asked about.
  static const std::regex line("- child='([^']*)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    joints.push_back(Json{{"child", (*it)[1].str()}, {"joint_type", "revolute"}, {"actuated", true},
                          {"axis_label", "z"}, {"limit_min", -45}, {"limit_max", 45}, {"part_semantics", "link"},
                          {"confidence", 0.9}, {"rationale", "a servo drives it"}});
  const Json input{{"joints", joints}, {"overall_notes", "a small stacked arm"}};
  // The opinions travel as the input of a tool call, not as plain text.
  const Json reply{{"content", Json::array({Json{{"type", "tool_use"}, {"name", "report_joints"}, {"input", input}}})}};
  res.set_content(dump_json(reply), "application/json");
}

class VlmCommands : public testing::CliFolderTest {
 protected:
  void SetUp() override {
    reset_dotenv_for_tests();
    dir_.write("arm.obj", testing::three_box_obj());
  }
  // Declared before base_, which asks it for its address; it is also destroyed after the variables
  // are restored.
  LoopbackServer server_{answer_every_candidate};
  ScopedEnv base_{"KINEMORA_VLM_BASE_URL", server_.base_url()};
  ScopedEnv key_{"ANTHROPIC_API_KEY", kKey};
  // Unset, so a model configured on the machine cannot replace the default name that the convert
  // test expects.
  ScopedEnv model_{"KINEMORA_VLM_MODEL", std::nullopt};
};

TEST_F(VlmCommands, CheckPrintsTheOpinionsOfOneCall) {
  {
    // Address and key remain set, so the missing switch alone causes the refusal.
    const ScopedEnv off("KINEMORA_USE_VLM", std::nullopt);
    const auto r = run_main({"vlm-check", "arm.obj"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("nothing is sent"), std::string::npos) << r.err;
    EXPECT_TRUE(server_.seen().empty());
  }
  const ScopedEnv on("KINEMORA_USE_VLM", "1");
  const auto r = run_main({"vlm-check", "arm.obj", "--model", "claude-test"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Both candidates travel in one request. The assertion also guards the access to the first
  // element below.
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(parse_json(server_.seen()[0].body)["model"], "claude-test");
  EXPECT_EQ(r.out.rfind("model: claude-test  calls: 1  images: 3  candidates: 2\nsent: 3 image(s), ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find(" candidate(s) to 127.0.0.1\n"), std::string::npos) << r.out;
  // The numbers are reformatted on the way: the reply's -45 prints as -45.0 and its 0.9 as 0.90.
  EXPECT_NE(r.out.find("  arm: revolute axis=z actuated=true limits=[-45.0, 45.0] conf=0.90 (link)\n"
                       "      a servo drives it\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("notes: a small stacked arm\n"), std::string::npos);
  // Both streams are joined, so a key printed on either would be found.
  EXPECT_EQ((r.out + r.err).find(kKey), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("out"));  // writes nothing
}

TEST_F(VlmCommands, ConvertSendsOnlyWhenAskedAndOptedIn) {
  const ScopedEnv on("KINEMORA_USE_VLM", "1");
  // Opted in but without --vlm: the variable alone must not start a request.
  const auto plain = run_main({"convert", "arm.obj", "-o", "plain", "--no-zip"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("  vlm: not requested\n"), std::string::npos) << plain.out;
  {
    const ScopedEnv off("KINEMORA_USE_VLM", std::nullopt);  // the key alone sends nothing
    const auto asked = run_main({"convert", "arm.obj", "-o", "asked", "--no-zip", "--vlm"});
    ASSERT_EQ(asked.code, 0) << asked.err;
    // The open bracket tells this case from the plain run: here a reason follows.
    EXPECT_NE(asked.out.find("  vlm: not requested ("), std::string::npos) << asked.out;
  }
  // One server lives through the whole test, so this covers both runs above and makes the later
  // count of one belong to the third.
  EXPECT_TRUE(server_.seen().empty());

  const auto r = run_main({"convert", "arm.obj", "-o", "out", "--no-zip", "--vlm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server_.seen().size(), 1u);
  // Each of the two candidates is adopted with its limits and its motor flag, hence 2 three times
  // and no agreement.
  EXPECT_NE(r.out.find("  vlm (Claude claude-haiku-4-5): 1 call/3 img -> agree 0, adopted 2, limits 2, intent 2\n"
                       "  vlm sent: 3 image(s), "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  // An external URDF parser has to accept the file too, not just this program's own reader.
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", "out/arm.urdf"}).exit_code, 0);
  const std::string urdf = read_text_file("out/arm.urdf");
  EXPECT_NE(urdf.find("type=\"revolute\""), std::string::npos) << urdf;
  const Json review = read_json_file("out/arm.review.json");
  int decided = 0;
  // A joint without a source falls back to an empty string and is not counted; the prefix must
  // stand at position 0.
  for (const auto& j : review["joints"])
    if (j.value("source", "").rfind("vlm:haiku(", 0) == 0) ++decided;
  EXPECT_EQ(decided, 2) << dump_json(review["joints"]);
  const std::string provenance = read_text_file("out/arm.provenance.json");
  EXPECT_NE(provenance.find("\"vlm-hosted\""), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli
