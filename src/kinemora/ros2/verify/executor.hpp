#pragma once
// The gate's process backend. The gate asks an executor three things: can a
// tool run here, can it launch a live simulation, and what happened when a
// command ran. A failing, timed-out or unstartable command is a result,
// never an exception, so an ordinary broken build never escapes the gate.
//
// Launching is an optional capability (LiveLauncher, live.hpp): an executor
// offers it through `launcher()`; one that answers `can_launch` true but
// offers none is treated as unable to launch.
#include <filesystem>
#include <map>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::ros2::verify {

class LiveLauncher;

inline constexpr double kDefaultRunTimeoutS = 300.0;
inline constexpr int kTimedOutStatus = 124;
inline constexpr int kNotStartedStatus = 127;

struct ExecResult {
  int returncode = 0;  // exit status; minus the signal; 124 timed out; 127 not started
  std::string stdout_text;
  std::string stderr_text;

  bool ok() const { return returncode == 0; }
  // stdout, one "\n", stderr: the text the gate classifies and keeps.
  std::string combined_output() const { return stdout_text + "\n" + stderr_text; }
};

using EnvOverlay = std::map<std::string, std::string>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual bool available(const std::string& tool) = 0;
  virtual bool can_launch() = 0;
  // Runs `cmd` in `cwd`; `env` entries are set over the caller's environment
  // (none: the environment as it is). Never throws for the command's sake.
  virtual ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                         double timeout = kDefaultRunTimeoutS, const std::optional<EnvOverlay>& env = std::nullopt) = 0;
  // The launch capability, or nullptr when this executor has none.
  virtual LiveLauncher* launcher() { return nullptr; }
};

// Child processes through the one child-process runner: own process group,
// secrets scrubbed from the environment, stdin empty, both streams drained,
// and at the time limit the whole group killed at once and reading stopped.
// Output is decoded as UTF-8 (invalid bytes become U+FFFD) with universal
// newlines.
class SubprocessExecutor : public Executor {
 public:
  explicit SubprocessExecutor(bool can_launch_live = false) : can_launch_live_(can_launch_live) {}

  // Memoised PATH lookup, a negative answer included.
  bool available(const std::string& tool) override;
  bool can_launch() override { return can_launch_live_; }
  ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                 double timeout = kDefaultRunTimeoutS, const std::optional<EnvOverlay>& env = std::nullopt) override;

  bool can_launch_live() const { return can_launch_live_; }
  // How many lookups reached the file system (the memo's misses).
  int path_lookups() const { return path_lookups_; }

 private:
  bool can_launch_live_ = false;
  std::map<std::string, bool> availability_cache_;
  int path_lookups_ = 0;
};

// The last `chars` code points of a command's output (all of it when
// shorter), as valid UTF-8: what a failed check keeps of a log.
std::string log_tail(std::string_view text, std::size_t chars);

// "timed out after <limit>s", the limit as its shortest decimal ("300.0").
std::string timed_out_message(double timeout);

}  // namespace kinemora::ros2::verify
