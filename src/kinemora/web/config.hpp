#pragma once
// The web application's configuration, read once when the application is
// made (a variable changed later has no effect on it).
//
//   KINEMORA_WORK_ROOT   the job store's root when the caller gives none
//                        (default: "kinemora_jobs" in the temporary folder)
//   KINEMORA_RATE_LIMIT  POST requests per client per 60 s, default "60";
//                        0 or less (or NaN) switches the limit off; text that
//                        is not a number (the empty text too) is refused
//   KINEMORA_CLOUD       cloud mode when exactly "1" and the caller leaves it open
//   CORS_ORIGINS         the origins a browser may call the service from,
//                        comma-separated, or "*"; FRONTEND_ORIGIN when empty
//
// Cross-origin access is opt-in: with neither variable set no other origin is
// allowed. Pieces are trimmed, empty ones dropped and trailing "/" removed; a
// "*" anywhere allows every origin. Refusals throw std::invalid_argument.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::web {

inline constexpr const char* kWorkRootVariable = "KINEMORA_WORK_ROOT";
inline constexpr const char* kRateLimitVariable = "KINEMORA_RATE_LIMIT";
inline constexpr const char* kCloudVariable = "KINEMORA_CLOUD";
inline constexpr double kRateWindowSeconds = 60.0;

struct CorsRules {
  bool any_origin = false;
  std::vector<std::string> origins;  // exact origins, in the setting's order

  bool allows(std::string_view origin) const;
};

// The rules of one origin setting (the text of CORS_ORIGINS).
CorsRules parse_cors_origins(std::string_view setting);

struct AppConfig {
  std::filesystem::path work_root;
  int max_workers = 2;
  std::optional<double> rate_limit;  // requests per window; none: no limit
  bool cloud = false;
  CorsRules cors;
};

// The configuration from the arguments and the environment; `work_root`
// empty counts as not given.
AppConfig read_app_config(const std::filesystem::path& work_root, int max_workers, std::optional<bool> cloud);

// Whether a ".env" key is a setting of this system (KINEMORA_*, TARVELL_*,
// ONSHAPE_*, ANTHROPIC_API_KEY, the cross-origin, commit, telemetry and cloud
// settings). The service loads only those, once, when its application is
// made, so a ".env" cannot change PATH, LD_PRELOAD or the like of the
// service and the programs it starts.
bool is_service_setting(std::string_view key);

// An environment variable that is set and not empty.
std::optional<std::string> env_text(const char* name);

}  // namespace kinemora::web
