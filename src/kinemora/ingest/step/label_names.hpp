#pragma once
// Part names from the labels of an assembly document.
//
// label_name(label): the raw text of the label's name attribute, UTF-8, no
//   trimming or checking (possibly empty); nullopt when the label carries no
//   name. Kernel failures pass through.
// clean_name(name, fallback): a link-safe name made from `name`, or
//   `fallback` exactly as passed when `name` carries no information:
//   - absent, empty, or beginning with "=>" or "[" (placeholders) -> fallback;
//   - containing any JUNK_NAME_MARKERS entry, case-insensitively -> fallback;
//   - otherwise every Unicode code point that is not an ASCII letter, digit,
//     "_" or "-" becomes one "_" (runs are kept), leading and trailing "_"
//     are stripped (hyphens stay), an empty result gives the fallback, and a
//     result beginning with a digit gets the prefix "part_".
//   Letter case is kept; there is no length limit; names are not made
//   unique here. Bytes that are not valid UTF-8 count one "_" each.
#include <optional>
#include <string>
#include <string_view>

class TDF_Label;

namespace kinemora::ingest::step {

std::optional<std::string> label_name(const TDF_Label& label);

std::string clean_name(const std::optional<std::string>& name, const std::string& fallback);

}  // namespace kinemora::ingest::step
