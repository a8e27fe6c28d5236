#pragma once
// Upload validation: an uploaded file is checked before any CAD or mesh
// reader sees it, in this order: not empty, not over the size ceiling, a
// suffix the system reads, and first bytes that look like that format (a
// content signature). Content validation only, not a malware scanner; the
// readers themselves run in kinemora-isolated. Stateless and thread-safe.
#include <set>
#include <string>
#include <string_view>

#include "kinemora/errors.hpp"

namespace kinemora::security {

// The upload's content does not match its declared type (or is malformed).
KINEMORA_DECLARE_ERROR(UploadRejected, UnsupportedInputError, "upload_rejected", 415);

// The ceiling the service applies unless it sets its own, in mebibytes.
inline constexpr double kDefaultUploadMaxMb = 50.0;

// The accepted suffixes: every mesh and B-rep suffix the loader reads.
const std::set<std::string>& allowed_upload_suffixes();

// Whether `head` (the first 512 bytes of a file) matches the declared
// `suffix` (with its dot, any case). False for a suffix without a rule.
bool looks_like(std::string_view suffix, std::string_view head);

// Checks `data`, uploaded as `filename`, and returns its lower-cased suffix
// (".stl"). Throws, first failing check first:
//   EmptyInputError        "'<filename>' is empty."
//   InputTooLargeError     "'<filename>' is <size> MB, over the <max> MB upload ceiling."
//   UnsupportedInputError  "Unsupported upload '<suffix>'. Supported: ['.3mf', ...]."
//   UploadRejected         "'<filename>' does not look like a valid <suffix> file (content/extension
//                          mismatch). Re-export it from your CAD tool."
// Sizes are in MiB rounded to whole numbers (ties to even); an upload of
// exactly `max_mb` passes. Only the last suffix of the last "/" component
// counts; a name whose only dot leads it has no suffix.
std::string validate_upload(std::string_view filename, std::string_view data, double max_mb = kDefaultUploadMaxMb);

}  // namespace kinemora::security
