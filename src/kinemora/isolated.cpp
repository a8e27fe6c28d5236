/*
 * Starts child processes with posix_spawn and moves bytes to and from them. run_isolated_entry
 * trades one framed request for one framed reply with the runner program, whose side is
 * isolated_child_main; run_program collects an outside program's output; start_program hands back
 * a running one to poll. The first two share one course: input in a memory file, pipes drained
 * against a deadline, then wait_until, and stop_group if time ran out. The parent has to drop its
 * own copies of the child's pipe ends after the spawn, because the drain loops finish on end of
 * file.
 */
#include "kinemora/isolated.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kinemora/errors.hpp"
#include "kinemora/runtime_library.hpp"
#include "kinemora/redact.hpp"
#include "kinemora/running_program.hpp"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define KINEMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KINEMORA_ASAN 1
#endif
#endif

namespace kinemora {

namespace {

// Both sides rely on this number: the parent places the reply pipe here, and the child closes
// everything above it.
constexpr int kReplyFd = 3;
// Also the exit status for a request that does not unframe.
constexpr int kNotStartedByRunner = 2;
using Clock = std::chrono::steady_clock;

using Fd = OwnedFd;

// Reads errno, so it has to follow the failed call directly, before another call can change it.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A write may take fewer bytes than offered, so the loop moves on by what was taken and retries
// the same range after an interrupting signal. On false, errno still holds the reason, which the
// callers pass on through throw_errno. Empty input succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t size = bytes.size();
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

// A descriptor at 4 or above, so the child's dup2 onto 0..3 never meets it.
int high_fd(int fd) {
  // Takes the descriptor over: a low one is closed whether or not the move succeeds, and callers
  // go on with the returned number. Low numbers turn up when the caller runs with some of its
  // standard streams closed.
  if (fd >= 4) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
  // Saved first, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (moved < 0) throw std::system_error(err, std::generic_category(), "fcntl");
  return moved;
}

// JSON escapes newlines inside strings, so the first raw newline ends the head even when the
// attachment contains more of them. With the attachment "abc" the head gains "attachment_bytes":3
// and the frame ends in a newline and abc.
std::string frame(const Json& head, const std::string& attachment) {
  Json h = head;
  h["attachment_bytes"] = attachment.size();
  std::string out = dump_json(h, JsonStyle::Compact);
  out += '\n';
  out += attachment;
  return out;
}

// The JSON line and the attachment of one frame; false when incomplete.
bool unframe(const std::string& bytes, Json& head, std::string& attachment) {
  const auto end = bytes.find('\n');
  if (end == std::string::npos) return false;
  try {
    head = parse_json(std::string_view(bytes).substr(0, end));
  } catch (const std::exception&) {
    return false;
  }
  if (!head.is_object() || !head.contains("attachment_bytes") || !head["attachment_bytes"].is_number_unsigned())
    return false;
  const auto size = head["attachment_bytes"].get<std::uint64_t>();
  // The length must match exactly, so both a reply cut off midway and one with trailing bytes are
  // refused. With the newline at index 20 and 24 bytes in all, 24 - 20 - 1 leaves an attachment of
  // 3.
  if (bytes.size() - end - 1 != size) return false;
  attachment = bytes.substr(end + 1);
  return true;
}

// Waits for `pid` until `deadline`; true with `status` when it ended.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  // The child is checked before the clock, so one that has already ended is reported as ended even
  // when the deadline has passed.
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Blocks until the child is collected, which keeps it from staying a zombie. Any error other than
// an interrupt ends the loop and leaves status as the caller set it.
void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// SIGTERM to the child's group (none with no grace), then SIGKILL to whatever
// of the group is left, also members that outlived a leader which ended in
// the grace: the group's id stays taken while any member lives, so the
// signal cannot reach a stranger. The leader is reaped either way.
void stop_group(pid_t pid, double grace_seconds, int& status) {
  // Remembers whether the grace period already collected the leader, since a process can be waited
  // for just once.
  bool reaped = false;
  if (grace_seconds > 0) {
    ::kill(-pid, SIGTERM);
    const auto grace = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(grace_seconds));
    // Returns as soon as the leader ends: if that takes 1 s of a 5 s grace, the rest of the group
    // gets SIGKILL after 1 s, not 5.
    reaped = wait_until(pid, grace, status);
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) reap(pid, status);
}

// A child in a process group of its own, no signal blocked, every signal at
// its default: signals the caller ignores (an interpreter ignores SIGPIPE)
// would otherwise stay ignored across the exec.
// A child may instead lead a new session (its own group too), or stay in the
// caller's group.
enum class ChildGroup { Own, NewSession, Caller };

// The caller destroys attr after the spawn. The signal mask and ignored signals survive an exec,
// which is why both are set explicitly here.
void init_child_attributes(posix_spawnattr_t& attr, ChildGroup group = ChildGroup::Own) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // SIGKILL and SIGSTOP are left out because their handling cannot be changed.
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == ChildGroup::Own) flags |= POSIX_SPAWN_SETPGROUP;
  if (group == ChildGroup::NewSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  // Zero makes the child's own pid its group id, which is what lets stop_group signal -pid. It
  // takes effect only with the SETPGROUP flag.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
}

