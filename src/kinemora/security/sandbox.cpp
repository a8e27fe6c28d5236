/*
 * Runs one named entry through the child-process runner and turns the outcome into a returned
 * value or an exception. The caller's limits are copied into the runner's own limit type, and the
 * arguments travel as one JSON object. An error the child marks as a Kinemora one goes through a
 * helper that matches its type name and throws the same class on this side.
 */
#include "kinemora/security/sandbox.hpp"

#include <cstdio>

#include "kinemora/isolated.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/security/upload.hpp"

namespace kinemora::security {
namespace {

std::string general_number(double value) {
  // %g keeps up to six significant digits and drops trailing zeros, so 120.0 becomes "120" and 0.5
  // stays "0.5".
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The child's typed error as the caller's.
[[noreturn]] void rethrow_kinemora(const Json& error) {
  const std::string type = error.value("type", std::string("KinemoraError"));
  std::string message = error.value("message", std::string());
  // The match is on the exact type name, so UploadRejected comes back as itself and not as its
  // base UnsupportedInputError. An error class without a line here still reaches the caller, as
  // IsolatedError.
  if (type == UnsupportedInputError::kTypeName) throw UnsupportedInputError(message);
  if (type == InputNotFoundError::kTypeName) throw InputNotFoundError(message);
  if (type == EmptyInputError::kTypeName) throw EmptyInputError(message);
  if (type == InputTooLargeError::kTypeName) throw InputTooLargeError(message);
  if (type == IngestFailedError::kTypeName) throw IngestFailedError(message);
  if (type == OutputDirError::kTypeName) throw OutputDirError(message);
  if (type == UnsafePathError::kTypeName) throw UnsafePathError(message);
  if (type == UploadRejected::kTypeName) throw UploadRejected(message);
  throw IsolatedError(type, error.value("code", std::string(KinemoraError::kCode)),
                      error.value("http_status", KinemoraError::kHttpStatus), std::move(message));
}

}  // namespace

IsolatedError::IsolatedError(std::string type, std::string code, int http_status, std::string message)
    : KinemoraError(std::move(message)), type_(std::move(type)), code_(std::move(code)), status_(http_status) {}

Json run_isolated(const std::string& entry, const Json& args, const Json& kwargs, const SandboxLimits& limits) {
  Json call = Json::object();
  call["args"] = args.is_null() ? Json::array() : args;
  call["kwargs"] = kwargs.is_null() ? Json::object() : kwargs;
  ChildLimits child;
  child.seconds = limits.timeout;
  child.memory_bytes = limits.memory_bytes;
  child.file_bytes = limits.file_bytes;
  const ChildOutcome outcome = run_isolated_entry({entry, std::move(call), {}, limits.env}, child);
  switch (outcome.kind) {
    case ChildOutcome::Kind::Returned: return outcome.value;
    case ChildOutcome::Kind::TimedOut:
      throw SandboxTimeout("call exceeded " + general_number(limits.timeout) +
                           "s wall-clock budget and was killed");
    case ChildOutcome::Kind::Died:
      throw SandboxCrash("isolated process died (exit code " + std::to_string(outcome.exit_code) + ")");
    case ChildOutcome::Kind::Raised: break;
  }
  // Only Raised gets here. An error without the "kinemora" flag counts as foreign and becomes a
  // plain runtime_error carrying the child's diagnostic.
  if (outcome.error.value("kinemora", false)) rethrow_kinemora(outcome.error);
  throw std::runtime_error("isolated call failed: " + outcome.error.value("type", std::string("Error")) + ": " +
                           outcome.error.value("message", std::string()) + "\n" + outcome.diagnostic);
}

}  // namespace kinemora::security
