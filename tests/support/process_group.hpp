#pragma once
// Test helper: how many processes of a process group still run, read from
// /proc/<pid>/stat (zombies, which only wait for their parent to reap them,
// are not counted).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace kinemora::testing {

// The text of /proc/<pid>/stat, empty when the process is gone. A process can
// exit between the open and the read, which then fails with ESRCH; a stream
// would throw on that, so the file is read with plain system calls.
inline std::string proc_stat_text(const std::filesystem::path& stat_path) {
  const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

inline int live_group_members(pid_t group) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_stat_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++n;
  }
  return n;
}

// Whether process `pid` exists and is not a zombie.
inline bool process_runs(pid_t pid) {
  const std::string stat = proc_stat_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// True once no member of `group` runs; a killed process needs a moment to
// become a zombie, so this waits up to `seconds` for it.
inline bool group_gone_within(pid_t group, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (live_group_members(group) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kinemora::testing
