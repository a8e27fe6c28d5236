#pragma once
// A benchmark's child run through the launcher beside it (kinemora_bench_child,
// child_usage.cpp), so that the child's peak resident size is its own and
// not that of the benchmark it was started from.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kinemora::bench {

struct Usage {
  double wall = 0.0, cpu = 0.0, peak_mib = 0.0;
};

// Runs args (args[0] searched on PATH) in `cwd` through the launcher beside
// this program (kinemora_bench_child), stdout to /dev/null and stderr to
// `err` (or /dev/null); throws when it cannot be started or exits other
// than 0.
inline Usage run_child(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& err) {
  static const std::filesystem::path launcher = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kinemora_bench_child";
  const std::filesystem::path result = cwd / "usage.txt";
  std::vector<std::string> all = {launcher.string(), result.string(), err ? err->string() : "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + launcher.string());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the launcher failed on " + args[0]);
  std::ifstream in(result);
  int exit_status = -1;
  long peak_kib = 0;
  Usage u;
  if (!(in >> exit_status >> u.wall >> u.cpu >> peak_kib) || exit_status != 0) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    throw std::runtime_error("failed (exit status " + std::to_string(exit_status) + "): " + line);
  }
  u.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  return u;
}

}  // namespace kinemora::bench
