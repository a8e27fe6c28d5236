#pragma once
// Runs the command-line entry points in process with captured streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/cli/calibrate_command.hpp"
#include "kinemora/cli/commands.hpp"
#include "kinemora/cli/simple.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli::testing {

// A command-line test in a fresh working folder of its own, from which no
// usage event may leave the process.
class CliFolderTest : public ::testing::Test {
 protected:
  kinemora::testing::ScopedEnv no_events_{"TARVELL_NO_TELEMETRY", "1"};
  kinemora::testing::TempDir dir_;
  kinemora::testing::ScopedCwd cwd_{dir_.path()};
};

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

// `text` without its "[progress] ..." lines: a conversion slowed by a busy
// machine passes the quiet time and reports its sections, which the tests of
// messages do not look at (the progress reporter has tests of its own).
inline std::string without_progress(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[progress] ", 0) != 0) kept += line + "\n";
  if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

// Runs `entry(argv, console)` with captured streams; standard error without
// progress lines.
template <typename Entry>
Run capture(Entry entry, const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  Run r;
  r.code = entry(argv, console);
  r.out = out.str();
  r.err = without_progress(err.str());
  return r;
}

inline Run run_main(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return main(a, c); }, argv);
}

inline Run run_simple(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return simple_main(a, c); }, argv);
}

inline Run run_calibrate(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return calibrate_main(a, c); }, argv);
}

// The parsed record of a command line that must parse.
inline Namespace parse_ok(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  auto parsed = build_parser().parse(argv, console);
  if (auto* ns = std::get_if<Namespace>(&parsed)) return *ns;
  throw std::runtime_error("did not parse: " + err.str());
}

using kinemora::testing::three_box_obj;

// The folder of this test binary, where the programs sit once built (empty
// when it cannot be read).
inline std::filesystem::path bin_dir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace kinemora::cli::testing
