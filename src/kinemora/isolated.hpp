#pragma once
// run_isolated: runs one piece of work in a child process under limits, so a
// library that crashes, recurses without end or runs away on crafted input
// cannot take the caller (a CLI run, a folder triage, the Python interpreter)
// with it.
//
// The child is forked from the calling thread; it closes every descriptor but
// its result pipe and /dev/null as stdin/stdout/stderr (so nothing it prints
// reaches the caller's streams, and no other child can hold the pipe open),
// turns off core files, caps its address space (`memory_bytes`; skipped in
// address-sanitizer builds, whose shadow memory needs the space) and its CPU
// time, then runs `work(fd)`, which writes its result bytes to fd. A caller
// that dies (killed outright) takes the child with it. The parent
// collects the bytes while waiting, and kills the child (SIGKILL) once
// `seconds` of wall time have passed.
//
// Outcome kinds:
//   Finished   the work returned; `output` holds every byte it wrote
//   OutOfMemory the work threw std::bad_alloc (usually the memory cap)
//   Crashed    the child died by signal `signal` (SIGXCPU counts as TimedOut)
//   TimedOut   the wall or CPU time budget ran out
//   Failed     the work threw anything else, or the child could not start
//              (`detail` says which)
// Never throws for the child's sake; std::system_error when no pipe or fork
// is possible at all. Safe to call from several threads at once.
#include <cstddef>
#include <functional>
#include <string>

namespace kinemora {

struct ChildLimits {
  double seconds = 120.0;
  std::size_t memory_bytes = std::size_t{8} << 30;
};

struct ChildOutcome {
  enum class Kind { Finished, OutOfMemory, Crashed, TimedOut, Failed };
  Kind kind = Kind::Failed;
  int signal = 0;
  std::string output;
  std::string detail;
};

ChildOutcome run_isolated(const std::function<void(int fd)>& work, const ChildLimits& limits);

// Writes all of `size` bytes to fd (retrying short writes); false on error.
bool write_all(int fd, const void* data, std::size_t size);

// A short readable description of a signal ("SIGSEGV", "SIGABRT", or the number).
std::string signal_name(int signal);

}  // namespace kinemora
