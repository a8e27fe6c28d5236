#pragma once
// The one HTTP client of the library: every web client (the usage event, the
// Onshape REST client, later API clients) makes its exchanges here, so the
// transport rules hold everywhere:
// - one request, one response: redirects are never followed here (a caller
//   that follows one decides where to, and what to send there);
// - only http and https; TLS peer and host verification always on, with the
//   system's certificate store;
// - a connect time-out and a whole-exchange time-out on every request;
// - optionally a cap on the response body size;
// - header names and values are checked, so no caller text can add a header
//   or a line of its own;
// - the URL path is sent as given (no dot-segment squashing), so what a
//   caller signs is what goes on the wire;
// - nothing is logged; no header value ever appears in an error text.
// Thread-safe: each call has its own connection; nothing is kept between
// calls.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kinemora/net/url.hpp"

namespace kinemora::net {

struct HttpRequest {
  std::string method = "GET";  // sent as given (callers use upper case)
  std::string url;             // absolute http or https URL
  NameValues headers;          // sent in order
  // Sent when present, also on GET; absent sends no body.
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  NameValues headers;  // of the final response, in order received
  std::string body;

  // The first header of this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpOptions {
  long connect_timeout_ms = 10'000;
  long timeout_ms = 60'000;            // the whole exchange, body included
  std::size_t max_response_bytes = 0;  // 0: no cap
};

// The exchange itself failed (bad URL, name resolution, connection, TLS,
// time-out, a body over the cap): no HTTP status to report. The message is
// libcurl's description and never holds a header value.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, bool timed_out, bool over_cap = false)
      : std::runtime_error(message), timed_out_(timed_out), over_cap_(over_cap) {}
  bool timed_out() const noexcept { return timed_out_; }
  // The body passed max_response_bytes; nothing more was read.
  bool over_cap() const noexcept { return over_cap_; }

 private:
  bool timed_out_;
  bool over_cap_;
};

// Makes one exchange. Any status is a response (4xx, 5xx and 3xx included).
// Throws std::invalid_argument before sending for a header name that is not
// an HTTP token or a value holding CR, LF or NUL, and HttpError for transport
// failures.
HttpResponse http_exchange(const HttpRequest& request, const HttpOptions& options = {});

}  // namespace kinemora::net
