// Remote text made fit for a message: credentials of ours, credential
// headers and pairs, bearer and signed authorizations, and query strings are
// blanked; the rest of the server's words stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/redact.hpp"

namespace kinemora {
namespace {

TEST(RedactRemoteText, BlanksCredentialsInEveryFormAServerMayEchoThem) {
  const std::vector<std::string> ours{"AK-1234", "SK/secret+9", "tok.abc"};
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {R"({"message": "Unauthorized", "status": 401})", R"({"message": "Unauthorized", "status": 401})"},
      {"key AK-1234 and SK/secret+9, tok.abc", "key <redacted> and <redacted>, <redacted>"},
      {R"({"Authorization": "On X:HmacSHA256:c2ln", "Date": "Sun"})", R"({"Authorization": "<redacted>", "Date": "Sun"})"},
      {"Authorization: Bearer eyJhbGciOi.x-y_z\r\nAccept: */*\r\n", "Authorization: <redacted>\r\nAccept: */*\r\n"},
      {"got Bearer abc.def= from you", "got Bearer <redacted> from you"},
      {"sent On someone:HmacSHA256:c2lnbmF0dXJl today", "sent On <redacted> today"},
      {"Cookie: session=1; theme=dark\nX-Api-Key: k1", "Cookie: <redacted>; theme=dark\nX-Api-Key: <redacted>"},
      {"{'access_key': 'k 1', 'user': 'ann'}", "{'access_key': '<redacted>', 'user': 'ann'}"},
      {"see https://h/api/x?accessKey=k&sig=s and /p?a=1 now", "see https://h/api/x?<redacted> and /p?<redacted> now"},
      {"Is this a question? yes", "Is this a question? yes"},
      {"secret_key=abc&other=1", "secret_key=<redacted>&other=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_remote_text(c.text, ours), c.want) << c.text;
  // Short "secrets" are no secrets: nothing is blanked for them.
  EXPECT_EQ(redact_remote_text("a b", {"a", ""}), "a b");
}

}  // namespace
}  // namespace kinemora
