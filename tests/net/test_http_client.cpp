// The shared HTTP client against loopback servers: what goes on the wire,
// what is refused before sending, and the transport limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "kinemora/net/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::net {
namespace {

using kinemora::testing::LoopbackServer;
using kinemora::testing::SeenRequest;
using kinemora::testing::TempDir;

// Handler shared by the loopback servers below. "/moved" answers with a redirect and "/big" with
// 10,000 bytes; every other path echoes the request body after "body:", so a test can see what
// arrived. Status 201 rather than 200 shows that the real status is passed through.
void reply(const SeenRequest& req, httplib::Response& res) {
  if (req.path == "/moved") {
    res.status = 302;
    res.set_header("Location", "/elsewhere");
    return;
  }
  if (req.path == "/big") {
    res.set_content(std::string(10'000, 'x'), "application/octet-stream");
    return;
  }
  res.status = 201;
  res.set_header("X-Reply", "yes");
  res.set_content("body:" + req.body, "text/plain");
}

TEST(HttpExchange, SendsWhatItIsGivenAndReturnsEveryStatusUnfollowed) {
  LoopbackServer server(reply);
  HttpRequest put;
  put.method = "PUT";
  // The "..", left in on purpose, shows whether the client rewrites the path before sending.
  put.url = server.base_url() + "/echo/a/../b?q=1";
  put.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  put.body = "{\"k\": 1}";
  const HttpResponse r = http_exchange(put);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "body:{\"k\": 1}");
  // Response header lookup ignores case, and a missing header gives an empty result instead of an
  // error.
  EXPECT_EQ(r.header("x-REPLY"), "yes");
  EXPECT_FALSE(r.header("X-Missing"));

  HttpRequest get{"GET", server.base_url() + "/echo", {}, std::nullopt};
  EXPECT_EQ(http_exchange(get).body, "body:");
  get.body = "{}";  // a body on GET is sent as given
  http_exchange(get);
  get.url = server.base_url() + "/moved";
  const HttpResponse moved = http_exchange(get);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), "/elsewhere");

  const auto seen = server.seen();
  // The four are the PUT, the plain GET, the GET with a body and the GET of "/moved". A followed
  // redirect would add a fifth for "/elsewhere".
  ASSERT_EQ(seen.size(), 4u);  // the redirect was not followed
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/echo/a/../b?q=1");  // dot segments are not squashed
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[2].method, "GET");
  // Without a body no length is announced; the "{}" of the next GET gives 2.
  EXPECT_FALSE(seen[1].has_header("Content-Length"));
  EXPECT_EQ(seen[2].header("Content-Length"), "2");
}

TEST(HttpExchange, RefusesInjectionAndOtherSchemesBeforeSending) {
  LoopbackServer server(reply);
  const std::string secret = "s3cret-token";
  // The line break would end the header early and add X-Evil as a header of its own. The token in
  // front of it lets the test check that the error text does not repeat the value.
  HttpRequest r{"GET", server.base_url() + "/echo", {{"Authorization", "Bearer " + secret + "\r\nX-Evil: 1"}}, {}};
  try {
    http_exchange(r);
    FAIL() << "a header with a line break was sent";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
  }
  r.headers = {{"Bad Name", "x"}};
  EXPECT_THROW(http_exchange(r), std::invalid_argument);
  // Each step repairs the previous fault before adding the next, so only the new one can cause the
  // refusal.
  r.headers = {};
  r.method = "GET /x HTTP/1.1\r\n";
  EXPECT_THROW(http_exchange(r), std::invalid_argument);
  r.method = "GET";
  r.url = server.base_url() + "/echo x";
  EXPECT_THROW(http_exchange(r), std::invalid_argument);
  // The requests so far all pointed at a running server, so an empty list shows they were refused
  // before being sent.
  EXPECT_TRUE(server.seen().empty());
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "noscheme"}) {
    r.url = url;
    EXPECT_THROW(http_exchange(r), HttpError) << url;
  }
}

TEST(HttpExchange, TimeOutAndBodyCapEndTheExchange) {
  // A listening socket that never answers: the connection opens, no reply comes.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back the real port
  // for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections from the backlog without an accept call, so the client
  // connects and then runs out of time waiting for the reply.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  HttpOptions quick;
  quick.connect_timeout_ms = 300;
  quick.timeout_ms = 300;
  try {
    http_exchange({"GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, {}}, quick);
    FAIL() << "a silent server was waited for without end";
  } catch (const HttpError& e) {
    EXPECT_TRUE(e.timed_out()) << e.what();
  }
  ::close(fd);

  LoopbackServer server(reply);
  HttpOptions capped;
  capped.max_response_bytes = 1000;
  EXPECT_THROW(http_exchange({"GET", server.base_url() + "/big", {}, {}}, capped), HttpError);
  // A body exactly as long as the cap is still accepted; the limit is inclusive.
  capped.max_response_bytes = 10'000;
  EXPECT_EQ(http_exchange({"GET", server.base_url() + "/big", {}, {}}, capped).body.size(), 10'000u);
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void write_self_signed(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so that the dates are not the reason for a refusal.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // Issuer equals subject, and the certificate is signed with its own key below, which makes it
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Names the address the client connects to, so the refusal comes from the unknown issuer and not
  // from a host mismatch.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  FILE* c = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(c, cert);
  std::fclose(c);
  FILE* k = std::fopen(key_path.c_str(), "w");
  // With no cipher and no passphrase the key is written unencrypted, so it can be loaded without a
  // prompt.
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(HttpExchange, VerifiesTlsPeers) {
  // Declared before the server, so the folder with the PEM files is removed only after the server
  // is gone.
  TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  write_self_signed(cert, key);
  LoopbackServer server(reply, cert, key);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/echo";
  try {
    http_exchange({"GET", url, {{"Authorization", "Bearer t"}}, {}});
    FAIL() << "an unverified certificate was accepted";
  } catch (const HttpError& e) {
    // A timeout is an HttpError too; this keeps a stalled connection from passing as a refused
    // certificate.
    EXPECT_FALSE(e.timed_out()) << e.what();
  }
  EXPECT_TRUE(server.seen().empty());  // no request reached the unverified peer
}

}  // namespace
}  // namespace kinemora::net
