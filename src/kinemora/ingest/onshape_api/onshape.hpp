#pragma once
// The signed request layer of the Onshape REST API.
//
// An `Onshape` object takes the API base URL and the credentials from the
// environment once, at construction (after loading the nearest ".env" once
// per process), and then only reads them:
// - base URL: ONSHAPE_API when set and not empty, else `stack`; it must be an
//   https URL without user information (plain http only for a loopback host,
//   which is how tests reach their fake);
// - bearer mode when ONSHAPE_SECRET_BEARER is set and not empty, else
//   key-pair mode with ONSHAPE_ACCESS_KEY and ONSHAPE_SECRET_KEY; neither:
//   OnshapeError kCredentialsMissing.
// Credentials never appear in an error text and nothing here logs.
//
// `request` sends one signed exchange through the shared HTTP client: fresh
// date, nonce and HMAC-SHA256 signature per exchange, the form-encoded query
// after "?" (always present), "{}" as the body when none is given. A 307 is
// followed only when its Location lies on the configured origin (scheme,
// host and port), re-signed for the new path and query (first value of each
// name, empty values dropped) and without the body, at most kMaxRedirects
// times; a 307 anywhere else is refused before any byte is sent there. Any
// status outside 200..206 is an OnshapeError naming the status and path.
// Transport failures (time-out, connection, TLS) are net::HttpError.
//
// Thread-safe after construction: nothing is kept between calls.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/net/http_client.hpp"

namespace kinemora::ingest::onshape_api {

// Raised on Onshape authentication or request failure. Outside the
// KinemoraError family: it carries only its message.
class OnshapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Onshape service's API address, used when ONSHAPE_API is unset or empty.
inline constexpr const char* kDefaultStack = "https://cad.onshape.com";
// Successive same-origin 307 redirects one request follows.
inline constexpr int kMaxRedirects = 5;
inline constexpr const char* kCredentialsMissing =
    "No Onshape API credentials found. Set ONSHAPE_API plus either ONSHAPE_ACCESS_KEY + ONSHAPE_SECRET_KEY or "
    "ONSHAPE_SECRET_BEARER.";
// The 62 characters a nonce is drawn from, and its length.
inline constexpr std::string_view kNonceAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t kNonceLength = 25;

// Ordered maps kept as pairs: setting an existing name replaces its value in
// place, a new name is appended.
using QueryMap = net::NameValues;
using HeaderMap = net::NameValues;
void set_entry(net::NameValues& map, std::string_view name, std::string_view value);

// The current UTC time as an HTTP date: "Tue, 03 Jun 2025 14:05:09 GMT".
std::string http_date_now();

// The text an API-key request signs, before hashing: method, nonce, date,
// content type, path and encoded query, each followed by a line feed, the
// whole lower-cased (ASCII letters only).
std::string string_to_sign(std::string_view method, std::string_view nonce, std::string_view date,
                           std::string_view ctype, std::string_view path, std::string_view query_str);

class Onshape {
 public:
  // `creds` is accepted and ignored: credentials come only from the
  // environment. `logging` is kept and changes nothing.
  explicit Onshape(std::string stack = kDefaultStack, bool logging = false,
                   const std::optional<Json>& creds = std::nullopt);

  // One request; see the header comment. `path` begins with "/" and is used
  // unchanged in the URL and the signature. `base_url`, when not empty, must
  // lie on the configured origin (it is how redirects are followed).
  net::HttpResponse request(std::string_view method, std::string_view path, const QueryMap& query = {},
                            const HeaderMap& headers = {}, const std::optional<std::string>& body = std::nullopt,
                            std::string_view base_url = {}) const;

  // A GET-style request for an absolute URL the API handed out (a paging
  // "next" link): refused with OnshapeError unless it lies on the configured
  // origin; its query is read as a redirect's is (first value of each name,
  // empty values dropped) and the request is signed for its path and query.
  net::HttpResponse request_link(std::string_view method, std::string_view link,
                                 const HeaderMap& headers = {}) const;

  // The headers of one request: Content-Type, Date, User-Agent, Accept, the
  // authentication, then the caller's headers merged over them.
  HeaderMap make_headers(std::string_view method, std::string_view path, const QueryMap& query = {},
                         const HeaderMap& headers = {}) const;
  // Adds "Authorization" (and "On-Nonce" in key-pair mode) to `headers`.
  void append_auth(HeaderMap& headers, std::string_view method, std::string_view date, std::string_view path,
                   const QueryMap& query = {}, std::string_view ctype = "application/json") const;
  // 25 characters drawn uniformly from kNonceAlphabet with OpenSSL's RAND_bytes.
  static std::string make_nonce();

  const std::string& base_url() const noexcept { return url_; }
  bool bearer_mode() const noexcept { return bearer_mode_; }
  bool logging() const noexcept { return logging_; }
  // SHA-256 (hex) of who is asking: the bearer token, or the access key. It
  // tells cached answers of different accounts apart without revealing them.
  const std::string& identity_digest() const noexcept { return identity_; }

 private:
  bool logging_ = false;
  std::string url_;
  std::string origin_;
  bool bearer_mode_ = false;
  std::string secret_bearer_;
  std::string access_key_;
  std::string secret_key_;
  std::string identity_;
  net::HttpOptions http_;
};

}  // namespace kinemora::ingest::onshape_api
