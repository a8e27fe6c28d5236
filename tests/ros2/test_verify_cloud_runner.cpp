// The container runner against a fake `docker` script put first on PATH: it
// logs every call and plays the engine as the test's variables tell it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/verify/cloud_runner.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::verify {
namespace {
namespace fs = std::filesystem;

// FAKE_RC_<VERB>: exit status per verb; run: copies FAKE_VERDICT into the
// /out mount when set, prints FAKE_RUN_OUT, sleeps FAKE_RUN_SLEEP.
const char* const kFakeDocker = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_DOCKER_LOG"
verb="$1"
case "$verb" in
  info) exit "${FAKE_RC_INFO:-0}" ;;
  image) exit "${FAKE_RC_INSPECT:-0}" ;;
  build) printf '%s' "${FAKE_BUILD_ERR:-}" >&2; exit "${FAKE_RC_BUILD:-0}" ;;
  kill) exit 0 ;;
  run)
    out=""
    prev=""
    for a in "$@"; do
      case "$a" in *:/out) [ "$prev" = "-v" ] && out="${a%:/out}" ;; esac
      prev="$a"
    done
    [ -n "${FAKE_VERDICT:-}" ] && cp "$FAKE_VERDICT" "$out/verdict.json"
    printf '%s' "${FAKE_RUN_OUT:-}"
    [ -n "${FAKE_RUN_SLEEP:-}" ] && sleep "$FAKE_RUN_SLEEP"
    exit "${FAKE_RC_RUN:-0}" ;;
esac
exit 9
)";

// Fixture that puts the fake engine in the runner's way. SetUp installs the script, clears its
// variables and gives the runner its own recipes; a test then sets the FAKE_ variables it needs,
// calls the runner and reads back what was asked through calls(). The environment belongs to the
// whole process, so TearDown has to restore PATH and TMPDIR.
class FakeDocker : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path script = dir_.write("bin/docker", kFakeDocker);
    ::chmod(script.c_str(), 0755);
    // Copied into a string before setenv runs, since changing the environment may invalidate the
    // pointer that getenv returned.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_DOCKER_LOG", (dir_ / "docker.log").c_str(), 1);
    // TearDown does not clear these, so a value set by one test would otherwise steer the fake in
    // the next.
    for (const char* v : {"FAKE_RC_INFO", "FAKE_RC_INSPECT", "FAKE_RC_BUILD", "FAKE_BUILD_ERR", "FAKE_VERDICT",
                          "FAKE_RUN_OUT", "FAKE_RUN_SLEEP", "FAKE_RC_RUN"})
      ::unsetenv(v);
    // The fake engine never reads the recipes; they only have to exist for the runner's own check.
    dir_.write("recipes/Dockerfile.jazzy", "FROM scratch\n");
    dir_.write("recipes/Dockerfile.humble", "FROM scratch\n");
    runner_.dockerfile_dir = dir_ / "recipes";
    plan_.robot_name = "rover";
    plan_.distro = "humble";
    // The runner's scratch folders go to a temporary folder of this test's
    // own, so tests running beside it cannot change the count.
    if (const char* tmp = std::getenv("TMPDIR")) old_tmpdir_ = tmp;
    // The folder must exist before it is used, because temp_directory_path reports an error when
    // TMPDIR names no directory.
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // A TMPDIR that was unset is removed again and not set to an empty text, which would be a
    // different environment.
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Returns one line per engine call, its arguments joined by blanks, so the borders between
  // arguments are not visible here. A missing log means that the engine was never called.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    if (!fs::exists(dir_ / "docker.log")) return lines;
    const std::string text = read_text_file(dir_ / "docker.log");
    std::size_t start = 0;
    // Only text ended by a line break counts, which suffices because the fake ends each entry with
    // one.
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  // A generated-looking workspace with stale build trees.
  fs::path workspace(bool generated) const {
    const std::string name = generated ? "rover_ws" : "other_ws";
    if (generated) fs::create_directories(dir_ / name / "src/rover_bringup");
    // The stale file in each tree lets a test tell a tree that was left alone from one that was
    // removed or emptied.
    for (const char* t : {"build", "install", "log"}) dir_.write(name + "/" + t + "/stale", "x");
    return dir_ / name;
  }
  // Counts the runner's scratch folders by their name prefix. Tests compare the count before and
  // after a run, so a folder left behind shows up as a difference.
  static std::size_t temp_dirs() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("kinemora-gate-", 0) == 0) ++n;
    return n;
  }

  testing::TempDir dir_;
  std::string old_path_;
  std::optional<std::string> old_tmpdir_;
  DockerGateRunner runner_;
  StackPlan plan_;
};

