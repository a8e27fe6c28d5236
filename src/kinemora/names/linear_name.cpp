/*
 * Searches part names for one shared pattern of sliding-hardware words; the list form asks the
 * single-name form for each entry and stops at the first hit.
 */
#include "kinemora/names/linear_name.hpp"

#include "kinemora/regex.hpp"

namespace kinemora::names {

namespace {

const Regex& linear_name_rx() {
  // The raw literals join into one pattern, so each but the last must end in '|'.
  static const Regex rx(
      R"(hydraul|hydrol|piston|\bram\b|telescop|cylinder|slider|\brail\b|)"
      R"(linear[_ ]?(rail|guide|actuator|bearing|slide)|lead[_ ]?screw|ball[_ ]?screw|\blm\d|)"
      R"(\bprismatic\b|damper|strut|shock|spring[_ ]?(rod|shaft))",
      RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

}  // namespace

bool name_is_linear(std::string_view name) {
  return !name.empty() && linear_name_rx().search(name).has_value();
}

bool name_is_linear(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (name_is_linear(name)) return true;
  return false;
}

}  // namespace kinemora::names
