/*
 * Turns a method, path and query into an authenticated HTTP exchange with one configured origin.
 * The constructor settles the base URL, credentials, origin and transfer limits, and the const
 * methods only read them afterwards. The loop in request has make_headers build the headers; that
 * calls append_auth, which in key-pair mode draws a nonce and signs what string_to_sign returns. A
 * 307 sends the loop round again with a new base, path and query. request_link splits an absolute
 * link into the same pieces and enters through request. The signed path and query must stay the
 * ones placed in the URL.
 */
#include "kinemora/ingest/onshape_api/onshape.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "kinemora/dotenv.hpp"
#include "kinemora/net/url.hpp"
#include "kinemora/redact.hpp"
#include "kinemora/sha1.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ingest::onshape_api {

namespace {

// Keeps an unset variable (nullopt) apart from an empty one, and copies the text because a later
// change to the environment may invalidate the pointer getenv returns.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A credential goes into a header line: refuse control characters, naming
// only the variable.
void check_credential(const char* variable, const std::string& value) {
  // Read as unsigned char, so bytes from 0x80 up pass; as a signed char, 0xC3 would be negative
  // and count as below 0x20.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) throw OnshapeError(std::string(variable) + " holds a control character");
  }
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The first `n` characters (code points) of a body read as UTF-8.
std::string first_chars(std::string_view body, std::size_t n) {
  // Cutting after decoding counts whole code points, so a multi-byte character is never split at
  // the limit.
  std::u32string text = decode_utf8_lossy(body);
  if (text.size() > n) text.resize(n);
  return encode_utf8(text);
}

// For each name, its first value, in the order names first appear.
QueryMap first_values(const net::NameValues& pairs) {
  // For example, the pairs a=1, b=2, a=3 give a=1, b=2. The result is searched linearly for each
  // pair, which suits short queries.
  QueryMap out;
  for (const auto& [name, value] : pairs) {
    bool seen = false;
    for (const auto& entry : out) seen = seen || entry.first == name;
    if (!seen) out.emplace_back(name, value);
  }
  return out;
}

}  // namespace

// Names are compared exactly, case included, and only the first match is replaced.
void set_entry(net::NameValues& map, std::string_view name, std::string_view value) {
  for (auto& entry : map) {
    if (entry.first == name) {
      entry.second = std::string(value);
      return;
    }
  }
  map.emplace_back(std::string(name), std::string(value));
}

std::string http_date_now() {
  // Fixed English names, because strftime would take day and month names from the current locale.
  // tm_wday and tm_mon count from 0 and index the tables directly.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return out;
}

std::string string_to_sign(std::string_view method, std::string_view nonce, std::string_view date,
                           std::string_view ctype, std::string_view path, std::string_view query_str) {
  std::string text;
  for (std::string_view piece : {method, nonce, date, ctype, path, query_str}) {
    text += piece;
    text += '\n';
  }
  // Lower-casing covers the nonce, path and query too, so "get" and "GET" sign the same text while
  // the URL and headers keep their own case.
  return ascii_lower(text);
}

