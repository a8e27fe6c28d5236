// The review document reader on arbitrary text: parse, check, turn every
// row into a prediction, diff the rows and check the tree; it may refuse,
// never crash.
#include <exception>

#include "common.hpp"
#include "kinemora/json.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/review/schema.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto doc = kinemora::review::ReviewDocument::from_dict(kinemora::parse_json(as_text(data, size)));
    doc.corrected_joints();
    kinemora::review::diff_corrections(doc);
    kinemora::review::check_tree(doc);
    kinemora::dump_json(doc.to_dict());
  } catch (const std::exception&) {
  }
  return 0;
}
