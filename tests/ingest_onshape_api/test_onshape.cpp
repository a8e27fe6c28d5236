// The signed request layer against the loopback fake, which checks the
// authentication of every request it receives.
#include <gtest/gtest.h>

#include <set>

#include "kinemora/ingest/onshape_api/onshape.hpp"
#include "onshape_env.hpp"

namespace kinemora::ingest::onshape_api {
namespace {

using kinemora::testing::CheckedRequest;
using kinemora::testing::kKeys;
using kinemora::testing::OnshapeCreds;
using kinemora::testing::OnshapeEnv;
using kinemora::testing::OnshapeFake;
using kinemora::testing::SeenRequest;

using OnshapeLayer = OnshapeEnv;

// Checks how an Onshape object picks its address and credentials, signs what it sends and treats
// errors and redirects. The tests first prepare the environment, then construct the object, since
// it reads its settings at construction. Requests go to a loopback fake that records each one with
// the text it was signed over and a problem string, which is empty when the authentication was
// right. The tests compare those records with what the caller passed in. The last two tests cover
// the nonce and the string to sign without any server.
void expect_all_verified(const std::vector<CheckedRequest>& checked) {
  for (const auto& c : checked) EXPECT_EQ(c.problem, "") << c.request.target;
}

TEST_F(OnshapeLayer, ConstructionTakesUrlAndCredentialsFromTheEnvironmentOnly) {
  // An absent optional removes the variable, while an empty string sets it to nothing; the table
  // uses both, because an empty value must act like a missing one.
  struct Case {
    const char* what;
    std::optional<std::string> api, bearer, access, secret;
    std::string stack;
    std::string expect;  // "bearer", "keys", or the start of the error message
  };
  const std::string missing = kCredentialsMissing;
  // Only the start of the message is given, as the errors are compared by prefix.
  const std::string bad_url = "The Onshape API base URL (ONSHAPE_API) must be an https URL";
  const std::vector<Case> cases = {
      {"keys", std::nullopt, std::nullopt, "ak", "sk", kDefaultStack, "keys"},
      {"bearer wins over keys", std::nullopt, "tok", "ak", "sk", kDefaultStack, "bearer"},
      {"empty bearer falls back to keys", std::nullopt, "", "ak", "sk", kDefaultStack, "keys"},
      {"one key only", std::nullopt, std::nullopt, "ak", std::nullopt, kDefaultStack, missing},
      {"empty secret", std::nullopt, std::nullopt, "ak", "", kDefaultStack, missing},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kDefaultStack, missing},
      {"empty base URL", std::nullopt, "tok", std::nullopt, std::nullopt, "", missing},
      {"ONSHAPE_API overrides stack", "https://company.onshape.com", "tok", std::nullopt, std::nullopt, "", "bearer"},
      {"empty ONSHAPE_API keeps stack", "", "tok", std::nullopt, std::nullopt, "https://x.example", "bearer"},
      {"plain http elsewhere", "http://cad.onshape.com", "tok", std::nullopt, std::nullopt, "", bad_url},
      {"user information", "https://me:pw@cad.onshape.com", "tok", std::nullopt, std::nullopt, "", bad_url},
      {"not a URL", "cad.onshape.com", "tok", std::nullopt, std::nullopt, "", bad_url},
      {"loopback http", "http://127.0.0.1:9", "tok", std::nullopt, std::nullopt, "", "bearer"},
      {"token with a line break", std::nullopt, "tok\r\nX-Evil: 1", std::nullopt, std::nullopt, kDefaultStack,
       "ONSHAPE_SECRET_BEARER holds a control character"},
  };
  for (const Case& c : cases) {
    set(api_, "ONSHAPE_API", c.api);
    set(bearer_, "ONSHAPE_SECRET_BEARER", c.bearer);
    set(access_, "ONSHAPE_ACCESS_KEY", c.access);
    set(secret_, "ONSHAPE_SECRET_KEY", c.secret);
    try {
      // Every case also passes a key through the creds argument, so a constructor that made use of
      // it would upset the cases that expect missing credentials.
      const Onshape api(c.stack, false, Json{{"access_key", "ignored"}});
      // If construction succeeds where an error was expected, this fails, because neither word
      // equals the start of a message. In the other direction, an unexpected error fails the
      // prefix check below.
      EXPECT_EQ(api.bearer_mode() ? "bearer" : "keys", c.expect) << c.what;
      EXPECT_EQ(api.base_url(), c.api && !c.api->empty() ? *c.api : c.stack) << c.what;
    } catch (const OnshapeError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.expect, 0), 0u) << c.what << ": " << message;
      for (const auto& secret : {c.bearer, c.secret}) {
        // Values of one or two characters, such as "sk", are skipped because they could turn up in
        // ordinary words of a message.
        if (secret && secret->size() > 2) {
          EXPECT_EQ(message.find(*secret), std::string::npos) << c.what;
        }
      }
      EXPECT_EQ(message.find("me:pw"), std::string::npos);
    }
  }
  // `creds` alone never authenticates.
  set(bearer_, "ONSHAPE_SECRET_BEARER", std::nullopt);
  set(access_, "ONSHAPE_ACCESS_KEY", std::nullopt);
  // The last case left ONSHAPE_SECRET_KEY unset, so with the two lines above no credentials remain
  // in the environment. The pair in creds is complete and is still not accepted.
  EXPECT_THROW(Onshape(kDefaultStack, true, Json{{"access_key", "a"}, {"secret_key", "s"}}), OnshapeError);
}

