#pragma once
// run_isolated: one call of a named entry of kinemora-isolated (the table in
// entries.hpp) in a freshly started child process under a wall-clock limit,
// over the one child-process runner (kinemora/isolated.hpp). The child
// inherits the environment and working folder and writes files like the
// caller; it works on copies of the arguments (JSON), so nothing it changes
// in memory reaches the caller.
//
// Outcomes:
//   the entry returned             its value
//   the entry threw a KinemoraError the same error again: its type name,
//                                   code, HTTP status and message are kept
//                                   (the known types are rebuilt as
//                                   themselves, others as IsolatedError)
//   it threw anything else         std::runtime_error "isolated call failed:
//                                   <type>: <message>", a line break, the
//                                   child's diagnostic text
//   still running at the limit     SandboxTimeout "call exceeded <timeout>s
//                                   wall-clock budget and was killed" (the
//                                   limit as %g writes it), after SIGTERM, at
//                                   most 5 s and SIGKILL; the child is reaped
//   ended without a reply          SandboxCrash "isolated process died (exit
//                                   code <code>)", minus the signal for a
//                                   signal (-11 for a segmentation fault)
// A failure to start the program passes unchanged. Calls share nothing and
// may run on several threads at once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"

namespace kinemora::security {

// Raised when an isolated call exceeds its wall-clock budget.
class SandboxTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when the isolated child process dies without returning a result.
class SandboxCrash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A KinemoraError of the child whose type has no class here: it keeps the
// child's type name, code and status.
class IsolatedError : public KinemoraError {
 public:
  IsolatedError(std::string type, std::string code, int http_status, std::string message);
  std::string_view type_name() const noexcept override { return type_; }
  std::string_view code() const noexcept override { return code_; }
  int http_status() const noexcept override { return status_; }

 private:
  std::string type_;
  std::string code_;
  int status_;
};

inline constexpr double kDefaultSandboxSeconds = 120.0;

struct SandboxLimits {
  double timeout = kDefaultSandboxSeconds;
  std::size_t memory_bytes = std::size_t{8} << 30;
  std::uint64_t file_bytes = std::uint64_t{16} << 30;
  std::map<std::string, std::string> env;  // set in the child's environment
};

// Calls `entry` with positional `args` (a JSON array) and named `kwargs` (a
// JSON object; null means none).
Json run_isolated(const std::string& entry, const Json& args = Json::array(), const Json& kwargs = Json(),
                  const SandboxLimits& limits = {});

}  // namespace kinemora::security
