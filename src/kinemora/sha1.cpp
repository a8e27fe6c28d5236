/*
 * Wraps OpenSSL's digest, HMAC and Base64 calls behind string views. The two hash functions share
 * digest, which passes its raw bytes through to_hex, while hmac_sha256 returns its bytes
 * unencoded.
 */
#include "kinemora/sha1.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kinemora {

namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
  // Sized for the largest digest OpenSSL offers; `size` then holds the length actually written.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) {
    throw std::runtime_error("message digest failed");
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), size));
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char would give a negative index after the shift. 0xAF becomes
  // "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8, and
  // empty input gives 0.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t done = 0;
  // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  // As kChunk is a multiple of 3, padding can arise only in the last chunk and the pieces join
  // into one valid text. EVP_EncodeBlock also writes a closing NUL that its return value does not
  // count, so the next chunk overwrites it.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    done += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                                     reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                     static_cast<int>(n)));
  }
  out.resize(done);
  return out;
}

std::string sha1_hex(std::string_view bytes) { return digest(EVP_sha1(), bytes); }

std::string sha256_hex(std::string_view bytes) { return digest(EVP_sha256(), bytes); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  // HMAC takes the key length as an int, so a longer key would be cut by the cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("HMAC key too long");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A non-null key pointer even for an empty key: OpenSSL treats null as an error.
  static const unsigned char kEmpty = 0;
  const void* key_data = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace kinemora