TEST(DockerGateRunnerHost, NotAvailableHereAndTagsFollowThePrefix) {
  // With a real engine on the host, available() could rightly be true and the next expectation
  // would fail for no fault of the runner.
  if (fs::exists("/var/run/docker.sock")) GTEST_SKIP() << "a container engine may run on this host";
  EXPECT_FALSE(DockerGateRunner{}.available());
  EXPECT_EQ(DockerGateRunner{}.image_tag("jazzy"), "kinemora-ros2-gate:jazzy");
  EXPECT_EQ((DockerGateRunner{.image_tag_prefix = "ci/gate"}).image_tag("humble"), "ci/gate:humble");
  // The default folder must hold a recipe for each supported distribution, or a runner with
  // default settings could not build its image.
  EXPECT_TRUE(fs::is_regular_file(DockerGateRunner{}.dockerfile_dir / "Dockerfile.humble"));
  EXPECT_TRUE(fs::is_regular_file(DockerGateRunner{}.dockerfile_dir / "Dockerfile.jazzy"));
}

TEST_F(FakeDocker, AvailableFollowsTheEngineProbe) {
  EXPECT_TRUE(runner_.available());
  ::setenv("FAKE_RC_INFO", "1", 1);
  EXPECT_FALSE(runner_.available());
  // Two questions cause two probes: the answer is not remembered, so an engine that stops is
  // noticed on the next call.
  EXPECT_EQ(calls(), (std::vector<std::string>{"info", "info"}));
}

TEST_F(FakeDocker, EnsureImageChecksTheRecipeFirstAndBuildsFromItsFolderOnly) {
  // Unknown distribution names never reach a path.
  for (const std::string bad : {"../etc", "rolling"})
    EXPECT_THROW(runner_.ensure_image(bad), DockerRunnerError) << bad;
  // The name is a known one but its file is gone, which takes the refusal past the name check and
  // on to the file check.
  fs::remove(dir_ / "recipes/Dockerfile.jazzy");
  try {
    runner_.ensure_image("jazzy");
    FAIL();
  } catch (const DockerRunnerError& e) {
    EXPECT_EQ(e.message(), "no Dockerfile for distro='jazzy' at " + (dir_ / "recipes/Dockerfile.jazzy").string());
    EXPECT_EQ(e.code(), "docker_runner_unavailable");
    EXPECT_EQ(e.http_status(), 503);
  }
  // The two bad names and the missing recipe were all refused before the engine was asked
  // anything.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(runner_.ensure_image("humble"), "kinemora-ros2-gate:humble");  // present: reused
  // The second argument forces a build even though the image is present. The log below holds a
  // single inspect, so the forced call skips that question.
  EXPECT_EQ(runner_.ensure_image("humble", true), "kinemora-ros2-gate:humble");
  const std::string recipes = (dir_ / "recipes").string();
  // The last argument of the build is its context: just the recipes folder, so nothing outside it
  // is sent to the engine.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "image inspect kinemora-ros2-gate:humble",
                         "build -f " + recipes + "/Dockerfile.humble -t kinemora-ros2-gate:humble " + recipes}));
  ::setenv("FAKE_RC_INSPECT", "1", 1);
  ::setenv("FAKE_RC_BUILD", "2", 1);
  ::setenv("FAKE_BUILD_ERR", (std::string(10, 'a') + std::string(2000, 'z')).c_str(), 1);
  try {
    runner_.ensure_image("humble");
    FAIL();
  } catch (const DockerRunnerError& e) {
    // The build wrote 2010 characters, ten a's and then 2000 z's. Only the last 2000 are kept, so
    // the a's are gone and the end of the output, where a build usually says why it stopped,
    // survives.
    EXPECT_EQ(e.message(), "docker build failed for kinemora-ros2-gate:humble: " + std::string(2000, 'z'));
  }
}