// The argument and environment vectors of an outside program: its words, and
// the caller's environment less its secrets with `added` over it.
class SpawnWords {
 public:
  SpawnWords(const std::vector<std::string>& argv, const std::map<std::string, std::string>& added) : args_(argv) {
    // Inherited entries whose name is in `added` are dropped instead of being followed by a second
    // one, because a lookup such as getenv returns the first match.
    for (std::string& entry : environment_without_secrets()) {
      const std::string name = entry.substr(0, entry.find('='));
      if (!added.count(name)) env_.push_back(std::move(entry));
    }
    for (const auto& [name, value] : added) env_.push_back(name + "=" + value);
    // Pointers are taken once both string lists are complete: a growing vector moves its strings,
    // and short strings keep their characters inside themselves. They hold as long as this object
    // lives and its strings stay unchanged, so it has to outlast the spawn call.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // Needs at least one word; run_program and start_program turn an empty argv away before they
  // build this object.
  const char* program() const { return args_[0].c_str(); }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Turns std::out_of_range into "out_of_range". If demangling fails, the mangled name is used. The
// demangled buffer comes from malloc, hence free as its deleter.
std::string bare_type_name(const std::type_info& type) {
  int rc = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &rc),
                                                   std::free);
  std::string name = rc == 0 && demangled ? demangled.get() : type.name();
  if (const auto at = name.rfind("::"); at != std::string::npos) name.erase(0, at + 2);
  return name;
}

