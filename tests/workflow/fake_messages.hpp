#pragma once
// The FAKE Messages API of the intake tests: a loopback server answering each
// request with the next scripted reply (the last one repeats), and the
// environment that points the intake at it with a test key.
#include <string>
#include <utility>
#include <vector>

#include "kinemora/dotenv.hpp"
#include "kinemora/json.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::workflow::testing {

using kinemora::testing::LoopbackServer;
using kinemora::testing::ScopedEnv;
using kinemora::testing::SeenRequest;

inline const std::string kKey = "sk-test-intake-secret-0815";

struct Reply {
  int status = 200;
  std::string body;
};

// A reply whose one tool_use block is report_mission with `input`.
inline Reply tool_reply(const Json& input, const std::string& name = "report_mission") {
  const Json block = {{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}};
  return {200, dump_json(Json{{"id", "m1"}, {"type", "message"}, {"content", Json::array({block})}})};
}

inline Reply mission_reply(const Json& mission, const Json& notes = Json::array()) {
  return tool_reply(Json{{"mission", mission}, {"notes", notes}});
}

class FakeMessages {
 public:
  explicit FakeMessages(std::vector<Reply> replies)
      : replies_(std::move(replies)),
        server_([this](const SeenRequest&, httplib::Response& res) {
          const Reply& r = replies_[std::min(next_++, replies_.size() - 1)];
          res.status = r.status;
          res.set_content(r.body, "application/json");
        }),
        url_("KINEMORA_VLM_BASE_URL", server_.base_url()) {
    reset_dotenv_for_tests();
  }

  std::vector<SeenRequest> seen() { return server_.seen(); }
  // The user text of request `i`.
  std::string user_text(std::size_t i) { return parse_json(seen().at(i).body)["messages"][0]["content"]; }

 private:
  std::vector<Reply> replies_;
  std::size_t next_ = 0;
  LoopbackServer server_;
  ScopedEnv url_;
  ScopedEnv key_{"ANTHROPIC_API_KEY", kKey};
  ScopedEnv switch_{"KINEMORA_USE_NL_INTAKE", std::nullopt};
  ScopedEnv model_{"KINEMORA_INTAKE_MODEL", std::nullopt};
};

}  // namespace kinemora::workflow::testing
