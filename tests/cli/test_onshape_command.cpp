// "tarvell-urdf onshape <url>" converts a document served by the loopback
// fake of the Onshape API, and reports a failed read as an error without
// the credentials a server may echo back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/cli_run.hpp"
#include "ingest_onshape/rover_assembly.hpp"
#include "ingest_onshape_api/onshape_env.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/service/job_store.hpp"

namespace kinemora::cli {
namespace {

namespace rover = kinemora::testing::rover;

// Exercises the onshape command against a local fake server, first with a served rover document
// and then with a server that answers every request with an error. The base SetUp runs first, then
// the rover is registered on the fake, and use() is called last with the same keys the fake was
// built with. The second fixture serves nothing itself, since its test builds a new fake for each
// set of credentials and searches command output, job state and the job file for them.
class OnshapeCommand : public kinemora::testing::OnshapeEnv {
 protected:
  void SetUp() override {
    OnshapeEnv::SetUp();
    rover::serve_rover(fake_);
    use(fake_, kinemora::testing::kKeys);
  }
  kinemora::testing::OnshapeFake fake_{kinemora::testing::kKeys};
};

TEST_F(OnshapeCommand, ConvertsADocumentAndReportsFailures) {
  const auto ok = testing::run_main({"onshape", rover::document_url(), "-o", "out", "--no-zip"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.out.find("[OK] Converted Onshape '" + rover::document_url() + "'"), std::string::npos) << ok.out;
  // Six joints for seven links is what a single tree needs: each link except the root hangs from
  // one joint.
  EXPECT_NE(ok.out.find("links: 7  joints: 6"), std::string::npos) << ok.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "chassis.urdf"));

  // The parser accepts this address as plain text, so the failure comes from the read and exits 1,
  // not 2 as a usage error would.
  const auto bad = testing::run_main({"onshape", "https://cad.onshape.com/documents/NotAnId42", "-o", "bad"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("error: onshape conversion failed: Could not read the Onshape assembly"), std::string::npos)
      << bad.err;
}

// Answers every request 500 with the request echoed back: its headers as
// lines and as JSON, and its address with the key as a query.
void echo_requests(kinemora::testing::OnshapeFake& fake, const std::string& key) {
  // The key is captured by value because the handler runs after this function has returned.
  fake.otherwise([key](const kinemora::testing::SeenRequest& req, httplib::Response& res) {
    Json headers = Json::object();
    std::string lines;
    for (const auto& [name, value] : req.headers) {
      // A repeated header name keeps just its last value here, while the plain lines keep each
      // occurrence.
      headers[name] = value;
      lines += name + ": " + value + "\r\n";
    }
    res.status = 500;
    // The key is added to the echoed address explicitly, so it appears in the body even when no
    // request header carries it in plain form.
    res.set_content(lines + Json{{"headers", headers}, {"url", "https://api" + req.path + "?accessKey=" + key}}.dump(),
                    "text/plain");
  });
}

class OnshapeSecrets : public kinemora::testing::OnshapeEnv {};

TEST_F(OnshapeSecrets, AnEchoingServerGetsNoCredentialIntoAnErrorAJobOrItsManifest) {
  int round = 0;
  for (const kinemora::testing::OnshapeCreds& creds :
       {kinemora::testing::kKeys, kinemora::testing::OnshapeCreds{"AccessKey42", "Secret/Key+99", "the-token-77"}}) {
    // The round number gives each set of credentials its own output and job folders, so one round
    // cannot read the other's files.
    const std::string tag = std::to_string(++round);
    kinemora::testing::OnshapeFake fake(creds);
    echo_requests(fake, creds.access_key);
    use(fake, creds);
    // What must show nowhere: the credentials and the signed authorization.
    const auto leaks = [&](const std::string& text) {
      // Returns the leaked values instead of a bool, so a failing comparison shows which ones got
      // through.
      std::vector<std::string> found;
      for (const std::string& secret : {creds.access_key, creds.secret_key, creds.bearer})
        if (!secret.empty() && text.find(secret) != std::string::npos) found.push_back(secret);
      for (const auto& seen : fake.checked()) {
        const std::string auth = seen.request.header("Authorization");
        // Keeps what follows the scheme: "Basic abc" gives "abc". Without a space, find returns
        // npos, and npos + 1 wraps to 0, so the whole header is used.
        const std::string credential = auth.substr(auth.find(' ') + 1);
        // Values of eight characters or fewer, including the empty one of an absent header, are
        // ignored, since they could match ordinary text by chance.
        if (credential.size() > 8 && text.find(credential) != std::string::npos) found.push_back(credential);
      }
      return found;
    };
    const auto run = testing::run_main({"onshape", rover::document_url(), "-o", "out" + tag});
    EXPECT_EQ(run.code, 1);
    // Seeing the status in the message proves the echoing reply was reached; without that, the
    // leak check below could pass on an unrelated failure.
    EXPECT_NE(run.err.find("Onshape API error 500"), std::string::npos) << run.err;
    EXPECT_EQ(leaks(run.err + run.out), std::vector<std::string>{}) << run.err;

    service::JobStore store(dir_ / ("jobs" + tag), 1);
    const auto job = store.submit_onshape(rover::document_url());
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The deadline bounds the wait, so a job that never finishes fails the status check below
    // instead of hanging the test.
    while (!job->snapshot().finished_at && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    store.shutdown();
    const service::JobFields f = job->snapshot();
    EXPECT_EQ(f.status, "error");
    EXPECT_NE(f.error.value_or("").find("Onshape API error 500"), std::string::npos) << f.error.value_or("");
    // The list of requests is read again at each call, so authorizations sent by the job are
    // searched for as well as those of the command.
    EXPECT_EQ(leaks(f.error.value_or("") + job->public_dict().dump()), std::vector<std::string>{});
    EXPECT_EQ(leaks(read_text_file(f.workdir / "job.json")), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kinemora::cli
