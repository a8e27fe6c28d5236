/*
 * Runs commands for the gate and expresses failure to start, timeout and ordinary exit alike as an
 * ExecResult. run resolves the program, checks the working directory and only then starts the
 * child, and the child's output is normalised before it is returned. The memo behind available is
 * separate: run does its own lookup each time, because an overlay may change PATH.
 */
#include "kinemora/ros2/verify/executor.hpp"

#include <cstdlib>
#include <system_error>

#include "kinemora/isolated.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {
namespace fs = std::filesystem;

namespace {

// UTF-8 with every invalid byte replaced, "\r\n" and a lone "\r" as "\n".
std::string as_text(const std::string& bytes) {
  const std::string valid = repair_utf8(bytes);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] != '\r') {
      out += valid[i];
      continue;
    }
    out += '\n';
    // Skips the "\n" of a pair so it counts once: "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
  }
  return out;
}

ExecResult not_started(const std::string& why) { return {kNotStartedStatus, "", why}; }

}  // namespace

std::string log_tail(std::string_view text, std::size_t chars) {
  // Counting code points instead of bytes keeps the cut from splitting a character: the last 4 of
  // "héllo" are "éllo", although that is 5 bytes.
  const std::u32string points = decode_utf8_lossy(text);
  if (points.size() <= chars) return repair_utf8(text);
  return encode_utf8(std::u32string_view(points).substr(points.size() - chars));
}

std::string timed_out_message(double timeout) { return "timed out after " + shortest_repr(timeout) + "s"; }

bool SubprocessExecutor::available(const std::string& tool) {
  // The first answer holds for this executor's lifetime, so a tool installed later is not noticed.
  if (const auto hit = availability_cache_.find(tool); hit != availability_cache_.end()) return hit->second;
  ++path_lookups_;
  const bool found = find_on_path(tool).has_value();
  availability_cache_.emplace(tool, found);
  return found;
}

ExecResult SubprocessExecutor::run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout,
                                   const std::optional<EnvOverlay>& env) {
  if (cmd.empty()) return not_started("[Errno 2] No such file or directory: no program given");
  // The program is looked up on the child's own PATH, so an overlay that
  // sets PATH decides where it is found.
  std::string search_path;
  if (env && env->count("PATH")) {
    search_path = env->at("PATH");
  } else if (const char* p = std::getenv("PATH")) {
    search_path = p;
  }
  const auto program = find_on_path(cmd.front(), search_path);
  if (!program) return not_started("[Errno 2] No such file or directory: '" + cmd.front() + "'");
  std::error_code ec;
  // Checking the folder beforehand gives a bad working directory its own message, distinct from a
  // missing program.
  if (!fs::exists(cwd, ec)) return not_started("[Errno 2] No such file or directory: '" + cwd.string() + "'");
  if (!fs::is_directory(cwd, ec)) return not_started("[Errno 20] Not a directory: '" + cwd.string() + "'");

  ProgramRequest request;
  request.argv = cmd;
  // The resolved path replaces the bare name, so the program found above is the one started.
  request.argv.front() = program->string();
  request.cwd = cwd;
  // Killed at once at the limit: a build has nothing to save on its way out.
  request.limits.seconds = timeout;
  request.limits.kill_grace_seconds = 0.0;
  if (env) request.env = *env;
  const ProgramOutcome outcome = run_program(request);
  if (!outcome.started) return not_started(outcome.error);
  // Output gathered before the kill is kept, while the timeout message takes the place of the
  // child's stderr.
  if (outcome.timed_out) return {kTimedOutStatus, as_text(outcome.out), timed_out_message(timeout)};
  return {outcome.exit_code, as_text(outcome.out), as_text(outcome.err)};
}

}  // namespace kinemora::ros2::verify