void apply_limits(const Json& limits) {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  const double seconds = limits.value("seconds", 120.0);
  // Zero or negative seconds set no CPU limit.
  if (seconds > 0 && std::isfinite(seconds)) {
    // CPU time backs up the parent's wall clock should the parent stop. It
    // counts every thread, so an entry that works in parallel may use the
    // limit on each processor.
    const auto cpus = static_cast<rlim_t>(std::max(1u, std::thread::hardware_concurrency()));
    // 2.5 s on 8 processors gives 3 * 8 + 1 = 25 s. At that soft limit the kernel sends SIGXCPU,
    // which the parent reports as TimedOut; the hard limit one second later ends the process with
    // SIGKILL. hardware_concurrency may return 0, so at least one processor is counted.
    const auto cpu = static_cast<rlim_t>(std::ceil(seconds)) * cpus + 1;
    rlimit cpu_limit{cpu, cpu + 1};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
  }
#ifndef KINEMORA_ASAN
  // Past this cap allocations fail, and a resulting bad_alloc reaches the parent as an
  // out_of_memory error instead of a dead child.
  if (const auto memory = limits.value("memory_bytes", std::uint64_t{0}); memory > 0) {
    rlimit as{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
    ::setrlimit(RLIMIT_AS, &as);
  }
#endif
  // Writing a file past this size raises SIGXFSZ, whose default action ends the child. The reply
  // goes through a pipe, which this limit does not touch.
  if (const auto file = limits.value("file_bytes", std::uint64_t{0}); file > 0) {
    rlimit fsize{static_cast<rlim_t>(file), static_cast<rlim_t>(file)};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
  }
}

Json error_head(const std::string& type, const std::string& message) {
  Json e = Json::object();
  e["type"] = type;
  e["message"] = message;
  return e;
}

// Runs the entry and builds the reply frame; nothing escapes.
std::string run_entry(const IsolatedEntries& entries, const Json& head, const std::string& attachment) {
  const std::string entry = head.value("entry", std::string());
  Json error;
  try {
    const auto it = entries.find(entry);
    // Thrown inside the try, so an unknown name travels back as an ordinary raised error.
    if (it == entries.end()) throw std::invalid_argument("no isolated entry named '" + entry + "'");
    IsolatedReply reply = it->second(head.contains("args") ? head["args"] : Json::object(), attachment);
    Json ok = Json::object();
    ok["status"] = "ok";
    ok["value"] = std::move(reply.value);
    return frame(ok, reply.attachment);
  } catch (const KinemoraError& e) {
    error = error_head(std::string(e.type_name()), e.message());
    error["kinemora"] = true;
    error["code"] = std::string(e.code());
    error["http_status"] = e.http_status();
  } catch (const std::bad_alloc& e) {
    // Caught ahead of std::exception, its base class, so that the flag is set and the type reads
    // MemoryError and not bad_alloc.
    error = error_head("MemoryError", "out of memory");
    error["out_of_memory"] = true;
  } catch (const std::exception& e) {
    error = error_head(bare_type_name(typeid(e)), e.what());
  } catch (...) {
    error = error_head("UnknownError", "a non-standard exception");
  }
  Json err = Json::object();
  err["status"] = "err";
  // Built before error is moved into err below, since it still reads the type and message from it.
  err["diagnostic"] = "in the isolated entry '" + entry + "' (" + kIsolatedProgramName + ", process " +
                      std::to_string(::getpid()) + ")\n" + error["type"].get<std::string>() + ": " +
                      error["message"].get<std::string>();
  err["error"] = std::move(error);
  return frame(err, "");
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "signal " + std::to_string(signal);
  }
}

std::filesystem::path isolated_program() {
  std::vector<std::filesystem::path> candidates;
  // Tried first, so a runner beside this code wins over the one at the build's path. An unknown
  // folder is skipped.
  if (const auto here = own_object_folder(); !here.empty()) candidates.push_back(here / kIsolatedProgramName);
#ifdef KINEMORA_ISOLATED_PROGRAM_PATH
  candidates.emplace_back(KINEMORA_ISOLATED_PROGRAM_PATH);
#endif
  std::string places;
  for (const auto& file : candidates) {
    if (::access(file.c_str(), X_OK) == 0) return file;
    places += (places.empty() ? "" : ", ") + file.string();
  }
  throw std::runtime_error(std::string("the isolated runner (") + kIsolatedProgramName +
                           ") is not installed beside this program" + (places.empty() ? "" : " (" + places + ")"));
}

