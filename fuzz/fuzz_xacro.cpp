// The xacro engine on arbitrary (decodable) text: once as a document to
// expand, once as text to substitute. Files outside a folder that does not
// exist cannot be read, so only the text itself is exercised.
#include <exception>

#include "common.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/expander.hpp"
#include "kinemora/xacro/substitution.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kinemora::decode_utf8(as_text(data, size));
  if (!text) return 0;
  kinemora::xacro::Inputs inputs;
  inputs.args["a"] = "1";
  inputs.env["E"] = "e";
  inputs.limits.output_bytes = std::size_t{1} << 20;
  inputs.limits.value_bytes = std::size_t{1} << 20;
  inputs.limits.time = std::chrono::milliseconds(2000);
  try {
    kinemora::xacro::expand_text(as_text(data, size), "/nonexistent-kinemora-fuzz/in.xacro", inputs);
  } catch (const std::exception&) {
  }
  try {
    kinemora::xacro::evaluate(as_text(data, size), {{"p", std::string("${a}")}, {"q", std::string("2")}}, inputs);
  } catch (const std::exception&) {
  }
  return 0;
}
