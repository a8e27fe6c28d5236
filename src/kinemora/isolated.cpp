#include "kinemora/isolated.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KINEMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KINEMORA_ASAN 1
#endif
#endif

namespace kinemora {

namespace {

constexpr int kExitThrew = 3;
constexpr int kExitNoMemory = 4;
constexpr int kResultFd = 3;

void close_other_descriptors() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, kResultFd + 1, ~0U, 0) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = kResultFd + 1; fd < (max > 0 ? max : 65536); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void child_main(int write_fd, const std::function<void(int)>& work, const ChildLimits& limits) {
  // The result pipe moves to a fixed number; everything else is closed.
  if (write_fd != kResultFd) {
    if (::dup2(write_fd, kResultFd) < 0) ::_exit(kExitThrew);
    ::close(write_fd);
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > kResultFd) ::close(null_fd);
  }
  close_other_descriptors();
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#ifndef KINEMORA_ASAN
  if (limits.memory_bytes > 0) {
    rlimit as{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &as);
  }
#endif
  // CPU time backs up the parent's wall clock should the parent itself stop.
  const auto cpu = static_cast<rlim_t>(std::ceil(limits.seconds)) + 1;
  rlimit cpu_limit{cpu, cpu + 1};
  ::setrlimit(RLIMIT_CPU, &cpu_limit);
  int code = 0;
  try {
    work(kResultFd);
  } catch (const std::bad_alloc&) {
    code = kExitNoMemory;
  } catch (...) {
    code = kExitThrew;
  }
  ::_exit(code);
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGXCPU: return "SIGXCPU";
    default: return "signal " + std::to_string(signal);
  }
}

ChildOutcome run_isolated(const std::function<void(int fd)>& work, const ChildLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (pid == 0) {
    // A caller killed outright takes its reader with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    child_main(fds[1], work, limits);
  }
  ::close(fds[1]);

  ChildOutcome outcome;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.seconds));
  bool timed_out = false;
  char buffer[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: the child finished or died
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    outcome.kind = ChildOutcome::Kind::TimedOut;
    outcome.output.clear();
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    outcome.kind = outcome.signal == SIGXCPU ? ChildOutcome::Kind::TimedOut : ChildOutcome::Kind::Crashed;
    outcome.output.clear();
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.kind = ChildOutcome::Kind::Finished;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoMemory) {
    outcome.kind = ChildOutcome::Kind::OutOfMemory;
    outcome.output.clear();
  } else {
    outcome.kind = ChildOutcome::Kind::Failed;
    outcome.detail = "the reader process ended with status " + std::to_string(WEXITSTATUS(status));
    outcome.output.clear();
  }
  return outcome;
}

}  // namespace kinemora