TEST_F(OnshapeLayer, KeysComeFromDotEnvOnceAndTheEnvironmentWins) {
  // The file holds all three settings and the environment only the address. Construction can
  // therefore succeed only with keys from the file, and the address shows which source wins when
  // both have one.
  dir_.write(".env", "ONSHAPE_ACCESS_KEY=from-file\nONSHAPE_SECRET_KEY=file-secret\nONSHAPE_API=http://127.0.0.1:1\n");
  set(api_, "ONSHAPE_API", "https://set.example");
  const Onshape api;
  EXPECT_FALSE(api.bearer_mode());
  EXPECT_EQ(api.base_url(), "https://set.example");
  // The object read the environment once: a later change does not reach it.
  set(bearer_, "ONSHAPE_SECRET_BEARER", "late");
  EXPECT_FALSE(api.bearer_mode());
}

// The signature covers a lower-cased copy of the request, while the request itself keeps its case.
// The fake's record holds both, so each can be checked against the other.
TEST_F(OnshapeLayer, KeyPairRequestsAreSignedOverWhatIsSent) {
  OnshapeFake fake(kKeys);
  fake.otherwise([](const SeenRequest&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  use(fake, kKeys);
  const Onshape api;

  EXPECT_EQ(api.request("get", "/api/Documents/X").status, 200);
  api.request("get", "/api/q", {{"configuration", "Size=Big Thing/1"}, {"flag", "True"}});
  api.request("get", "/api/h", {}, {{"Accept", "*/*"}, {"Content-Type", "application/octet-stream"}});
  // A caller's header takes the place of the computed one, even Authorization. The request still
  // goes out and is recorded as the fourth, but the fake rejects it, which surfaces as an error.
  EXPECT_THROW(api.request("get", "/api/forged", {}, {{"Authorization", "On other:HmacSHA256:AAAA"}}), OnshapeError);

  const auto checked = fake.checked();
  // Stops the test before the fixed indexes below could run past the end of the list.
  ASSERT_EQ(checked.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(checked[i].problem, "") << checked[i].request.target;
  EXPECT_EQ(checked[3].problem, "no API-key authorization");  // the caller's header replaced the computed one

  const SeenRequest& plain = checked[0].request;
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.target, "/api/Documents/X?");  // the "?" is always there
  EXPECT_EQ(plain.header("Content-Type"), "application/json");
  EXPECT_EQ(plain.header("Accept"), "application/json");
  EXPECT_EQ(plain.header("User-Agent"), "kinemora Onshape client");
  EXPECT_EQ(plain.header("Content-Length"), "2");  // the empty JSON object
  const std::string& text = checked[0].signed_text;
  // The last 18 characters are the 16 of the lower-cased path, its line feed, and the line feed of
  // the empty query. The bare "?" of the target is not part of the signed text.
  EXPECT_EQ(text.substr(text.size() - 18), "/api/documents/x\n\n");

  EXPECT_EQ(checked[1].request.query, "configuration=Size%3DBig+Thing%2F1&flag=True");
  // The query is encoded first and lower-cased afterwards, so "%3D" and "%2F" are signed as "%3d"
  // and "%2f" and "True" as "true".
  EXPECT_NE(checked[1].signed_text.find("\nconfiguration=size%3dbig+thing%2f1&flag=true\n"), std::string::npos);
  EXPECT_EQ(checked[2].request.header("Accept"), "*/*");
  EXPECT_EQ(checked[2].request.header("Content-Type"), "application/octet-stream");
  EXPECT_NE(checked[2].signed_text.find("\napplication/octet-stream\n"), std::string::npos);
  EXPECT_NE(plain.header("On-Nonce"), checked[1].request.header("On-Nonce"));
}

TEST_F(OnshapeLayer, BearerRequestsCarryTheTokenAndNoNonce) {
  // The key pair is filled in as well, so the test also shows that the token takes precedence over
  // it.
  const OnshapeCreds creds{"ak", "sk", "the-token"};
  OnshapeFake fake(creds);
  fake.json("/api/x", "[1]");
  use(fake, creds);
  EXPECT_EQ(Onshape().request("get", "/api/x").body, "[1]");
  const auto checked = fake.checked();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].problem, "");
  EXPECT_EQ(checked[0].request.header("Authorization"), "Bearer the-token");
}

