#pragma once
// URL pieces the web clients need: parsing an absolute http(s) URL into its
// parts and origin, and the form encoding of query strings.
//
// Pure functions; safe from any thread. Parsing never touches the network.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::net {

// Ordered name/value pairs of a query string or a header list.
using NameValues = std::vector<std::pair<std::string, std::string>>;

// An absolute http or https URL taken apart. `scheme` and `host` are
// lower-case; `host` keeps the brackets of an IPv6 address; `port` is the
// effective port (the scheme's default when the URL names none) and
// `explicit_port` whether the URL named one; `path` and `query` are as
// written (no percent decoding, dot segments kept, query without "?").
struct UrlParts {
  std::string scheme;
  bool has_userinfo = false;
  std::string host;
  int port = 0;
  bool explicit_port = false;
  std::string path;
  std::string query;
};

// The parts of `url`, or std::nullopt when it is not an absolute http or
// https URL (relative references, other schemes, malformed text).
std::optional<UrlParts> parse_http_url(std::string_view url);

// "scheme://host:port" with the effective port: two URLs have the same origin
// exactly when these texts are equal.
std::string url_origin(const UrlParts& url);

// "scheme://host" plus ":port" when the URL named one (the authority as
// written, without user information).
std::string url_base(const UrlParts& url);

// Whether `host` (as UrlParts gives it) is the loopback interface: 127.0.0.1,
// [::1] or localhost.
bool is_loopback_host(std::string_view host);

// Form encoding (application/x-www-form-urlencoded): each name and value from
// its bytes, keeping ASCII letters, digits and "-._~", a space as "+", every
// other byte as "%" and two upper-case hexadecimal digits; pairs joined as
// name=value with "&". Empty for no pairs.
std::string form_encode(const NameValues& pairs);

// Percent-encoding of one path segment: ASCII letters, digits, "-", "_" and
// "~" are kept and every other byte (including "." "/" "+" "%" "?" "#" and
// space) becomes "%" and two lower-case hexadecimal digits, so the result can
// neither leave its segment nor be taken for a dot segment.
std::string percent_encode_segment(std::string_view bytes);

// Form decoding of a query string: pieces split on "&"; a piece without "="
// or with an empty value is dropped; "+" reads as a space and percent escapes
// as bytes, then invalid UTF-8 is replaced by U+FFFD. Pairs in query order,
// repeats kept.
NameValues form_decode(std::string_view query);

// `url` fit to print: user information before the host ("user:password@")
// and everything after "?" or "#" (where tokens ride) become "***". Works on
// any text, URL or not, so a malformed URL is shown as safely.
std::string url_for_display(std::string_view url);

}  // namespace kinemora::net
