// URL parsing and the form encoding the web clients share.
#include <gtest/gtest.h>

#include "kinemora/net/url.hpp"

namespace kinemora::net {
namespace {

TEST(Url, ParsesOriginsAndKeepsPathsAsWritten) {
  const auto a = parse_http_url("HTTPS://Cad.Onshape.com/api/x/../y?b=1&a=%2F");
  ASSERT_TRUE(a);
  // The origin lowercases scheme and host and spells out the port even when it is the default; the
  // base leaves the default out. Port 8080 below is not the default and stays in both.
  EXPECT_EQ(url_origin(*a), "https://cad.onshape.com:443");
  EXPECT_EQ(url_base(*a), "https://cad.onshape.com");
  EXPECT_EQ(a->path, "/api/x/../y");  // what is signed is what is sent
  EXPECT_EQ(a->query, "b=1&a=%2F");
  EXPECT_FALSE(a->has_userinfo);

  const auto b = parse_http_url("http://127.0.0.1:8080");
  ASSERT_TRUE(b);
  EXPECT_EQ(url_origin(*b), "http://127.0.0.1:8080");
  EXPECT_EQ(url_base(*b), "http://127.0.0.1:8080");
  EXPECT_TRUE(is_loopback_host(b->host));
  // An explicit :443 and no port at all give the same origin.
  EXPECT_EQ(url_origin(*parse_http_url("https://cad.onshape.com:443/")), url_origin(*a));

  EXPECT_TRUE(parse_http_url("https://user:pw@cad.onshape.com/")->has_userinfo);
  EXPECT_TRUE(is_loopback_host(parse_http_url("http://[::1]:9/")->host));
  // The host starts with a loopback address but is a different name, so a prefix match would be
  // wrong.
  EXPECT_FALSE(is_loopback_host(parse_http_url("http://127.0.0.1.evil.example/")->host));
  for (const char* bad : {"/api/relative", "ftp://example.com/x", "file:///etc/passwd", "not a url", "https://"}) {
    EXPECT_FALSE(parse_http_url(bad)) << bad;
  }
}

TEST(Url, FormEncodingRoundTrips) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"configuration", "a b/c=d&e~f.g-h_i"}, {"x", "\xc3\xa9+%"}}),
            "configuration=a+b%2Fc%3Dd%26e~f.g-h_i&x=%C3%A9%2B%25");
  // Order and repeated names are kept. "flag" and "empty=" are dropped, yet "=v" stays with an
  // empty name. %e9 alone is invalid UTF-8 and becomes U+FFFD, and the stray % stays.
  const NameValues decoded = form_decode("a=1&b=x+y%2Fz&a=2&flag&empty=&=v&&c=%e9%C3%A9&d=100%");
  const NameValues expected = {{"a", "1"},  {"b", "x y/z"},          {"a", "2"},
                               {"", "v"},   {"c", "\xef\xbf\xbd\xc3\xa9"}, {"d", "100%"}};
  EXPECT_EQ(decoded, expected);
  // Unlike form_encode, this writes a space as %20, uses lowercase hex and escapes dots.
  EXPECT_EQ(percent_encode_segment("a/b+c d%..?#~-_Z9"), "a%2fb%2bc%20d%25%2e%2e%3f%23~-_Z9");
  EXPECT_EQ(percent_encode_segment(".."), "%2e%2e");
}

}  // namespace
}  // namespace kinemora::net