Onshape::Onshape(std::string stack, bool logging, const std::optional<Json>& /*creds*/) : logging_(logging) {
  // Must run before the first env call, since the variables read below may come from that file.
  load_dotenv();
  const auto api = env("ONSHAPE_API");
  url_ = api && !api->empty() ? *api : std::move(stack);
  const auto bearer = env("ONSHAPE_SECRET_BEARER");
  const auto access = env("ONSHAPE_ACCESS_KEY");
  const auto secret = env("ONSHAPE_SECRET_KEY");
  // A non-empty bearer token wins even when a key pair is also set. An empty base URL fails both
  // branches and ends in the same error as missing credentials.
  if (!url_.empty() && bearer && !bearer->empty()) {
    check_credential("ONSHAPE_SECRET_BEARER", *bearer);
    bearer_mode_ = true;
    secret_bearer_ = *bearer;
    // The "bearer" and "key" prefixes keep a token and an access key with equal text from giving
    // the same digest. The secret key is not part of it, so replacing only the secret leaves the
    // identity unchanged.
    identity_ = sha256_hex("bearer\n" + secret_bearer_);
  } else if (!url_.empty() && access && !access->empty() && secret && !secret->empty()) {
    check_credential("ONSHAPE_ACCESS_KEY", *access);
    check_credential("ONSHAPE_SECRET_KEY", *secret);
    access_key_ = *access;
    secret_key_ = *secret;
    identity_ = sha256_hex("key\n" + access_key_);
  } else {
    throw OnshapeError(kCredentialsMissing);
  }
  // The credentials go only to this origin; the URL text is not repeated in
  // the message because it may carry user information.
  const auto parts = net::parse_http_url(url_);
  if (!parts || parts->has_userinfo ||
      !(parts->scheme == "https" || (parts->scheme == "http" && net::is_loopback_host(parts->host)))) {
    throw OnshapeError(
        "The Onshape API base URL (ONSHAPE_API) must be an https URL without user information; plain http is "
        "allowed only for 127.0.0.1, [::1] or localhost.");
  }
  // Every later origin check, on a caller's base URL, a redirect or a link, compares against this
  // value.
  origin_ = net::url_origin(*parts);
  http_.connect_timeout_ms = 15'000;
  http_.timeout_ms = 120'000;
  http_.max_response_bytes = std::size_t{512} << 20;  // a part mesh is far smaller
}

std::string Onshape::make_nonce() {
  // Rejection sampling keeps every character equally likely: 248 = 4 * 62.
  constexpr unsigned kLimit = 4 * kNonceAlphabet.size();
  std::string nonce;
  unsigned char buffer[64];
  for (int round = 0; nonce.size() < kNonceLength; ++round) {
    if (round >= 64 || RAND_bytes(buffer, sizeof buffer) != 1) throw OnshapeError("cannot draw a request nonce");
    for (unsigned char b : buffer) {
      // Bytes 0 to 247 map to four values per character, for example 247 % 62 = 61, the last one.
      // Bytes 248 to 255 are dropped, as they would favour the first eight characters. About 62 of
      // the 64 bytes are usable on average, so one round normally fills the 25 characters; the
      // round limit keeps the loop finite.
      if (b < kLimit && nonce.size() < kNonceLength) nonce += kNonceAlphabet[b % kNonceAlphabet.size()];
    }
  }
  return nonce;
}

void Onshape::append_auth(HeaderMap& headers, std::string_view method, std::string_view date, std::string_view path,
                          const QueryMap& query, std::string_view ctype) const {
  // Bearer mode signs nothing, so it leaves before a nonce is drawn, and the method, date, path
  // and query go unused.
  if (bearer_mode_) {
    set_entry(headers, "Authorization", "Bearer " + secret_bearer_);
    return;
  }
  const std::string nonce = make_nonce();
  // The query is encoded with the same form_encode that request uses for the URL, in the same
  // order; a different encoding or order on either side would break the signature.
  const std::string signed_text = string_to_sign(method, nonce, date, ctype, path, net::form_encode(query));
  const std::string signature = base64_encode(hmac_sha256(secret_key_, signed_text));
  set_entry(headers, "On-Nonce", nonce);
  set_entry(headers, "Authorization", "On " + access_key_ + ":HmacSHA256:" + signature);
}

HeaderMap Onshape::make_headers(std::string_view method, std::string_view path, const QueryMap& query,
                                const HeaderMap& headers) const {
  const std::string date = http_date_now();
  std::string ctype = "application/json";
  // A caller's Content-Type has to be known before signing, because the signature covers it; the
  // header itself is only replaced by the merge at the end.
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") ctype = value;
  }
  HeaderMap out = {{"Content-Type", "application/json"},
                   {"Date", date},
                   {"User-Agent", "kinemora Onshape client"},
                   {"Accept", "application/json"}};
  append_auth(out, method, date, path, query, ctype);
  // Merged last, so a caller's header replaces a default of the same name, Authorization included.
  for (const auto& [name, value] : headers) set_entry(out, name, value);
  return out;
}

