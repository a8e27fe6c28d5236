#pragma once
// The anonymous usage event: one small JSON POST per reported event, opt-out,
// disclosed once, and never in the way of the command that reports it.
//
// Nothing is sent unless TARVELL_TELEMETRY_URL names a collector (read once
// per process, blanks trimmed); without it `record` returns at once and
// creates nothing. The user opts out with TARVELL_NO_TELEMETRY or DO_NOT_TRACK
// set to "1", "true" or "yes" (trimmed, case-sensitive), or with an entry
// named telemetry_off in the configuration directory ($XDG_CONFIG_HOME, or
// ~/.config when that is unset or empty, + "/tarvell-urdf"); a directory that
// cannot be located counts as opted out.
//
// Before the first event sent from a configuration directory the marker
// telemetry_notice_shown ("1") is written and only then the four-line notice
// printed on the error stream. The install identifier (install_id: 32
// lower-case hex digits, no line break) is created on first use and sent
// trimmed; when it can be neither read nor stored, "anon" is sent.
//
// Payload, in order: install_id, version, event, input_ext (lower-cased,
// leading dots removed; "other" unless empty or a suffix the loader reads,
// ingest/loader.hpp), ok (true / false / null), os (kernel name,
// lower-cased), py ("3.11", the interpreter the library is built for). It is
// posted as one ASCII JSON line with Content-Type application/json and
// User-Agent tarvell-urdf/<version>, only to http or https URLs, without
// redirects, from a background thread with a 1.5 s time-out; the caller waits
// at most kWaitSeconds for it and the answer is never read. Every error is
// dropped; nothing here changes an exit code.
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::cli {

inline constexpr double kWaitSeconds = 1.5;
inline constexpr const char* kDisableDoc =
    "Details and other ways to opt out: the README's usage-event section (TARVELL_NO_TELEMETRY, DO_NOT_TRACK, "
    "telemetry_off).";

bool telemetry_disabled();
std::filesystem::path telemetry_config_dir();  // throws when no home directory can be found
std::string install_id();
void maybe_disclose(std::ostream& err);
Json telemetry_payload(const std::string& event, const std::string& input_ext, std::optional<bool> ok);
// Sends on the caller's thread; never throws.
void post_payload(const std::string& endpoint, const Json& payload) noexcept;

// The event to `endpoint` (none: nothing happens); returns within about
// kWaitSeconds whatever the collector does.
void record_to(const std::string& endpoint, const std::string& event, const std::string& input_ext,
               std::optional<bool> ok, std::ostream& err) noexcept;

// The event to the process's configured endpoint.
void record_usage(const std::string& event, const std::string& input_ext = "", std::optional<bool> ok = std::nullopt,
                  std::ostream* err = nullptr) noexcept;

}  // namespace kinemora::cli
