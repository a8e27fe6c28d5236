#pragma once
// The long-running form of the child-process runner's `run_program`
// (isolated.hpp): an outside program started and left running while the
// caller does other work (a launched ROS 2 workspace, a topic recorder),
// stopped by the caller when it is done with it.
//
// Started the same way: posix_spawn, every signal at its default and none
// blocked, the caller's environment less its secrets with `env` over it,
// stdin from /dev/null (unless it keeps the caller's streams). It leads a new session (and so a process group of its
// own, which can be signalled apart from the caller), or stays in the
// caller's group. Its stdout and stderr go together into one pipe whose read
// end the caller takes, or to /dev/null; or it keeps the caller's three
// standard streams.
//
// The handle owns the child: when it goes, a child still running is killed
// and reaped, and a session leader's group is swept with SIGKILL, so no
// member that outlived the leader is left behind on any exit path. Linux
// keeps a process group's id reserved while any member lives, so that signal
// reaches nobody else.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kinemora {

// A file descriptor closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;

 private:
  int fd_;
};

// What stopping a child needs of it: its id, a non-blocking exit test that
// collects the status, and a bounded wait.
class ChildHandle {
 public:
  virtual ~ChildHandle() = default;
  virtual pid_t pid() const = 0;
  // True once the child has exited; collects its status.
  virtual bool poll() = 0;
  // Waits at most `seconds` (none for zero or less); true when it exited.
  virtual bool wait_for(double seconds) = 0;
};

struct StartRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path (no search path lookup)
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> env;  // added to the environment, or replacing the same name
  bool capture_output = false;             // stdout and stderr into one pipe; else /dev/null
  bool new_session = true;                 // leader of a new session; else in the caller's group
  // The caller's own stdin, stdout and stderr (a launch shown in the caller's
  // terminal, whose interrupt reaches a child in the caller's group); over
  // capture_output and /dev/null.
  bool inherit_streams = false;
};

class RunningProgram : public ChildHandle {
 public:
  RunningProgram(pid_t pid, bool session_leader, OwnedFd output) noexcept
      : pid_(pid), session_leader_(session_leader), output_(std::move(output)) {}
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() override;

  pid_t pid() const override { return pid_; }
  bool poll() override;
  bool wait_for(double seconds) override;
  // The exit status, or minus the signal that ended it; none while running.
  std::optional<int> exit_code() const { return exit_code_; }
  // SIGKILL to what is left of a session leader's group, also after the
  // leader itself has exited; nothing for a child in the caller's group.
  void kill_group() noexcept;
  // The read end of the merged output, handed over once (-1 without capture).
  OwnedFd take_output() { return std::move(output_); }

 private:
  pid_t pid_;
  bool session_leader_;
  OwnedFd output_;
  std::optional<int> exit_code_;
};

// std::system_error when no process can be started (a missing program or
// working folder, no pipe), with nothing left running.
std::unique_ptr<RunningProgram> start_program(const StartRequest& request);

}  // namespace kinemora