TEST_F(FakeDocker, VerdictRoundTripsThroughAConfinedContainer) {
  VerdictReport written;
  written.robot_name = "rover";
  written.checks.push_back(GateCheck{.stage = "static", .passed = true, .message = "static check passed"});
  // The accented letter checks that text beyond ASCII survives being written to the verdict file
  // and read back.
  written.checks.push_back(GateCheck{.stage = "build", .passed = false, .evidence = Json{{"build_log_tail", "é"}},
                                     .taxonomy_class = "missing dep/plugin", .message = "build failed"});
  written.recording_paths = Json{{"bag", "/out/bag"}};
  ::setenv("FAKE_VERDICT", dir_.write("verdict.json", dump_json(written.to_dict())).c_str(), 1);
  ::setenv("FAKE_RC_RUN", "1", 1);  // a written verdict wins over the exit status
  const std::size_t before = temp_dirs();
  const fs::path ws = workspace(true);
  const VerdictReport got = runner_.run_gate_in_container(ws, plan_, std::string("jazzy"));
  // Equality covers the failed check, its evidence and the recording paths, so the file's content
  // arrives whole despite exit status 1.
  EXPECT_EQ(got, written);
  EXPECT_EQ(temp_dirs(), before);
  for (const char* t : {"build", "install", "log"}) EXPECT_FALSE(fs::exists(ws / t)) << t;

  const std::vector<std::string> log = calls();
  // One inspect and one run: a container that ends by itself is not killed afterwards.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "image inspect kinemora-ros2-gate:jazzy");  // the explicit distro over the plan's
  const std::string& run = log[1];
  // The container runs under the caller's own ids, so what it writes into the mounted folders
  // belongs to the caller and not to root.
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  for (const std::string& flag : {"--user " + uid + ":" + gid, std::string("--cap-drop ALL"),
                                 std::string("--security-opt no-new-privileges"), std::string("--network none"),
                                 std::string("--name kinemora-gate-"), "-e GATE_UID=" + uid, "-e GATE_GID=" + gid})
    EXPECT_NE(run.find(flag), std::string::npos) << flag << " in " << run;
  // All capabilities are dropped above, and none may be given back.
  EXPECT_EQ(run.find("--cap-add"), std::string::npos);
  // The workspace is mounted under its resolved path, so the expected text is resolved too; a
  // symbolic link in the temporary path would otherwise break the match.
  EXPECT_NE(run.find("-v " + fs::weakly_canonical(ws).string() + ":/workspace "), std::string::npos);
  // The plan is mounted read-only, whereas the /out mount has no such suffix because the verdict
  // is written there.
  EXPECT_NE(run.find("/plan.json:/plan.json:ro -v "), std::string::npos) << run;
  EXPECT_NE(run.find(":/out kinemora-ros2-gate:jazzy /workspace /plan.json /out/verdict.json"), std::string::npos) << run;
}

TEST_F(FakeDocker, NoVerdictIsAnUnclassifiedStaticFailureWithTheOutputTail) {
  ::setenv("FAKE_RUN_OUT", (std::string(5, 'x') + std::string(2000, 'o')).c_str(), 1);
  ::setenv("FAKE_RC_RUN", "3", 1);
  const fs::path ws = workspace(false);  // not generated: its trees stay
  // No verdict file appears here, so the runner makes up a report with one failed check instead of
  // throwing.
  const VerdictReport r = runner_.run_gate_in_container(ws, plan_);
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.robot_name, "rover");
  EXPECT_FALSE(r.passed());
  EXPECT_EQ(r.checks[0].stage, "static");
  EXPECT_EQ(r.checks[0].taxonomy_class, "unclassified");
  // Of 2005 characters of output the five x's in front are cut and the last 2000 stay, next to the
  // exit status.
  EXPECT_EQ(r.checks[0].message, "docker run produced no verdict (exit 3): " + std::string(2000, 'o'));
  EXPECT_EQ(calls()[0], "image inspect kinemora-ros2-gate:humble");  // the plan's distro
  for (const char* t : {"build", "install", "log"}) EXPECT_TRUE(fs::exists(ws / t / "stale")) << t;
  ::unsetenv("FAKE_RUN_OUT");
  // Without any output the message simply ends after the colon and blank.
  EXPECT_EQ(runner_.run_gate_in_container(ws, plan_).checks[0].message, "docker run produced no verdict (exit 3): ");
}

TEST_F(FakeDocker, AHangingRunIsKilledByNameAndCleansUp) {
  ::setenv("FAKE_RUN_SLEEP", "100", 1);
  // The fake sleeps for 100 s, so the limit of one second is certain to end the run first.
  runner_.run_timeout_s = 1.0;
  const std::size_t before = temp_dirs();
  // A time-out is thrown, unlike a missing verdict, which comes back as a failed report.
  EXPECT_THROW(runner_.run_gate_in_container(workspace(true), plan_), DockerTimeoutError);
  EXPECT_EQ(temp_dirs(), before);
  const std::vector<std::string> log = calls();
  // Inspect, run and kill, in that order.
  ASSERT_EQ(log.size(), 3u);
  const auto at = log[1].find("--name ");
  ASSERT_NE(at, std::string::npos);
  // Skips the seven characters of "--name " and reads up to the next blank.
  const std::string name = log[1].substr(at + 7, log[1].find(' ', at + 7) - at - 7);
  EXPECT_EQ(name.rfind("kinemora-gate-", 0), 0u);
  // The kill must carry the very name given to the run. Ending the docker client alone can leave
  // its container running, so the engine itself has to be told.
  EXPECT_EQ(log[2], "kill " + name);
}

}  // namespace
}  // namespace kinemora::ros2::verify
