#pragma once
// Expected, user-actionable failures. Each type carries a stable machine
// `code`, an `http_status` and the `message`; what() is the message alone.
// Faults of the system itself never use this hierarchy.
//
// Other areas declare their own subclasses with KINEMORA_DECLARE_ERROR and,
// to expose them to Python, list them in the bindings (python/errors.cpp).
// The JSON form of an error belongs to the JSON layer (error_dict in
// json.hpp), which sits above this one.
#include <stdexcept>
#include <string>
#include <string_view>

namespace kinemora {

class KinemoraError : public std::runtime_error {
 public:
  explicit KinemoraError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}

  static constexpr std::string_view kTypeName = "KinemoraError";
  static constexpr std::string_view kCode = "error";
  static constexpr int kHttpStatus = 400;

  virtual std::string_view type_name() const noexcept { return kTypeName; }
  virtual std::string_view code() const noexcept { return kCode; }
  virtual int http_status() const noexcept { return kHttpStatus; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Declares `Name`, a subclass of `Base` with its own code and status.
#define KINEMORA_DECLARE_ERROR(Name, Base, CodeText, Status)                           \
  class Name : public Base {                                                           \
   public:                                                                             \
    using Base::Base;                                                                  \
    static constexpr std::string_view kTypeName = #Name;                               \
    static constexpr std::string_view kCode = CodeText;                                \
    static constexpr int kHttpStatus = Status;                                         \
    std::string_view type_name() const noexcept override { return kTypeName; }         \
    std::string_view code() const noexcept override { return kCode; }                  \
    int http_status() const noexcept override { return kHttpStatus; }                  \
  }

KINEMORA_DECLARE_ERROR(UnsupportedInputError, KinemoraError, "unsupported_input", 415);
KINEMORA_DECLARE_ERROR(EmptyInputError, KinemoraError, "empty_input", 422);
// The input path names nothing. A kind of EmptyInputError (there is no input
// to read), so callers that catch that still catch it; its own code tells a
// mistyped path from a file that is there but empty.
KINEMORA_DECLARE_ERROR(InputNotFoundError, EmptyInputError, "input_not_found", 422);
KINEMORA_DECLARE_ERROR(InputTooLargeError, KinemoraError, "input_too_large", 413);
KINEMORA_DECLARE_ERROR(IngestFailedError, KinemoraError, "ingest_failed", 422);
// The output folder cannot be made or used (a file stands in its place, or
// it may not be written).
KINEMORA_DECLARE_ERROR(OutputDirError, KinemoraError, "output_dir_unusable", 409);
// An option names a value this build does not know (a material, a robot
// template); the message lists the accepted values.
KINEMORA_DECLARE_ERROR(UnknownOptionValueError, KinemoraError, "unknown_option_value", 422);

// A setting (environment variable, data file) that cannot be used as given.
// Outside the KinemoraError hierarchy: it is the installation's fault, not the
// input's.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kinemora