ChildOutcome run_isolated_entry(const IsolatedRequest& request, const ChildLimits& limits) {
  // Looked up before any descriptor or process exists, so a missing runner throws with nothing to
  // undo.
  const std::filesystem::path program = isolated_program();

  Json head = Json::object();
  head["entry"] = request.entry;
  head["args"] = request.args;
  Json lim = Json::object();
  lim["seconds"] = limits.seconds;
  lim["memory_bytes"] = static_cast<std::uint64_t>(limits.memory_bytes);
  lim["file_bytes"] = limits.file_bytes;
  head["limits"] = std::move(lim);

  // The request sits in a memory file: the child reads it at its own pace
  // and the parent never blocks on (or gets SIGPIPE from) a child that died.
  const int request_fd = ::memfd_create("kinemora-isolated-request", MFD_CLOEXEC);
  if (request_fd < 0) throw_errno("memfd_create");
  Fd in(high_fd(request_fd));
  // The child's stdin shares this file offset. Without the rewind it would start at the end and
  // read an empty request.
  if (!write_all(in.get(), frame(head, request.attachment)) || ::lseek(in.get(), 0, SEEK_SET) != 0)
    throw_errno("writing the isolated request");

  int fds[2];
  // Close-on-exec matters when several threads spawn at once: a child of another thread that
  // inherited the write end would hold back end of file here.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe");
  Fd reply_read(high_fd(fds[0]));
  Fd reply_write(high_fd(fds[1]));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the listed order, so 1 has to be opened before 2 is copied from it. The copies
  // made by dup2 lose close-on-exec and survive the exec, while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, reply_write.get(), kReplyFd);
  posix_spawnattr_t attr;
  init_child_attributes(attr);
  // The child compares this id with its getppid to notice a parent that died during the start.
  const std::string parent = std::to_string(::getpid());
  std::string arg0 = program.string(), arg1 = "--parent", arg2 = parent;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  // Without extra variables envp stays empty and the spawn passes environ itself. Otherwise
  // overridden names are left out of the copy, and the pointers are taken after the last string is
  // added.
  if (!request.env.empty()) {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      if (!request.env.count(std::string(entry.substr(0, entry.find('='))))) env_entries.emplace_back(entry);
    }
    for (const auto& [name, value] : request.env) env_entries.push_back(name + "=" + value);
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number and does not report it through errno.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program.string());
  in.reset();
  // While the parent held this end open, the read loop could not see end of file and would run to
  // the deadline.
  reply_write.reset();

  // Negative seconds count as 0, and with 0 the first pass below already times out.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, limits.seconds)));
  bool timed_out = false;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{reply_read.get(), POLLIN, 0};
    // Waits at most 1 s per turn, which also keeps the value within int; the loop then works out
    // the remaining time afresh. With 120000 ms left it polls for 1000.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(reply_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: the child ended (or closed its reply)
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // Closed before waiting, so a child still writing gets an error or SIGPIPE instead of blocking
  // on a full pipe.
  reply_read.reset();
  int status = 0;
  // End of file does not prove the child has exited, so it gets what is left of the same deadline
  // to do so.
  if (!timed_out && !wait_until(pid, deadline, status)) timed_out = true;

  ChildOutcome outcome;
  if (timed_out) {
    stop_group(pid, limits.kill_grace_seconds, status);
    outcome.kind = ChildOutcome::Kind::TimedOut;
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    // A child ended by SIGSEGV, 11 on Linux, gives -11. Running out of CPU time counts as a
    // timeout, not a death.
    outcome.exit_code = -WTERMSIG(status);
    outcome.kind = WTERMSIG(status) == SIGXCPU ? ChildOutcome::Kind::TimedOut : ChildOutcome::Kind::Died;
    return outcome;
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  Json reply;
  std::string attachment;
  // The frame decides, not the exit status: a child that exits 0 without a complete reply has
  // still died, and a runner that refused to start shows up here with exit code 2.
  if (!unframe(bytes, reply, attachment)) {
    outcome.kind = ChildOutcome::Kind::Died;
    return outcome;
  }
  if (reply.value("status", std::string()) == "ok") {
    outcome.kind = ChildOutcome::Kind::Returned;
    outcome.value = reply.contains("value") ? reply["value"] : Json();
    outcome.attachment = std::move(attachment);
  } else {
    outcome.kind = ChildOutcome::Kind::Raised;
    outcome.error = reply.contains("error") && reply["error"].is_object() ? reply["error"] : Json::object();
    outcome.diagnostic = reply.value("diagnostic", std::string());
  }
  return outcome;
}

