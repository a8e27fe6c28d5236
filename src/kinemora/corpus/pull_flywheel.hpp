#pragma once
// The flywheel pull: downloads the hosted backend's correction corpus (the
// correction-log records of all its users) to a training host, so that
// calibration and retraining run on them away from the backend.
//
// fetch_corrections(url, token, since, timeout, max_bytes): one GET of
//   <url without trailing "/">/cloud/admin/flywheel/export?format=corrections_jsonl&since=<since>
// (since in the shortest form that reads back, whole numbers with ".0":
// 0 -> 0.0, 300 -> 300.0) with the one header "Authorization: Bearer
// <token>". The URL must be https, or http to the loopback interface only
// (a bearer token never crosses a network in the clear): anything else is
// std::invalid_argument before anything is sent. Redirects are not followed,
// so the token never reaches another host: a 3xx is a refusal like any
// other status outside 2xx (PullRefused, with the code and its reason
// phrase). A transport failure is PullUnreachable (timed_out() for a
// time-out); a body that is not UTF-8, or one over max_bytes (read no
// further; default kMaxPullBytes), is std::runtime_error. No retry. Messages show the URL through
// net::url_for_display, never with its user information or query.
//
// merge_pulled(text, log): the pulled text goes to its own file beside the
// log (pulled_path_for: "<stem>.pulled<ext>", replaced atomically with the
// text exactly as received), then every pulled record whose key is not yet
// in the log is appended to the log in one locked write. The key of a record
// is its JSON with object keys sorted, so a record pulled twice, or one
// that the local apply already wrote, is not added again, and local
// corrections are never removed or rewritten. Lines that are not JSON are
// kept in the pulled file and not merged.
//
// The token is never printed, logged or written; the program reads it from a
// file or the environment, never from its command line (where other users
// of the machine could read it).
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kinemora::corpus {

inline constexpr const char* kExportPath = "/cloud/admin/flywheel/export?format=corrections_jsonl&since=";
inline constexpr double kDefaultPullTimeout = 60.0;
// The largest answer read: the whole corpus is held in memory while merged.
inline constexpr std::size_t kMaxPullBytes = std::size_t{256} << 20;

class PullRefused : public std::runtime_error {
 public:
  PullRefused(int code, std::string reason)
      : std::runtime_error("HTTP " + std::to_string(code) + ": " + reason), code_(code), reason_(std::move(reason)) {}
  int code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  int code_;
  std::string reason_;
};

class PullUnreachable : public std::runtime_error {
 public:
  PullUnreachable(const std::string& reason, bool timed_out) : std::runtime_error(reason), timed_out_(timed_out) {}
  bool timed_out() const noexcept { return timed_out_; }

 private:
  bool timed_out_;
};

// `base_url` without its trailing "/"; std::invalid_argument for a URL that
// is not https (or http to the loopback interface), so no credential is ever
// sent in the clear.
std::string backend_base(const std::string& base_url);

// The export request's target for `base_url` (backend_base's check).
std::string export_url(const std::string& base_url, double since);

std::string fetch_corrections(const std::string& url, const std::string& token, double since = 0.0,
                              double timeout = kDefaultPullTimeout,
                              std::size_t max_bytes = kMaxPullBytes);

// Records in a pulled text: lines (Unicode line breaks) not blank after
// stripping white space.
std::size_t count_lines(const std::string& text);

std::filesystem::path pulled_path_for(const std::filesystem::path& log);

struct PullMerge {
  std::size_t pulled = 0;  // records in the pulled text
  std::size_t added = 0;   // of those, newly appended to the log
  std::filesystem::path pulled_path;
};

PullMerge merge_pulled(const std::string& text, const std::filesystem::path& log);

// The standard reason phrase of an HTTP status ("Forbidden"), "" when unknown.
std::string reason_phrase(int status);

}  // namespace kinemora::corpus
