/*
 * Checks the digest, HMAC, hex and Base64 helpers against fixed expected strings, including input
 * with NUL bytes.
 */
#include "kinemora/sha1.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kinemora {
namespace {

// FIPS 180-4 and RFC 4231 test vectors.
TEST(Digests, MatchPublishedVectors) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(sha1_hex(std::string("a\0b", 3)), sha1_hex(std::string_view("a\0b", 3)));
  EXPECT_NE(sha1_hex(std::string("a\0b", 3)), sha1_hex("a"));  // embedded NUL is hashed
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // hmac_sha256 returns raw bytes, so to_hex makes them comparable; sha1_hex and sha256_hex
  // already return hex.
  EXPECT_EQ(to_hex(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(to_hex(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

// RFC 4648 section 10 vectors, and bytes that are not text.
TEST(Digests, Base64MatchesPublishedVectors) {
  // Lengths 1, 2 and 3 cover two, one and no padding signs. The last case splits 00 fb ff into the
  // 6-bit values 0, 15, 47 and 63, giving APv/.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\x00\xfb\xff", 3), "APv/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << out;
}

}  // namespace
}  // namespace kinemora