int isolated_child_main(int argc, char** argv, const IsolatedEntries& entries) {
  if (argc != 3 || std::strcmp(argv[1], "--parent") != 0) {
    std::fprintf(stderr, "%s runs one entry for its parent program; it is not started by hand.\n",
                 kIsolatedProgramName);
    return kNotStartedByRunner;
  }
  // Die with the parent; a parent already gone leaves nobody to reply to.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Has to come after the prctl call. A parent that ended before it triggers no death signal, but
  // by then getppid gives another id.
  if (std::to_string(::getppid()) != argv[2]) return kNotStartedByRunner;
  ::closefrom(kReplyFd + 1);
  ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);

  std::string request;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  Json head;
  std::string attachment;
  if (!unframe(request, head, attachment)) return kNotStartedByRunner;
  // The limits arrive in the request, so they are set after it is read and parsed, and before the
  // entry touches its input.
  apply_limits(head.contains("limits") ? head["limits"] : Json::object());
  const std::string reply = run_entry(entries, head, attachment);
  // The entry's files are closed by now and stdout is /dev/null: ending at
  // once skips tearing down every library's state, most of a start's cost.
  std::_Exit(write_all(kReplyFd, reply) ? 0 : 1);
}

}  // namespace kinemora

namespace kinemora {

// An unset PATH becomes an empty search path, which the overload below treats as one empty entry:
// the current directory.
std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  return find_on_path(program, path ? path : "");
}