net::HttpResponse Onshape::request(std::string_view method, std::string_view path, const QueryMap& query,
                                   const HeaderMap& headers, const std::optional<std::string>& body,
                                   std::string_view base_url) const {
  std::string base = base_url.empty() ? url_ : std::string(base_url);
  // Checked before the loop, so a foreign base URL is refused before any header is built. An empty
  // one means the configured URL, which the constructor has already checked.
  if (!base_url.empty()) {
    const auto parts = net::parse_http_url(base);
    if (!parts || parts->has_userinfo || net::url_origin(*parts) != origin_) {
      throw OnshapeError("Onshape request to another origin than the configured API refused for " +
                         std::string(path));
    }
  }
  std::string current_path(path);
  QueryMap current_query = query;
  std::string current_body = body && !body->empty() ? *body : "{}";
  for (int hop = 0;; ++hop) {
    net::HttpRequest exchange;
    exchange.method = upper(method);
    exchange.url = base + current_path + "?" + net::form_encode(current_query);
    // Built anew on every hop: the path and query may have changed, and each exchange gets its own
    // date and, in key-pair mode, its own nonce.
    exchange.headers = make_headers(method, current_path, current_query, headers);
    exchange.body = current_body;
    net::HttpResponse response = net::http_exchange(exchange, http_);
    if (response.status >= 200 && response.status <= 206) return response;
    if (response.status != 307) {
      // The body is the server's and may echo the request: no credential of
      // ours, no header value or query string reaches the message (which the
      // service keeps in the job and shows to its clients).
      const auto shown_body = [this](const std::string& raw) {
        constexpr std::size_t kScanned = 64 * 1024;
        // Redaction comes before the cut to 300 characters; the other way round, a credential
        // crossing the cut would leave a fragment that no longer matches.
        return first_chars(redact_remote_text(std::string_view(raw).substr(0, kScanned),
                                              {access_key_, secret_key_, secret_bearer_}),
                           300);
      };
      const std::string hint =
          response.status == 403 ? " (check API key rights and that your system clock is correct)" : "";
      throw OnshapeError("Onshape API error " + std::to_string(response.status) + " for " + current_path + hint +
                         ": " + shown_body(response.body));
    }
    // hop counts the redirects already followed: with a limit of 5, hops 0 to 4 may redirect, and
    // a 307 answering the sixth exchange throws.
    if (hop >= kMaxRedirects) {
      throw OnshapeError("Onshape API redirected more than " + std::to_string(kMaxRedirects) + " times for " +
                         std::string(path));
    }
    const auto location = response.header("Location");
    if (!location) throw OnshapeError("Onshape API sent a 307 without a Location for " + current_path);
    const auto target = net::parse_http_url(*location);
    // The credentials are signed for and sent to the configured origin only.
    if (!target || target->has_userinfo || net::url_origin(*target) != origin_) {
      throw OnshapeError("Onshape API redirected " + current_path +
                         " to another origin; refused (set ONSHAPE_API to that address if you trust it)");
    }
    base = net::url_base(*target);
    current_path = target->path;
    // The redirect's query replaces the previous one instead of being merged with it, so
    // parameters missing from the Location are gone.
    current_query = first_values(net::form_decode(target->query));
    current_body = "{}";
  }
}

net::HttpResponse Onshape::request_link(std::string_view method, std::string_view link,
                                        const HeaderMap& headers) const {
  const auto target = net::parse_http_url(link);
  if (!target || target->has_userinfo || net::url_origin(*target) != origin_) {
    throw OnshapeError("Onshape API link to another origin than the configured API refused");
  }
  // Decoding the query lets request encode it again for both URL and signature. With no body
  // given, request sends "{}".
  return request(method, target->path, first_values(net::form_decode(target->query)), headers, std::nullopt,
                 net::url_base(*target));
}

}  // namespace kinemora::ingest::onshape_api
