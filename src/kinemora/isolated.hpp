#pragma once
// The one child-process runner: one named entry of the program
// `kinemora-isolated` runs in a freshly started process under limits, so a
// library that crashes, loops or runs away on crafted input cannot take the
// caller (a CLI run, a service worker, the Python interpreter) with it.
//
// The parent starts the program with posix_spawn (never fork: the child
// inherits none of the caller's memory, threads or held locks) in a process
// group of its own, with the request on its stdin (a memory file, so writing
// it never waits for the child), /dev/null as stdout and stderr, and the
// reply pipe as descriptor 3. The child dies with its parent
// (PR_SET_PDEATHSIG, checked against the parent's id), closes every other
// inherited descriptor, turns core files off and sets its CPU, address-space
// and file-size limits (the address space is not capped in
// address-sanitizer builds, whose shadow memory needs it) before the entry
// runs. The parent drains the reply while it waits, so a reply of any size
// never holds a finished child up. At the wall-clock limit the group gets
// SIGTERM, then SIGKILL after `kill_grace_seconds`, and the child is reaped.
//
// Wire format, both ways: one line of compact JSON, then the attachment's
// bytes (the JSON's "attachment_bytes"). The request is {"entry", "args",
// "limits", "attachment_bytes"}; the reply {"status": "ok", "value",
// "attachment_bytes"} or {"status": "err", "error": {...}, "diagnostic"}.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora {

inline constexpr const char* kIsolatedProgramName = "kinemora-isolated";

struct ChildLimits {
  double seconds = 120.0;                             // wall clock (CPU: that on each processor, + 1 s)
  std::size_t memory_bytes = std::size_t{8} << 30;    // address space; 0 = none
  std::uint64_t file_bytes = std::uint64_t{16} << 30; // largest file the child may write; 0 = none
  double kill_grace_seconds = 5.0;                    // SIGTERM to SIGKILL
};

struct IsolatedRequest {
  std::string entry;
  Json args = Json::object();
  std::string attachment;  // bytes sent beside the JSON (a file's content)
  // Variables set in the child's environment over the caller's (which it
  // otherwise inherits whole).
  std::map<std::string, std::string> env;
};

// What an entry gives back.
struct IsolatedReply {
  Json value;
  std::string attachment;
};

struct ChildOutcome {
  enum class Kind {
    Returned,  // the entry returned: `value`, `attachment`
    Raised,    // the entry threw: `error`, `diagnostic`
    TimedOut,  // still running at the wall-clock limit (or out of CPU time)
    Died,      // ended without a reply: `exit_code`
  };
  Kind kind = Kind::Died;
  Json value;
  std::string attachment;
  // {"type": bare type name, "message", "kinemora": true with "code" and
  // "http_status" for the KinemoraError family, "out_of_memory": true for an
  // exhausted allocation}
  Json error;
  std::string diagnostic;  // where it failed, ending with "<type>: <message>"
  int exit_code = 0;       // the exit status, or minus the signal that ended it
};

// Runs `request` in a child under `limits`. Never throws for the child's
// sake; std::system_error when no process can be started,
// std::runtime_error when the program cannot be found. Safe to call from
// several threads at once.
ChildOutcome run_isolated_entry(const IsolatedRequest& request, const ChildLimits& limits);

// An outside program (an interpreter, a build tool) run the same way: its own
// process group, signals at their defaults, the caller's environment less its
// secrets (environment_without_secrets), `input` on stdin from a memory file,
// stdout and stderr drained while it runs, and at the wall-clock limit
// SIGTERM, then SIGKILL after the grace, and reaped. `argv[0]` is the
// program's path (no search path lookup). No resource limits beyond the
// clock: a build tool needs the machine.
struct ProgramRequest {
  std::vector<std::string> argv;
  std::string input;
  std::optional<std::filesystem::path> cwd;
  ChildLimits limits;
  // Variables added to that environment, or replacing the one of the same
  // name (an empty value stays set, as empty).
  std::map<std::string, std::string> env;
};

struct ProgramOutcome {
  bool started = false;    // false: `error` says why it could not be started
  bool timed_out = false;  // killed at the wall-clock limit
  int exit_code = -1;      // the exit status, or minus the signal that ended it
  std::string out;
  std::string err;
  std::string error;
};

// Never throws for the program's sake; std::system_error when no pipe or
// memory file can be made.
ProgramOutcome run_program(const ProgramRequest& request);

// Where a shell would find `program` for ProgramRequest::argv[0]: itself when
// it holds a '/', else the first directory of PATH holding a runnable file of
// that name.
std::optional<std::filesystem::path> find_on_path(std::string_view program);
// The same over the directories of `search_path` (a PATH value).
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path);

// The program: beside the code of this library (the calling program's
// folder), else where the build put it. std::runtime_error naming both
// places when neither holds it.
std::filesystem::path isolated_program();

// The child side. An entry takes the request's args and attachment.
using IsolatedEntry = std::function<IsolatedReply(const Json& args, const std::string& attachment)>;
using IsolatedEntries = std::map<std::string, IsolatedEntry, std::less<>>;

// main() of the program over its entry table: reads the request, applies the
// limits, runs the entry and writes the reply; an unknown entry is a raised
// std::invalid_argument. The child ends right after its reply (status 0;
// no static destructors run); it returns 2 when not started by
// run_isolated_entry.
int isolated_child_main(int argc, char** argv, const IsolatedEntries& entries);

// A short readable name of a signal ("SIGSEGV", or "signal <n>").
std::string signal_name(int signal);

}  // namespace kinemora
