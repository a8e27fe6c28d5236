/*
 * Checks a request, runs it on a fresh libcurl easy handle and collects the answer in a Transfer.
 * libcurl pushes the data back through on_header and on_body during easy_perform, which blocks
 * until the exchange ends. The outcome is read only afterwards, first the cap flag, then libcurl's
 * own code, then the status. Handle and header list are owned by unique_ptr, so each throw on the
 * way releases them.
 */
#include "kinemora/net/http_client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "kinemora/net/curl_library.hpp"
#include "kinemora/text.hpp"

namespace kinemora::net {

namespace {

// The library table is fetched before the once-flag is touched, so a missing libcurl throws from
// here without using up the single global_init.
const CurlLibrary& curl_ready() {
  const CurlLibrary& curl = curl_library();
  static std::once_flag once;
  std::call_once(once, [&] { curl.global_init(CURL_GLOBAL_DEFAULT); });
  return curl;
}

bool is_token_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  // The punctuation RFC 9110 allows in a token besides letters and digits; a space, colon or
  // control character is refused.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void check_header(const std::string& name, const std::string& value) {
  if (name.empty()) throw std::invalid_argument("HTTP header name is empty");
  for (unsigned char c : name) {
    if (!is_token_char(c)) throw std::invalid_argument("HTTP header name '" + name + "' is not a token");
  }
  // The value is not quoted here: it may be a credential.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("HTTP header '" + name + "' holds a line break or NUL");
  }
}

// State shared by both callbacks and http_exchange for one call; it sits on that call's stack, so
// concurrent exchanges never meet in it.
struct Transfer {
  HttpResponse response;
  std::size_t cap = 0;
  bool over_cap = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  // Tested before appending, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, 2 more are accepted and 3 stop the transfer.
  if (t->cap != 0 && t->response.body.size() + bytes > t->cap) {
    t->over_cap = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->response.body.append(data, bytes);
  return bytes;
}

// libcurl hands over one header line per call, and any return other than the byte count would
// abort the transfer, so ignored lines return it too.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new response (after 100 Continue): keep only the final one's
    return bytes;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the header block has no colon and leaves here.
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

// A deleter runs only for a non-null handle, so curl_library() has already succeeded by then and
// does not throw.
struct EasyFree {
  void operator()(CURL* c) const { curl_library().easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_library().slist_free_all(l); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (ascii_lower(n) == wanted) return v;
  }
  return std::nullopt;
}

HttpResponse http_exchange(const HttpRequest& request, const HttpOptions& options) {
  // All checks on the request come before libcurl is opened, so a bad argument is reported even
  // where the library cannot be loaded.
  for (const auto& [name, value] : request.headers) check_header(name, value);
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                              [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    throw std::invalid_argument("HTTP method is not a token");
  }
  // The explicit length 4 is needed because the NUL inside the literal would otherwise end the set
  // early.
  if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos) {
    throw std::invalid_argument("URL holds a space, line break or NUL");
  }
  const CurlLibrary& api = curl_ready();
  std::unique_ptr<CURL, EasyFree> curl(api.easy_init());
  if (!curl) throw HttpError("cannot start an HTTP exchange", false);
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's form for a header sent with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = api.slist_append(list.get(), line.c_str());
    if (!next) throw HttpError("out of memory building HTTP headers", false);
    // slist_append returns the head of the same list after the first entry. Resetting without
    // releasing first would free the list that next points to.
    list.release();
    list.reset(next);
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (curl_slist* next = api.slist_append(list.get(), "Expect:")) {
    list.release();
    list.reset(next);
  }

  Transfer t;
  t.cap = options.max_response_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};
  // easy_setopt is variadic, so each argument must already have the type its option reads; this is
  // why the constants carry an L suffix.
  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // Keeps libcurl from using signals for time-outs, which would disturb other threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  api.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // libcurl keeps this pointer, as it does the header list and body pointers below, so all of them
  // must outlive easy_perform.
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (request.body) {
    // The size is given explicitly because a body may contain NUL bytes, at which libcurl would
    // otherwise stop measuring.
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  // Replaces only the verb on the request line; the branch above decides how the transfer behaves.
  // A PUT with a body is sent the way a POST is but says PUT, and HEAD needs NOBODY or libcurl
  // would wait for a body.
  api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  const CURLcode rc = api.easy_perform(c);
  // Comes before the rc test because the aborted callback also makes rc a write error, which would
  // hide the real cause.
  if (t.over_cap) {
    throw HttpError("HTTP response body larger than " + std::to_string(options.max_response_bytes) + " bytes", false, true);
  }
  if (rc != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : api.easy_strerror(rc);
    throw HttpError("HTTP exchange failed: " + detail, rc == CURLE_OPERATION_TIMEDOUT);
  }
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  // A member is not moved implicitly on return; without std::move the whole body would be copied.
  return std::move(t.response);
}

}  // namespace kinemora::net
