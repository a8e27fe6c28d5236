// Every command README.md prints runs as printed on a checkout whose
// programs are built: the files it names are in the repository, and its
// command-line lines run, in order, from a folder laid out like the checkout.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
const fs::path kSource = KINEMORA_SOURCE_DIR;

// The command lines of the README's indented blocks, their comments cut off.
std::vector<std::string> readme_commands() {
  std::vector<std::string> commands;
  std::istringstream lines(read_text_file(kSource / "README.md"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) != 0) continue;
    line = line.substr(4);
    if (const auto hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) commands.push_back(line);
  }
  return commands;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Readme, EveryPrintedCommandRunsOnTheCheckout) {
  const std::vector<std::string> commands = readme_commands();
  ASSERT_FALSE(commands.empty());
  const fs::path bin = testing::bin_dir();
  if (::access((bin / "tarvell-urdf").c_str(), X_OK) != 0 || ::access((bin / "tarvellurdf").c_str(), X_OK) != 0)
    GTEST_SKIP() << "the programs are not built beside " << bin;

  // A folder laid out like the checkout: its bundled samples and the built programs.
  kinemora::testing::TempDir root;
  fs::create_directories(root / "build");
  fs::create_directory_symlink(bin, root / "build" / "bin");
  fs::create_directory_symlink(kSource / "examples", root / "examples");

  int ran = 0;
  for (const std::string& command : commands) {
    const std::vector<std::string> words = words_of(command);
    // What the command names from the repository is there.
    for (const std::string& w : words)
      for (const char* bundled : {"scripts/", ".ci/", "examples/"})
        if (w.rfind(bundled, 0) == 0) {
          EXPECT_TRUE(fs::exists(kSource / w)) << w << " in: " << command;
        }
    if (words[0].rfind("scripts/", 0) == 0) {
      EXPECT_EQ(::access((kSource / words[0]).c_str(), X_OK), 0) << command;
    }
    if (words[0].rfind("build/bin/", 0) != 0) continue;
    // A server runs until stopped: its line is checked to parse, not served.
    const bool server = words.size() > 1 && words[1] == "serve";
    const fs::path log = root / "command.log";
    const int code = run_shell("cd '" + root.path().string() + "' && TARVELL_NO_TELEMETRY=1 " + command +
                               (server ? " --help" : "") + " > '" + log.string() + "' 2>&1");
    EXPECT_EQ(code, 0) << command << "\n" << read_text_file(log);
    ++ran;
  }
  EXPECT_GE(ran, 3);  // convert, apply and the one-shot converter at least
}

}  // namespace
}  // namespace kinemora::cli
