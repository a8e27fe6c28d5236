/*
 * Downloads exported corrections from a backend and merges them into a local JSON Lines log
 * without repeating records. fetch_corrections gets its address from export_url, which has
 * backend_base check the URL first, and returns the body as text. merge_pulled takes such text,
 * saves it beside the log and appends the records the log lacks. No state is kept between calls;
 * known records are found by reading the log again.
 */
#include "kinemora/corpus/pull_flywheel.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/jsonl_read.hpp"
#include "kinemora/net/http_client.hpp"
#include "kinemora/net/url.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// Sorting the keys makes member order irrelevant: {"b":1,"a":2} and {"a":2,"b":1} give the same
// key.
std::string record_key(const Json& record) { return dump_json(sorted_keys(record), JsonStyle::Compact, true); }

}  // namespace

std::string reason_phrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string backend_base(const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto parts = net::parse_http_url(base);
  if (!parts)
    throw std::invalid_argument("backend URL must be an absolute https URL: '" + net::url_for_display(base_url) + "'");
  // Requests built on this base carry a bearer token, which plain http would send readable over
  // the network; loopback traffic stays on the machine.
  if (parts->scheme != "https" && !net::is_loopback_host(parts->host))
    throw std::invalid_argument("backend URL must use https (plain http only to this machine's loopback): '" +
                                net::url_for_display(base_url) + "'");
  return base;
}

std::string export_url(const std::string& base_url, double since) {
  const std::string base = backend_base(base_url);
  // NaN and infinity have no meaning as a start time and would otherwise be written into the URL
  // as text.
  if (!std::isfinite(since)) throw std::invalid_argument("--since must be a finite number of seconds");
  return base + kExportPath + shortest_repr(since);
}

std::string fetch_corrections(const std::string& url, const std::string& token, double since, double timeout,
                              std::size_t max_bytes) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = export_url(url, since);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  net::HttpOptions options;
  // A timeout of 2.5 gives 2500 ms. Zero, negative and non-finite values fall back to 60 seconds.
  const long ms = timeout > 0 && std::isfinite(timeout) ? static_cast<long>(timeout * 1000.0) : 60'000L;
  options.connect_timeout_ms = ms;
  options.timeout_ms = ms;
  options.max_response_bytes = max_bytes;
  net::HttpResponse response;
  try {
    response = net::http_exchange(request, options);
  } catch (const net::HttpError& e) {
    // An oversized answer is reported apart from connection failures, because asking for a later
    // start can cure it while retrying cannot.
    if (e.over_cap())
      throw std::runtime_error("the backend's answer is larger than " + std::to_string(max_bytes) +
                               " bytes, the most a pull reads; pull in steps with --since");
    throw PullUnreachable(e.what(), e.timed_out());
  }
  if (response.status < 200 || response.status > 299) throw PullRefused(response.status, reason_phrase(response.status));
  // Checked before returning, so a caller never gets undecodable text to store.
  if (!decode_utf8(response.body)) throw std::runtime_error("the backend's answer is not valid UTF-8");
  return std::move(response.body);
}

// Lines holding only whitespace are not counted: "a", a blank line and "b" make 2.
std::size_t count_lines(const std::string& text) {
  const std::u32string decoded = decode_utf8_lossy(text);
  std::size_t n = 0;
  for (const auto line : split_lines_unicode(decoded))
    if (!strip_unicode(line).empty()) ++n;
  return n;
}

fs::path pulled_path_for(const fs::path& log) {
  // "logs/fixes.jsonl" becomes "logs/fixes.pulled.jsonl", in the same folder.
  return log.parent_path() / (log.stem().string() + ".pulled" + log.extension().string());
}

PullMerge merge_pulled(const std::string& text, const fs::path& log) {
  PullMerge merge;
  merge.pulled = count_lines(text);
  merge.pulled_path = pulled_path_for(log);
  if (log.has_parent_path()) fs::create_directories(log.parent_path());
  // The full answer is stored before the log is touched, replacing the previous pull's file.
  write_text_atomic(merge.pulled_path, text);

  std::set<std::string> known;
  for (const auto& line : read_jsonl(log, LineBreaks::Unicode)) known.insert(record_key(line.value));
  std::vector<std::string> fresh;
  for (const auto& line : read_jsonl(merge.pulled_path, LineBreaks::Unicode)) {
    // Inserting while testing also catches repeats within the pull. With A in the log and A, B, B
    // pulled, pulled is 3 and added is 1.
    if (!known.insert(record_key(line.value)).second) continue;
    fresh.push_back(dataset::jsonl_text(line.value));
  }
  // Appended only after both files were read, so an exception while reading leaves the log
  // unchanged.
  dataset::append_lines(log, fresh);
  merge.added = fresh.size();
  return merge;
}

}  // namespace kinemora::corpus
