// Every program the build installs answers --help and refuses an option it
// does not know (exit 2, a usage line on stderr), and neither writes a file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli_run.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

using testing::bin_dir;

int run_in(const fs::path& cwd, const fs::path& program, const std::string& arg, const fs::path& err) {
  const std::string command = "cd '" + cwd.string() + "' && '" + program.string() + "' " + arg + " > /dev/null 2> '" +
                              err.string() + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Programs, AnswerHelpAndRefuseUnknownOptions) {
  int checked = 0;
  kinemora::testing::TempDir logs;
  for (const auto& entry : fs::directory_iterator(bin_dir())) {
    const std::string name = entry.path().filename().string();
    const bool ours = name == "tarvell-urdf" || name == "tarvellurdf" || name == "kinemora-make-sample" ||
                      name.rfind("kinemora_bench_", 0) == 0;
    if (!ours || ::access(entry.path().c_str(), X_OK) != 0) continue;
    ++checked;
    kinemora::testing::TempDir cwd;
    const fs::path err = logs / (name + ".err");
    EXPECT_EQ(run_in(cwd.path(), entry.path(), "--help", err), 0) << name;
    EXPECT_EQ(run_in(cwd.path(), entry.path(), "--no-such-option", err), 2) << name;
    EXPECT_NE(read_text_file(err).find("usage"), std::string::npos) << name << ": " << read_text_file(err);
    EXPECT_TRUE(fs::is_empty(cwd.path())) << name << " wrote a file";
  }
  if (checked == 0) GTEST_SKIP() << "no program built beside " << bin_dir();
}

// The command line starts without the libraries only some commands use: the
// mesh library (scene reading and the exporter run in the reader process),
// the HTTP client, the boosted trees, OpenCASCADE. Each one at start costs
// every run milliseconds and megabytes.
TEST(Programs, StartWithoutTheLibrariesOfOtherCommands) {
  const fs::path program = bin_dir() / "tarvell-urdf";
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no tarvell-urdf beside " << bin_dir();
  kinemora::testing::TempDir cwd;
  const fs::path err = cwd / "loaded.txt";
  const std::string command = "cd '" + cwd.path().string() + "' && LD_DEBUG=files '" + program.string() +
                              "' --version > /dev/null 2> '" + err.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string loaded = read_text_file(err);
  ASSERT_NE(loaded.find("libstdc++"), std::string::npos) << "the loader printed nothing: " << loaded;
  for (const char* library : {"libassimp", "libcurl", "libxgboost", "libTKernel", "libkinemora_step_reader"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at start";
}

}  // namespace
}  // namespace kinemora::cli
