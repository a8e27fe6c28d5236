#include "kinemora/sha1.hpp"

#include <climits>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kinemora {

namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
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
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) { return digest(EVP_sha1(), bytes); }

std::string sha256_hex(std::string_view bytes) { return digest(EVP_sha256(), bytes); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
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
