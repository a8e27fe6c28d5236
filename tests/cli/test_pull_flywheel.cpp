// kinemora-pull-flywheel against a loopback backend: the request it makes,
// the merge into the correction log, and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "kinemora/cli/corpus_commands.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/fs.hpp"
#include "support/loopback_server.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using corpus::count_lines;
using testing::LoopbackServer;

struct PullRun {
  int code;
  std::string out, err;
};

PullRun pull(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  const int code = pull_flywheel_main(argv, console);
  return {code, out.str(), err.str()};
}

constexpr const char* kToken = "eyJhbGciOi.secret.token";

struct PullFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path token_file = dir / "token";
  fs::path log = dir / "dataset" / "corrections.jsonl";
  void SetUp() override { write_text_atomic(token_file, std::string(kToken) + "\n"); }
};

TEST_F(PullFixture, SendsTheBearerTokenAndMergesNewRecordsIntoTheLog) {
  const std::string local = R"({"record_id": "local", "corrections": []})";
  const std::string body = "{\"record_id\": \"remote\", \"corrections\": []}\r\n\r\n" + local + "\n";
  LoopbackServer server([&](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content(body, "application/x-ndjson");
  });
  fs::create_directories(log.parent_path());
  write_text_atomic(log, local + "\n");

  const PullRun r = pull({"--url", server.base_url() + "/api//", "--token-file", token_file.string(), "--out",
                      log.string(), "--since", "300"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/cloud/admin/flywheel/export?format=corrections_jsonl&since=300.0");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
  // The answer as received in its own file; the log keeps its own record
  // and gains only the one it did not have.
  EXPECT_EQ(read_text_file(dir / "dataset" / "corrections.pulled.jsonl"), body);
  EXPECT_EQ(read_text_file(log), local + "\n" + R"({"record_id": "remote", "corrections": []})" + "\n");
  // The merged log is what calibration and the summary read with Python's json.
  const auto merged = testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json, sys\nprint(len([json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]))", log.string()});
  EXPECT_EQ(merged.exit_code, 0);
  EXPECT_EQ(merged.out, "2\n");
  EXPECT_NE(r.out.find("[pull-flywheel] 2 correction record(s) -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 new merged into"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kToken), std::string::npos);

  // Pulling again adds nothing; the default since is 0.0 and the token can
  // come from the environment.
  std::optional<PullRun> env_run;
  {
    const testing::ScopedEnv token(kFlywheelTokenEnv, kToken);
    env_run = pull({"--url", server.base_url(), "--out", log.string()});
  }
  const PullRun& again = *env_run;
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(server.seen().back().query, "format=corrections_jsonl&since=0.0");
  EXPECT_NE(again.out.find("0 new merged"), std::string::npos) << again.out;
  EXPECT_EQ(count_lines(read_text_file(log)), 2u);
}

TEST_F(PullFixture, RefusalsAndRedirectsWriteNothingAndLeakNoToken) {
  LoopbackServer elsewhere([](const testing::SeenRequest&, httplib::Response& res) { res.set_content("", "text/plain"); });
  LoopbackServer backend([&](const testing::SeenRequest& req, httplib::Response& res) {
    if (req.path == "/moved") {
      res.status = 302;
      res.set_header("Location", elsewhere.base_url() + "/cloud/admin/flywheel/export");
      return;
    }
    res.status = 403;
  });
  const PullRun refused = pull({"--url", backend.base_url(), "--token-file", token_file.string(), "--out", log.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "[pull-flywheel] HTTP 403: Forbidden (is the token an admin JWT?)\n");
  EXPECT_FALSE(fs::exists(log.parent_path()));

  const PullRun moved = pull({"--url", backend.base_url() + "/moved", "--token-file", token_file.string(), "--out",
                          log.string()});
  EXPECT_EQ(moved.code, 1);
  EXPECT_TRUE(elsewhere.seen().empty());  // the redirect is not followed: the token stays home
  EXPECT_FALSE(fs::exists(log.parent_path()));

  // Unreachable, plain http to another host, a token on the command line.
  const PullRun down = pull({"--url", "http://127.0.0.1:1", "--token-file", token_file.string(), "--out", log.string()});
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.err.rfind("[pull-flywheel] connection failed: ", 0), 0u) << down.err;
  const PullRun clear = pull({"--url", "http://backend.example.org", "--token-file", token_file.string()});
  EXPECT_EQ(clear.code, 1);
  EXPECT_NE(clear.err.find("https"), std::string::npos) << clear.err;
  const PullRun argv_token = pull({"--url", backend.base_url(), "--token", kToken});
  EXPECT_EQ(argv_token.code, 2);
  for (const PullRun* r : {&refused, &moved, &down, &clear, &argv_token}) {
    EXPECT_EQ(r->out.find(kToken), std::string::npos);
    EXPECT_EQ(r->err.find(kToken), std::string::npos);
  }
  EXPECT_EQ(backend.seen().size(), 2u);

  // Credentials in the URL itself are never shown, nor a query that may hold a token.
  for (const std::string url : {"http://admin:hunter2@backend.example.org/?key=qwerty", "ftp://admin:hunter2@x/?key=qwerty"}) {
    const PullRun r = pull({"--url", url, "--token-file", token_file.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("://***@"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("qwerty"), std::string::npos) << r.err;
  }
}

TEST_F(PullFixture, AnAnswerOverTheCapIsAClearErrorAndNothingMore) {
  LoopbackServer backend([](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "application/x-ndjson");
  });
  try {
    corpus::fetch_corrections(backend.base_url(), kToken, 0.0, 30.0, 4096);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the backend's answer is larger than 4096 bytes, the most a pull reads; pull in steps with --since");
  }
  EXPECT_EQ(corpus::fetch_corrections(backend.base_url(), kToken, 0.0, 30.0, 2 << 20).size(), 1u << 20);
}

}  // namespace
}  // namespace kinemora::cli
