// kinemora-auto-flywheel against a loopback backend: login, export, merge
// and the hand-over to the scheduler; where credentials come from; what is
// never sent or shown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli_run.hpp"
#include "kinemora/cli/auto_flywheel_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/loopback_server.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::LoopbackServer;
using kinemora::testing::ScopedEnv;

// sync() searches both output streams for these two strings after a run, so they must be
// distinctive enough not to turn up in an ordinary message.
constexpr const char* kPassword = "hunter2-secret";
constexpr const char* kToken = "jwt.admin.token";

// The base class holds dir_, which is therefore built before the ScopedEnv members that take their
// paths from it. The address and credential variables start at nullopt, so a developer's own
// settings cannot reach a test; a test that needs them adds its own ScopedEnv on top.
struct AutoFlywheelTest : cli::testing::CliFolderTest {
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  ScopedEnv url{"KINEMORA_BACKEND_URL", std::nullopt};
  ScopedEnv email{"KINEMORA_ADMIN_EMAIL", std::nullopt};
  ScopedEnv password{"KINEMORA_ADMIN_PASSWORD", std::nullopt};
  ScopedEnv models{"KINEMORA_MODEL_DIR", (dir_.path() / "live").string()};
  std::vector<std::vector<std::string>> retrain_calls;

  cli::testing::Run sync(const std::vector<std::string>& argv) {
    // Takes the place of the real scheduler: it records the arguments and reports success, so no
    // training starts. It captures this, which is fine because it is used only while sync() runs.
    const retrain::RetrainFn fn = [this](const std::vector<std::string>& a, Console&) {
      retrain_calls.push_back(a);
      return 0;
    };
    // capture() calls with two parameters; the lambda adds fn as the third that auto_flywheel_main
    // expects.
    auto r = cli::testing::capture([&](const auto& a, Console& c) { return auto_flywheel_main(a, c, fn); }, argv);
    // These checks sit in the helper so that the failing runs are covered too, where an error text
    // could quote a request or a reply. They are EXPECT, not ASSERT, because the function still
    // has to return r.
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    return r;
  }

  // The path continues the folder given to XDG_CONFIG_HOME above, and the two have to stay in
  // step. The mode is set by chmod after the write, which makes it exact whatever the umask is;
  // calling this again replaces the text and the mode.
  fs::path write_auth_file(const std::string& text, mode_t mode) {
    const fs::path file = dir_.path() / "config" / "kinemora" / "flywheel_auth.json";
    fs::create_directories(file.parent_path());
    write_text_atomic(file, text);
    ::chmod(file.c_str(), mode);
    return file;
  }
};

// The backend: a login that hands out the token, an export behind it.
LoopbackServer::Handler backend(const std::string& corpus, bool admin = true) {
  // The captures are copies because the handler is returned and runs after this function's
  // parameters are gone.
  return [=](const kinemora::testing::SeenRequest& req, httplib::Response& res) {
    if (req.path == "/cloud/login") {
      res.set_content(std::string(R"({"token": ")") + kToken + "\", \"is_admin\": " + (admin ? "true" : "false") + "}",
                      "application/json");
    } else if (req.header("Authorization") == std::string("Bearer ") + kToken) {
      res.set_content(corpus, "application/x-ndjson");
    } else {
      // An export request with a missing or wrong token ends here, so a forgotten header shows up
      // as a failed run and not as an empty corpus.
      res.status = 403;
    }
  };
}

