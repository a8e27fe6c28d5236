/*
 * Turns the caller's arguments and the process environment into one AppConfig. An argument wins
 * over its variable, and a variable over the built-in default. A rate limit that is no number
 * throws out of read_app_config, so no half-read configuration is returned.
 */
#include "kinemora/web/config.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"

namespace kinemora::web {

// The comparison is exact: letter case, scheme and port must all match the setting.
bool CorsRules::allows(std::string_view origin) const {
  if (any_origin) return true;
  for (const auto& o : origins)
    if (o == origin) return true;
  return false;
}

// Trace of " a/ ,,*": the pieces are "a/" (stored as "a"), an empty one (dropped) and "*" (sets
// any_origin).
CorsRules parse_cors_origins(std::string_view setting) {
  CorsRules rules;
  std::size_t at = 0;
  // `<=` lets the last piece, even an empty one, pass through; `at` then becomes size + 1 and ends
  // the loop.
  while (at <= setting.size()) {
    const std::size_t comma = std::min(setting.find(',', at), setting.size());
    std::string piece = strip_ascii_whitespace(setting.substr(at, comma - at));
    while (!piece.empty() && piece.back() == '/') piece.pop_back();
    if (piece == "*") rules.any_origin = true;
    else if (!piece.empty()) rules.origins.push_back(std::move(piece));
    at = comma + 1;
  }
  return rules;
}

// Set but empty counts as unset, which lets callers fall through to their next source.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_service_setting(std::string_view key) {
  for (std::string_view prefix : {"KINEMORA_", "TARVELL_", "ONSHAPE_"})
    if (key.starts_with(prefix)) return true;
  for (std::string_view name : {"ANTHROPIC_API_KEY", "CORS_ORIGINS", "FRONTEND_ORIGIN", "GIT_COMMIT", "DO_NOT_TRACK",
                                "JWT_SECRET", "DATABASE_URL"})
    if (key == name) return true;
  return false;
}

namespace {

std::optional<double> rate_setting() {
  // Read without env_text, since an empty value must be refused here and not replaced by the
  // default.
  const char* raw = std::getenv(kRateLimitVariable);
  const std::string text = raw == nullptr ? "60" : raw;
  const std::optional<double> value = optional_float(text);
  if (!value)
    throw std::invalid_argument(std::string(kRateLimitVariable) + " must be a number of requests per minute, not '" +
                                text + "'");
  // Written as a negated `>` so that NaN, which fails every comparison, also lands here.
  if (!(*value > 0.0)) return std::nullopt;  // 0, negative or NaN: no limit
  return *value;
}

}  // namespace

AppConfig read_app_config(const std::filesystem::path& work_root, int max_workers, std::optional<bool> cloud) {
  AppConfig config;
  if (!work_root.empty()) config.work_root = work_root;
  else if (auto root = env_text(kWorkRootVariable)) config.work_root = *root;
  else config.work_root = std::filesystem::temp_directory_path() / "kinemora_jobs";
  config.max_workers = max_workers;
  config.rate_limit = rate_setting();
  // "true" or "yes" leaves cloud mode off.
  if (cloud) config.cloud = *cloud;
  else if (const char* c = std::getenv(kCloudVariable)) config.cloud = std::string_view(c) == "1";
  if (auto origins = env_text("CORS_ORIGINS")) config.cors = parse_cors_origins(*origins);
  else if (auto frontend = env_text("FRONTEND_ORIGIN")) config.cors = parse_cors_origins(*frontend);
  return config;
}

}  // namespace kinemora::web