std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  // Directories can pass the X_OK check as well, hence the test for a regular file. The error code
  // keeps an unreadable path from throwing.
  const auto runnable = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string_view::npos) {
    if (runnable(std::filesystem::path(program))) return std::filesystem::path(program);
    return std::nullopt;
  }
  std::string_view dirs = search_path;
  for (;;) {
    const auto colon = dirs.find(':');
    // An empty entry means the current directory, as in a shell. For "/a::/b" and program x this
    // tries /a/x, ./x and /b/x; the last entry has no colon, so substr takes the rest.
    const std::string_view dir = dirs.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

ProgramOutcome run_program(const ProgramRequest& request) {
  ProgramOutcome outcome;
  if (request.argv.empty()) {
    outcome.error = "no program given";
    return outcome;
  }
  const int input_fd = ::memfd_create("kinemora-program-input", MFD_CLOEXEC);
  if (input_fd < 0) throw_errno("memfd_create");
  Fd in(high_fd(input_fd));
  if (!write_all(in.get(), request.input) || ::lseek(in.get(), 0, SEEK_SET) != 0) throw_errno("writing the program input");
  int out_fds[2], err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) throw_errno("pipe");
  Fd out_read(high_fd(out_fds[0])), out_write(high_fd(out_fds[1]));
  if (::pipe2(err_fds, O_CLOEXEC) != 0) throw_errno("pipe");
  Fd err_read(high_fd(err_fds[0])), err_write(high_fd(err_fds[1]));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // The folder changes before the exec, so a relative argv[0] is resolved from cwd.
  if (request.cwd) posix_spawn_file_actions_addchdir_np(&actions, request.cwd->c_str());
  posix_spawnattr_t attr;
  init_child_attributes(attr);
  SpawnWords words(request.argv, request.env);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, words.program(), &actions, &attr, words.argv(), words.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // All three are closed before the error check, so both outcomes leave the parent with just the
  // read ends.
  in.reset();
  out_write.reset();
  err_write.reset();
  // Failures of the steps before the program runs, such as a cwd that does not exist, are reported
  // here too.
  if (spawned != 0) {
    outcome.error = request.argv[0] + ": " + std::generic_category().message(spawned);
    return outcome;
  }
  outcome.started = true;

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, request.limits.seconds)));
  char buffer[1 << 16];
  bool out_open = true, err_open = true;
  // Both pipes are drained in one loop. Reading one to its end first could hang, with the program
  // blocked on the other once that pipe is full.
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.timed_out = true;
      break;
    }
    // poll skips negative descriptors, so a finished stream keeps its slot and index 0 stays
    // stdout, 1 stderr.
    pollfd p[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, not just POLLIN: a hang-up can arrive alone, and the read then
      // returns 0 and marks the stream closed.
      if (p[k].fd < 0 || p[k].revents == 0) continue;
      const ssize_t n = ::read(p[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (k == 0 ? out_open : err_open) = false;
        continue;
      }
      (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  out_read.reset();
  err_read.reset();
  int status = 0;
  if (!outcome.timed_out && !wait_until(pid, deadline, status)) outcome.timed_out = true;
  // Output gathered before the timeout stays in the outcome.
  if (outcome.timed_out) {
    stop_group(pid, request.limits.kill_grace_seconds, status);
  }
  // An exit status of 3 gives 3, and SIGKILL gives -9.
  outcome.exit_code = WIFSIGNALED(status) ? -WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace kinemora

namespace kinemora {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Moving an object onto itself would otherwise close the very descriptor it should keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void OwnedFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // -1 marks the object as empty, so a second reset closes nothing.
  fd_ = -1;
}

std::unique_ptr<RunningProgram> start_program(const StartRequest& request) {
  if (request.argv.empty()) throw std::system_error(ENOENT, std::generic_category(), "no program given");
  // Both stay empty unless output is captured, and the running program then receives an empty read
  // end.
  Fd out_read, out_write;
  if (request.capture_output && !request.inherit_streams) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe");
    out_read = Fd(high_fd(fds[0]));
    out_write = Fd(high_fd(fds[1]));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!request.inherit_streams) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (request.capture_output)
      posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Comes after 1 is set, so stderr follows stdout, into the pipe or to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (request.cwd) posix_spawn_file_actions_addchdir_np(&actions, request.cwd->c_str());
  posix_spawnattr_t attr;
  init_child_attributes(attr, request.new_session ? ChildGroup::NewSession : ChildGroup::Caller);
  SpawnWords words(request.argv, request.env);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, words.program(), &actions, &attr, words.argv(), words.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    // The folder is named because a missing cwd gives the same error number as a missing program.
    const std::string where = request.cwd ? " in " + request.cwd->string() : std::string();
    throw std::system_error(spawned, std::generic_category(), request.argv[0] + where);
  }
  // The local write end closes on return, so the reader can see end of file once the program's
  // side has closed it.
  return std::make_unique<RunningProgram>(pid, request.new_session, std::move(out_read));
}

bool RunningProgram::poll() {
  // The result is kept because the pid can be collected once; afterwards the system may give the
  // number to another process.
  if (exit_code_) return true;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      exit_code_ = -1;  // not ours to wait for any more
      return true;
    }
    exit_code_ = WIFSIGNALED(status) ? -WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
}

bool RunningProgram::wait_for(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, seconds)));
  // Pauses grow 1, 2, 4, 8, 16 and then 20 ms, cut to the time left. Zero or negative seconds
  // still poll once.
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    if (poll()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
  }
}

void RunningProgram::kill_group() noexcept {
  // A program started in the caller's group leads no group of its own, so -pid_ would not name
  // one.
  if (session_leader_) ::kill(-pid_, SIGKILL);
}

RunningProgram::~RunningProgram() {
  // A program still running is killed without a grace period and then collected, so destruction
  // leaves no zombie.
  if (!poll()) {
    ::kill(session_leader_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    reap(pid_, status);
  }
  // Reaches session members that outlived the leader, also when it had ended by itself.
  kill_group();
}

}  // namespace kinemora
