// The .env reader on arbitrary (decodable) text.
#include <exception>

#include "common.hpp"
#include "kinemora/dotenv.hpp"
#include "kinemora/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // Bytes that do not decode give no text and skip the parser; a std::exception counts as an
    // accepted refusal.
    if (const auto text = kinemora::decode_utf8(as_text(data, size))) kinemora::parse_dotenv(*text);
  } catch (const std::exception&) {
  }
  return 0;
}
