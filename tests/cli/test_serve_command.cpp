// `tarvell-urdf serve`: the program announces its address, answers /health
// on it and exits 0 on SIGINT or SIGTERM; killed with jobs unfinished, it
// finds them all again after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.hpp"
#include "kinemora/json.hpp"
#include "kinemora/web/http.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the server
// inherits the variables a test has set.
extern char** environ;

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// `tarvell-urdf serve --port 0`, its first line of standard output read.
struct Serving {
  // Above zero while there is a child to stop and wait for. It is -1 before the start and again
  // after stop(), and both stop() and the destructor go by it.
  pid_t pid = -1;
  std::string announcement;

  // Returns once the server has printed its first line or closed its output, so a caller can
  // connect without sleeping first. If no pipe can be made, pid stays -1 and the announcement is
  // empty.
  explicit Serving(const fs::path& cli) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end, which only the
    // parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{cli.string(), "serve", "--port", "0"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own write end by now. Otherwise a server that died without
    // printing would leave this loop waiting, since the pipe would not report its end.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') announcement += c;
    ::close(out[0]);
  }

  // Two copies would hold the same pid, and both would try to stop it.
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // A test that fails before stop() must not leave the server running: it
  // holds the test's output open, and the test run would wait on it.
  ~Serving() {
    if (pid > 0) stop(SIGKILL);
  }

  // Sends the signal, waits for the process to end and returns its exit code. The result is -1
  // when there is no child or when the signal itself killed it, so a 0 proves that the server
  // handled the signal and exited normally.
  int stop(int signal_number) {
    if (pid <= 0) return -1;
    ::kill(pid, signal_number);
    int status = 0;
    // A signal arriving in the test process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once waited for, the number may be given to another process, so the destructor must not
    // signal it again.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(ServeCommand, AnswersHealthAndStopsCleanlyOnSignals) {
  const fs::path cli = cli::testing::bin_dir() / "tarvell-urdf";
  if (::access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "tarvell-urdf is not built beside this test";
  kinemora::testing::TempDir dir;
  // With KINEMORA_WORK_ROOT unset the server has to fall back on the temporary folder, which
  // TMPDIR moves into the test's own. Both must be set before the server starts, as it takes its
  // environment at that moment.
  const kinemora::testing::ScopedEnv tmp("TMPDIR", dir.path().string()), root("KINEMORA_WORK_ROOT", std::nullopt);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    Serving serving(cli);
    std::smatch m;
    // The whole line must match, and its one group is the port the system chose for --port 0.
    ASSERT_TRUE(std::regex_match(serving.announcement, m,
                                 std::regex(R"(kinemora web app -> http://127\.0\.0\.1:(\d+)  \(Ctrl\+C to stop\))")))
        << serving.announcement;
    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    const auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json health = parse_json(res->body);
    // Collected in document order, so the check covers the order of the keys and would also notice
    // an additional one.
    std::vector<std::string> keys;
    for (const auto& [key, value] : health.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "jobs", "cloud", "db", "db_ephemeral", "work_root_persistent",
                                              "ml", "commit"}));
    EXPECT_EQ(health["jobs"], 0);
    EXPECT_EQ(serving.stop(signal_number), 0) << signal_number;
    EXPECT_TRUE(fs::is_directory(dir / "kinemora_jobs")) << "the work root in the temporary folder";
  }
}

// The port of an announcement, 0 when there is none.
int announced_port(const std::string& announcement) {
  // Searches within the line, so the wording around the address does not matter here. Port 0 is
  // free to mean "none", since no server can be reached on it.
  std::smatch m;
  if (!std::regex_search(announcement, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) return 0;
  return std::stoi(m[1].str());
}

TEST(ServeCommand, AServerKilledWithJobsRunningAndQueuedLosesNoneOfThem) {
  const fs::path cli = cli::testing::bin_dir() / "tarvell-urdf";
  if (::access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "tarvell-urdf is not built beside this test";
  kinemora::testing::TempDir dir;
  // The work root is named explicitly so that both servers use the same folder. The rate limit is
  // set to 0 because ten uploads follow one another at once and each must be accepted.
  const kinemora::testing::ScopedEnv tmp("TMPDIR", dir.path().string()),
      root("KINEMORA_WORK_ROOT", (dir / "jobs").string()), rate("KINEMORA_RATE_LIMIT", "0");
  std::vector<std::string> ids;
  {
    Serving serving(cli);
    const int port = announced_port(serving.announcement);
    ASSERT_GT(port, 0) << serving.announcement;
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 10; ++i) {
      const auto res = client.Post("/convert", httplib::MultipartFormDataItems{
                                                   {"file", kinemora::testing::three_box_obj(), "boxes.obj", ""}});
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 202) << res->body;
      ids.push_back(parse_json(res->body)["id"].get<std::string>());
    }
    // SIGKILL cannot be caught, so the server gets no chance to save anything, and what the next
    // one finds was on disk already. stop() also waits, so the two servers do not overlap.
    serving.stop(SIGKILL);
  }
  Serving again(cli);
  const int port = announced_port(again.announcement);
  ASSERT_GT(port, 0) << again.announcement;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  std::string interrupted;
  for (const std::string& id : ids) {
    const auto res = client.Get(("/jobs/" + id).c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << id << ": " << res->body;
    const Json job = parse_json(res->body);
    // A job may have finished before the kill, which is fine. Any other must be reported as an
    // error with the code "interrupted", not as still running or unknown.
    if (job["status"] == "done") continue;
    EXPECT_EQ(job["status"], "error") << res->body;
    EXPECT_EQ(job["error_code"], "interrupted") << res->body;
    interrupted = id;
  }
  // Guards the premise: if all ten jobs had finished in time, the test would have shown nothing
  // about interrupted ones.
  ASSERT_FALSE(interrupted.empty()) << "every job had ended before the kill";
  const auto redo = client.Post(("/jobs/" + interrupted + "/redo").c_str());
  ASSERT_TRUE(redo);
  ASSERT_EQ(redo->status, 202) << redo->body;
  // The redo is followed under the id from its own answer, not under that of the interrupted job.
  const std::string redone = parse_json(redo->body)["id"].get<std::string>();
  Json job;
  // A steady clock keeps the three minutes true if the system time changes. When they run out, the
  // loop ends with the last state seen, and the check after it prints that state.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < until) {
    job = parse_json(client.Get(("/jobs/" + redone).c_str())->body);
    if (job["status"] == "done" || job["status"] == "error") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kinemora::cli
