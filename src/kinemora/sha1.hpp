#pragma once
// Message digests and message authentication (OpenSSL 3).
//
// In:  arbitrary bytes (std::string_view, not required to be text).
// Out: digests as lower-case hexadecimal text (SHA-1: 40 characters,
//      SHA-256: 64), or raw bytes for the HMAC, which callers usually
//      encode themselves (hex or base64) as the protocol they sign for asks.
// Fails: std::runtime_error only if OpenSSL itself fails (out of memory).
// Pure functions; safe to call from any thread.
#include <string>
#include <string_view>

namespace kinemora {

// SHA-1 (FIPS 180-4) of `bytes`, 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

// SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 of `message` under `key`: the 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal text of raw bytes, two digits per byte.
std::string to_hex(std::string_view bytes);

// Base64 text of raw bytes (RFC 4648 standard alphabet, with padding, no line
// breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace kinemora