TEST_F(OnshapeLayer, StatusesOutsideSuccessAreErrorsWithPathAndBodyStart) {
  OnshapeFake fake(kKeys);
  fake.otherwise([](const SeenRequest& req, httplib::Response& res) {
    // The last path segment is the status to answer with, so "/s/404" gives a 404 and one handler
    // serves the whole table.
    res.status = std::stoi(req.path.substr(req.path.rfind('/') + 1));
    if (res.status == 302) res.set_header("Location", "/api/elsewhere");
    const std::string long_body = "x" + std::string(400, 'y');
    // The long body begins with a character of two bytes in UTF-8, to show whether the cut in the
    // error message counts bytes or characters.
    res.set_content(req.path.find("/long/") != std::string::npos ? "\xc3\xa9" + long_body : "nope", "text/plain");
  });
  use(fake, kKeys);
  const Onshape api;
  // These four are the accepted statuses tried here; 207 stands among the failures below although
  // it is also in the 200 range.
  for (int ok : {200, 201, 204, 206}) EXPECT_EQ(api.request("get", "/s/" + std::to_string(ok)).status, ok);
  // The 403 message carries an extra hint before the body. In the last row the body is cut to 300
  // characters: the accented letter, the x and 298 of the 400 y, which makes 301 bytes.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"/s/207", "Onshape API error 207 for /s/207: nope"},
      {"/s/302", "Onshape API error 302 for /s/302: nope"},
      {"/s/404", "Onshape API error 404 for /s/404: nope"},
      {"/s/403", "Onshape API error 403 for /s/403 (check API key rights and that your system clock is correct): nope"},
      {"/long/500", "Onshape API error 500 for /long/500: \xc3\xa9x" + std::string(298, 'y')},
  };
  for (const auto& [path, message] : failures) {
    try {
      api.request("get", path);
      ADD_FAILURE() << path << " did not fail";
    } catch (const OnshapeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_EQ(fake.count("/api/elsewhere"), 0);  // a 302 is not followed
  expect_all_verified(fake.checked());
}

TEST_F(OnshapeLayer, SameOrigin307IsFollowedSignedAgainWithoutTheBody) {
  OnshapeFake fake(kKeys);
  const std::string base = fake.base_url();
  // The target carries a repeated name, an empty value, a name without a value and escaped
  // characters, so that the rebuilt query shows how each of them is treated.
  fake.on("/api/start", [base](const SeenRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", base + "/api/Moved/Here?b=2&a=1&a=3&empty=&flag&c=x+y%2F");
  });
  fake.json("/api/Moved/Here", "{\"ok\": true}");
  fake.on("/api/loop", [base](const SeenRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", base + "/api/loop");
  });
  use(fake, kKeys);
  const Onshape api;
  // The query, header and body are all set on purpose: of the three, only the header is carried
  // over to the second request.
  const auto response = api.request("get", "/api/start", {{"x", "1"}}, {{"Accept", "*/*"}}, "{\"big\": 1}");
  EXPECT_EQ(response.body, "{\"ok\": true}");

  auto checked = fake.checked();
  ASSERT_EQ(checked.size(), 2u);
  expect_all_verified(checked);
  EXPECT_EQ(checked[0].request.target, "/api/start?x=1");
  // The body {"big": 1} is 10 bytes long. The redirected request has a length of 2 instead, that
  // of the empty JSON object sent when there is no body.
  EXPECT_EQ(checked[0].request.header("Content-Length"), "10");
  const SeenRequest& again = checked[1].request;
  EXPECT_EQ(again.target, "/api/Moved/Here?b=2&a=1&c=x+y%2F");  // first values, empty ones dropped
  EXPECT_EQ(again.header("Content-Length"), "2");             // the body is not repeated
  EXPECT_EQ(again.header("Accept"), "*/*");                   // the caller's headers are
  // The second request is signed afresh for its new path and query, with a nonce of its own.
  EXPECT_NE(again.header("On-Nonce"), checked[0].request.header("On-Nonce"));

  // A redirect loop ends after five hops.
  try {
    api.request("get", "/api/loop");
    FAIL() << "the loop did not end";
  } catch (const OnshapeError& e) {
    EXPECT_EQ(std::string(e.what()), "Onshape API redirected more than 5 times for /api/loop");
  }
  // The first request and the five redirects that were followed make six; the sixth 307 raises the
  // error.
  EXPECT_EQ(fake.count("/api/loop"), 6);
  expect_all_verified(fake.checked());
}

// The origin is scheme, host and port together. The first three targets each differ in one of
// them, the fourth adds user information, and the last is a path without any origin, which is
// refused as well.
TEST_F(OnshapeLayer, CrossOrigin307IsRefusedAndTheOtherOriginSeesNothing) {
  OnshapeFake fake(kKeys);
  OnshapeFake other(kKeys);
  const std::string port = std::to_string(fake.port());
  const std::vector<std::string> elsewhere = {
      other.base_url() + "/api/steal?x=1",     // another port
      "http://localhost:" + port + "/api/x",   // another host name for the same socket
      "https://127.0.0.1:" + port + "/api/x",  // another scheme
      "http://me:pw@127.0.0.1:" + port + "/api/x",
      "/api/relative",
  };
  for (std::size_t i = 0; i < elsewhere.size(); ++i) {
    // The capture copies the address into the handler, which answers with it later, when the loop
    // variable has moved on.
    fake.on("/api/r" + std::to_string(i), [to = elsewhere[i]](const SeenRequest&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", to);
    });
  }
  use(fake, kKeys);
  const Onshape api;
  for (std::size_t i = 0; i < elsewhere.size(); ++i) {
    try {
      api.request("get", "/api/r" + std::to_string(i));
      ADD_FAILURE() << elsewhere[i] << " was followed";
    } catch (const OnshapeError& e) {
      EXPECT_NE(std::string(e.what()).find("to another origin; refused"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(other.checked().empty());  // no request, so no Authorization header, reached it
  // One request for each of the five paths: a refused redirect is not retried.
  EXPECT_EQ(fake.checked().size(), elsewhere.size());
  expect_all_verified(fake.checked());
  // A base URL passed directly to request() is held to the same rule as a redirect and is refused
  // before anything is sent.
  EXPECT_THROW(api.request("get", "/api/x", {}, {}, std::nullopt, other.base_url()), OnshapeError);
  EXPECT_TRUE(other.checked().empty());
}

TEST(OnshapeNonce, DrawsEveryAlphabetCharacterAndNeverRepeats) {
  std::set<std::string> nonces;
  std::set<char> used;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = Onshape::make_nonce();
    ASSERT_EQ(n.size(), kNonceLength);
    for (char c : n) {
      // Checked for each character, so that the size comparison at the end is enough to show that
      // the used characters and the alphabet are the same set.
      ASSERT_NE(kNonceAlphabet.find(c), std::string_view::npos) << n;
      used.insert(c);
    }
    nonces.insert(n);
  }
  // A set drops duplicates, so 1000 entries after 1000 draws mean that no nonce came twice.
  EXPECT_EQ(nonces.size(), 1000u);
  EXPECT_EQ(used.size(), kNonceAlphabet.size());
}

TEST(OnshapeSigning, StringToSignIsLowerCasedWithALineFeedAfterEachPiece) {
  // The query is empty here but still gets its line feed, which is why the text ends in two of
  // them.
  EXPECT_EQ(string_to_sign("get", "AbC", "Tue, 03 Jun 2025 14:05:09 GMT", "application/json", "/api/X", ""),
            "get\nabc\ntue, 03 jun 2025 14:05:09 gmt\napplication/json\n/api/x\n\n");
  const std::string date = http_date_now();
  std::tm t{};
  // strptime returns null when the text does not fit the pattern, otherwise the position after the
  // last character it read; a zero byte there means that nothing follows "GMT".
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, '\0') << date;
  // strptime also accepts a day without its leading zero. The fixed length rules that out, since
  // "Tue, 3 Jun 2025 14:05:09 GMT" has only 28 characters.
  EXPECT_EQ(date.size(), 29u) << date;
}

}  // namespace
}  // namespace kinemora::ingest::onshape_api
