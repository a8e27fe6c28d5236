/*
 * Runs append_jsonl_record against real paths in a temporary folder and compares the whole file
 * text afterwards, so a stray byte shows as well as a missing one. Two kinds of refusal are told
 * apart: std::invalid_argument for a record that would break the one-line rule, and
 * std::runtime_error for a path or a write that fails. The last test forks, because the file-size
 * limit it sets must not reach the other tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/jsonl_append.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

TEST(JsonlAppend, ALogThatIsASymbolicLinkIsRefused) {
  testing::TempDir dir;
  const auto target = dir.write("elsewhere.jsonl", "");
  std::filesystem::create_symlink(target, dir.path() / "log.jsonl");
  EXPECT_THROW(append_jsonl_record(dir.path() / "log.jsonl", "{\"a\": 1}"), std::runtime_error);
  // An append that followed the link would leave its record in the target.
  EXPECT_EQ(read_text_file(target), "");
}

TEST(JsonlAppend, APipeOrAFolderAtTheLogIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  // Opening a pipe for writing normally blocks until a reader comes, and none does here, so a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.jsonl").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.path() / "folder.jsonl");
  for (const char* name : {"pipe.jsonl", "folder.jsonl"}) {
    try {
      append_jsonl_record(dir.path() / name, "{\"a\": 1}");
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(JsonlAppend, RepairsALineCutOffByAnEarlierWriter) {
  testing::TempDir dir;
  const auto log = dir.write("log.jsonl", "{\"a\": 1}\n{\"cut\": ");
  append_jsonl_record(log, "{\"b\": 2}");
  append_jsonl_record(log, "{\"c\": 3}");
  // The first append finds no line break at the end and adds one, which closes the cut text as a
  // broken line of its own. The second finds the file whole and adds none.
  EXPECT_EQ(read_text_file(log), "{\"a\": 1}\n{\"cut\": \n{\"b\": 2}\n{\"c\": 3}\n");
  // A reader that skips broken lines gets every whole record.
  const std::string script =
      "import json, sys\n"
      "ok = []\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    try: ok.append(json.loads(line))\n"
      "    except ValueError: pass\n"
      "print(ok)\n";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, log.string()});
  EXPECT_EQ(r.out, "[{'a': 1}, {'b': 2}, {'c': 3}]\n");
}

TEST(JsonlAppend, CreatesTheFileAndRefusesLineBreaksInARecord) {
  testing::TempDir dir;
  const auto log = dir / "new.jsonl";
  append_jsonl_record(log, "{}");
  EXPECT_EQ(read_text_file(log), "{}\n");
  EXPECT_THROW(append_jsonl_record(log, "{\"a\":\n1}"), std::invalid_argument);
  EXPECT_THROW(append_jsonl_record(log, "{\"a\":\r1}"), std::invalid_argument);
  EXPECT_EQ(read_text_file(log), "{}\n");
  EXPECT_THROW(append_jsonl_record(dir / "no-folder" / "x.jsonl", "{}"), std::runtime_error);
}

// A write cut short (here by the file-size limit, as a full disk would) leaves
// the log exactly as it was.
TEST(JsonlAppend, AFailedWriteLeavesNoPartialRecord) {
  testing::TempDir dir;
  const auto log = dir.write("log.jsonl", "{\"a\": 1}\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on both paths, so it neither goes on into the remaining tests
  // nor flushes output buffers copied from the parent.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The log already holds 9 bytes, so 55 more fit and the record of over 4096 is cut midway.
    // With SIGXFSZ ignored, the write returns an error instead of killing the child.
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      append_jsonl_record(log, "{\"big\": \"" + std::string(4096, 'x') + "\"}");
    } catch (const std::runtime_error&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short write was not reported";
  EXPECT_EQ(read_text_file(log), "{\"a\": 1}\n");
}

}  // namespace
}  // namespace kinemora
