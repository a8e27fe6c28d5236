/*
 * Reads a label's stored name as UTF-8 and turns such a name into one made of ASCII letters,
 * digits, "_" and "-", or into the caller's fallback. The two steps are separate: label_name()
 * reports what is stored, even an empty text, and clean_name() decides whether it is usable.
 */
#include "kinemora/ingest/step/label_names.hpp"

#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_Name.hxx>

#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ingest::step {
namespace {

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const TCollection_ExtendedString& text) {
  std::u32string points;
  const int n = text.Length();
  points.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const char32_t unit = text.Value(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i < n) {
      const char32_t low = text.Value(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // ++i then skips the low half.
        points.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    points.push_back(unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  return encode_utf8(points);
}


}  // namespace

std::optional<std::string> label_name(const TDF_Label& label) {
  Handle(TDataStd_Name) attribute;
  if (!label.FindAttribute(TDataStd_Name::GetID(), attribute)) return std::nullopt;
  return utf16_to_utf8(attribute->Get());
}

std::string clean_name(const std::optional<std::string>& name, const std::string& fallback) {
  if (!name || name->empty() || name->starts_with("=>") || name->starts_with("[")) return fallback;
  // Only the marker search uses this copy; the result keeps the letter case of `name`.
  std::string lower = *name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view marker : JUNK_NAME_MARKERS)
    if (lower.find(marker) != std::string::npos) return fallback;

  std::string out;
  for (char32_t c : decode_utf8_lossy(*name)) out.push_back(is_ascii_alnum(c) || c == U'-' || c == U'_' ? char(c) : '_');
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return fallback;
  // Stripping comes before the digit test, so "_12" becomes "12" and then "part_12".
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.front() >= '0' && out.front() <= '9') return "part_" + out;
  return out;
}

}  // namespace kinemora::ingest::step