TEST_F(AutoFlywheelTest, LogsInPullsMergesAndRetrainsWhenDue) {
  // The blank line between the two records is deliberate: it must not be counted, so three lines
  // give "pulled 2 correction record(s)".
  const std::string corpus =
      "{\"record_id\": \"a\", \"corrections\": []}\n\n{\"record_id\": \"b\", \"corrections\": []}\n";
  LoopbackServer server(backend(corpus));
  // The two extra slashes must be dropped before a path is appended; otherwise the first request
  // would not arrive as /cloud/login.
  ScopedEnv u{"KINEMORA_BACKEND_URL", server.base_url() + "//"};
  ScopedEnv e{"KINEMORA_ADMIN_EMAIL", "admin@example.org"};
  ScopedEnv p{"KINEMORA_ADMIN_PASSWORD", kPassword};

  // With --min-new 1 the two new records are enough for a retrain: 2 >= 1, which is also the
  // reason printed further down.
  const auto r = sync({"--datasets", "corpus", "--min-new", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto seen = server.seen();
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/cloud/login");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, std::string(R"({"email": "admin@example.org", "password": ")") + kPassword + "\"}");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  // target is compared here and not path, because the query string is part of what is checked. A
  // first pull has no earlier timestamp to start from and asks for since=0.0.
  EXPECT_EQ(seen[1].target, "/cloud/admin/flywheel/export?format=corrections_jsonl&since=0.0");
  EXPECT_NE(r.out.find("[auto-flywheel] pulled 2 correction record(s) -> dataset/corrections.jsonl (2 new)"),
            std::string::npos)
      << r.out;
  // The pulled text is kept byte for byte, blank line included, in a file separate from the merged
  // corrections.jsonl.
  EXPECT_EQ(read_text_file("dataset/corrections.pulled.jsonl"), corpus);
  ASSERT_EQ(retrain_calls.size(), 1u);
  // The position is fixed: a new or moved argument in the scheduler call breaks this line even if
  // the value is still passed.
  EXPECT_EQ(retrain_calls[0][3], "out/corpus_staging");
  EXPECT_NE(r.out.find("[auto-flywheel] retrain: {\"ran\": true, \"reason\": \"2 new corrections (>= 1)\""),
            std::string::npos)
      << r.out;

  // An empty corpus: said so, and the scheduler is not asked.
  LoopbackServer empty(backend(" \n"));
  // Replaces just the address; the email and password set above still apply to the second run.
  ScopedEnv u2{"KINEMORA_BACKEND_URL", empty.base_url()};
  const auto idle = sync({});
  EXPECT_EQ(idle.code, 0);
  EXPECT_NE(idle.out.find("no data yet (no users/corrections)"), std::string::npos);
  // Still the one call from the first run.
  EXPECT_EQ(retrain_calls.size(), 1u);
}

// The password only goes where it was meant to: a redirect is a refusal,
// plain http only to this machine, and a non-administrator gets no export.
TEST_F(AutoFlywheelTest, NeverSendsThePasswordElsewhere) {
  // A fully working backend, so a client that followed the redirect would log in here and leave a
  // trace in seen().
  LoopbackServer elsewhere(backend("{}\n"));
  LoopbackServer redirecting([&](const kinemora::testing::SeenRequest&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", elsewhere.base_url() + "/cloud/login");
  });
  ScopedEnv e{"KINEMORA_ADMIN_EMAIL", "admin@example.org"};
  ScopedEnv p{"KINEMORA_ADMIN_PASSWORD", kPassword};
  {
    ScopedEnv u{"KINEMORA_BACKEND_URL", redirecting.base_url()};
    const auto r = sync({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[auto-flywheel] login HTTP 302: Found"), std::string::npos) << r.err;
    // One request also means that the refused login is not tried again.
    EXPECT_EQ(redirecting.seen().size(), 1u);
    EXPECT_TRUE(elsewhere.seen().empty());
  }
  {
    // The host is not this machine, so the address alone must be enough for a refusal. The
    // loopback servers of the other tests stay usable over plain http.
    ScopedEnv u{"KINEMORA_BACKEND_URL", "http://backend.example.org"};
    const auto r = sync({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("login failed: backend URL must use https"), std::string::npos) << r.err;
  }
  {
    // The login itself succeeds and hands out a token; is_admin being false is what has to stop
    // the run.
    LoopbackServer plain(backend("{}\n", /*admin=*/false));
    ScopedEnv u{"KINEMORA_BACKEND_URL", plain.base_url()};
    const auto r = sync({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("login failed: admin@example.org is not an admin on this backend"), std::string::npos);
    EXPECT_EQ(plain.seen().size(), 1u);  // the login only
  }
  // Holds for all three refusals together: no folder was made and the scheduler was not asked.
  EXPECT_FALSE(fs::exists("dataset"));
  EXPECT_TRUE(retrain_calls.empty());
}

// Address and credentials come from one source: the environment when it
// names credentials, else the private credentials file.
TEST_F(AutoFlywheelTest, CredentialsFileMustBePrivateAndIsNotMixedWithTheEnvironment) {
  // An empty corpus is enough here: a run then makes two requests, login and export, and still
  // exits with 0.
  LoopbackServer file_backend(backend(""));
  LoopbackServer env_backend(backend(""));
  const std::string file_text = "{\"backend_url\": \"" + file_backend.base_url() +
                                "\", \"email\": \"file@example.org\", \"password\": \"" + kPassword + "\"}";

  const auto none = sync({});
  // Missing or unusable credentials exit with 2, while a login that was tried and refused exits
  // with 1.
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("[auto-flywheel] no credentials."), std::string::npos);

  // Mode 0644 lets the group and others read the password. The refusal has to come before any
  // request, hence the empty seen() list below.
  write_auth_file(file_text, 0644);
  const auto open = sync({});
  EXPECT_EQ(open.code, 2);
  EXPECT_NE(open.err.find("only you can read (chmod 600)"), std::string::npos) << open.err;
  EXPECT_TRUE(file_backend.seen().empty());

  // Same text, new mode, so the permission bits alone decide between this run and the one before.
  write_auth_file(file_text, 0600);
  EXPECT_EQ(sync({"--no-retrain"}).code, 0);
  ASSERT_EQ(file_backend.seen().size(), 2u);
  EXPECT_NE(file_backend.seen()[0].body.find("file@example.org"), std::string::npos);

  // Credentials in the environment never travel to the file's address.
  ScopedEnv u{"KINEMORA_BACKEND_URL", env_backend.base_url()};
  ScopedEnv e{"KINEMORA_ADMIN_EMAIL", "env@example.org"};
  ScopedEnv p{"KINEMORA_ADMIN_PASSWORD", kPassword};
  EXPECT_EQ(sync({"--no-retrain"}).code, 0);
  // The file is still there, complete and private, yet its backend stays at the two earlier
  // requests while the other one gets two of its own.
  EXPECT_EQ(file_backend.seen().size(), 2u);
  ASSERT_EQ(env_backend.seen().size(), 2u);
  EXPECT_NE(env_backend.seen()[0].body.find("env@example.org"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli
