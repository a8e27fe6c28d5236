/*
 * Takes URLs apart with libcurl's URL parser and does the form and percent encoding by hand, byte
 * by byte. parse_http_url fills a UrlParts, whose lower-cased host and effective port url_origin,
 * url_base and is_loopback_host build on. The encoders share one test for bytes that may stay as
 * they are, while decoding splits the text first and unescapes the pieces afterwards.
 */
#include "kinemora/net/url.hpp"

#include <memory>

#include "kinemora/net/curl_library.hpp"
#include "kinemora/text.hpp"

namespace kinemora::net {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_library().url_cleanup(h); }
};

// Gives nullopt for a part the URL does not have. The text is allocated by libcurl, so it is
// copied and then released with libcurl's own free.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  const CurlLibrary& curl = curl_library();
  if (curl.url_get(h, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl.free(text);
  return out;
}

// keep_dot is true for form encoding and false for path segments, where a kept dot could form
// "..".
bool unreserved(unsigned char c, bool keep_dot) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~' || (keep_dot && c == '.');
}

std::string form_component(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The loop variable must be unsigned: a negative char would give a wrong index after the shift.
  // Byte 0xE9 splits into 14 and 9 and becomes "%E9".
  for (unsigned char c : bytes) {
    if (unreserved(c, true)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass over the raw text, so "%2B" gives a real plus while "+" gives a space. "a%2Fb"
// becomes "a/b", from 2 * 16 + 15 = 47.
std::string form_unquote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;  // a stray "%" stays as written
    }
  }
  // Repaired only at the end, since one UTF-8 character may be spread over several escapes.
  return repair_utf8(out);
}

}  // namespace

std::optional<UrlParts> parse_http_url(std::string_view url) {
  // c_str() below would cut the text at a NUL and a different URL would be parsed.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const CurlLibrary& curl = curl_library();
  std::unique_ptr<CURLU, UrlHandleFree> h(curl.url());
  if (!h) return std::nullopt;
  const std::string text(url);
  // Dot segments are kept: the path a caller signs must be the path sent.
  if (curl.url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  const auto scheme = url_part(h.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  out.scheme = ascii_lower(*scheme);
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  out.has_userinfo = url_part(h.get(), CURLUPART_USER).has_value() || url_part(h.get(), CURLUPART_PASSWORD).has_value();
  const auto host = url_part(h.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  out.host = ascii_lower(*host);
  out.explicit_port = url_part(h.get(), CURLUPART_PORT).has_value();
  const auto port = url_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return std::nullopt;
  out.port = std::stoi(*port);
  out.path = url_part(h.get(), CURLUPART_PATH).value_or("/");
  out.query = url_part(h.get(), CURLUPART_QUERY).value_or("");
  return out;
}

std::string url_origin(const UrlParts& url) { return url.scheme + "://" + url.host + ":" + std::to_string(url.port); }

std::string url_base(const UrlParts& url) {
  return url.scheme + "://" + url.host + (url.explicit_port ? ":" + std::to_string(url.port) : "");
}

// An exact comparison, so the host must already be lower-case and an IPv6 address in brackets.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

std::string form_encode(const NameValues& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // After the first pair the text holds at least "=", so an empty name and value still get their
    // separator.
    if (!out.empty()) out += '&';
    out += form_component(name);
    out += '=';
    out += form_component(value);
  }
  return out;
}

std::string percent_encode_segment(std::string_view bytes) {
  // Lower-case digits, unlike form_component; ".." becomes "%2e%2e".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (unreserved(c, false)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

NameValues form_decode(std::string_view query) {
  NameValues out;
  std::size_t start = 0;
  // The last piece ends at query.size(), which puts start one past it and ends the loop.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    // Splits at the first "=", so "a=b=c" gives a and "b=c"; of "a=&b=2&c" only b survives.
    if (eq != std::string_view::npos && eq + 1 < piece.size()) {
      out.emplace_back(form_unquote(piece.substr(0, eq)), form_unquote(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

std::string url_for_display(std::string_view url) {
  std::string out(url);
  const std::size_t tail = out.find_first_of("?#");
  if (tail != std::string::npos) out = out.substr(0, tail + 1) + "***";
  const std::size_t scheme = out.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = out.find_first_of("/?#", start);
  if (end == std::string::npos) end = out.size();
  // Takes the last "@" before the authority ends, so a password that itself contains "@" is
  // covered whole.
  const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start && at < end) out.replace(start, at - start, "***");
  return out;
}

}  // namespace kinemora::net
