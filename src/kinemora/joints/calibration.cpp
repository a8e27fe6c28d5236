/*
 * Turns per-source reliabilities into adjusted confidences and gate cut-offs, and moves the
 * records to and from JSON files. Every lookup goes through rel_for, which normalises the tag with
 * source_key and falls back to the engine prefix. Reading is strict inside and lenient outside:
 * the converters throw on a bad value, and load_calibration turns that into an absent record. A
 * typical path loads a record, lays it over the prior with merge_calibration and hands the result
 * to apply_calibration.
 */
#include "kinemora/joints/calibration.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::joints {

std::filesystem::path configured_corrections_log(const std::filesystem::path& fallback) {
  const char* configured = std::getenv(kCorrectionsLogEnv);
  // A variable that is set but empty counts as unset.
  if (configured && *configured) return configured;
  return fallback;
}

namespace {

// Reliability prior keyed by full source tag, for producers whose correction
// rate is known before any log exists.
const std::map<std::string, double>& prior_reliability() {
  static const std::map<std::string, double> table = {
      {"brep:coaxial-pair", 0.7},
      {"geometric:whole-symmetry", 0.45},
      {"geometric:circular-section", 0.45},
      {"ml:tier1", 0.6},
  };
  return table;
}

std::string source_key(const std::optional<std::string>& source) {
  // Unicode-aware: source tags may come from hand-edited files.
  return strip_utf8(source && !source->empty() ? *source : std::string("default"));
}

double real_from(const Json& v, const std::string& where) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (const auto value = parse_decimal(v.get_ref<const std::string&>())) return *value;
  }
  throw std::invalid_argument("calibration: " + where + " is not a number: " + v.dump());
}

std::int64_t count_from(const Json& v, const std::string& where) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) {
    // Checked before the signed read, because a larger unsigned value would not fit in int64_t.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX) {
      throw std::invalid_argument("calibration: " + where + " is out of range");
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    // Truncation goes toward zero: 7.9 becomes 7 and -7.9 becomes -7.
    const double d = std::trunc(v.get<double>());
    // The bounds lie just inside the int64_t range of about 9.22e18, so the cast is defined;
    // isfinite removes NaN and infinity first.
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  } else if (v.is_string()) {
    const std::string text = strip_ascii_whitespace(v.get<std::string>());
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // strtoll alone would read "12abc" as 12, so every character after the optional sign must be a
    // digit. A lone sign fails too.
    const bool digits =
        i < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // otherwise reject a good value.
      errno = 0;
      const long long value = std::strtoll(text.c_str(), nullptr, 10);
      if (errno != ERANGE) return value;
    }
  }
  throw std::invalid_argument("calibration: " + where + " is not a whole number: " + v.dump());
}

// The convert callback gets the value and a label such as totals["brep"] for its error message.
// Its exception is not caught here, so one bad entry rejects the whole document rather than being
// dropped.
template <typename T, typename Convert>
std::map<std::string, T> map_from(const Json& d, const char* key, Convert convert) {
  std::map<std::string, T> out;
  if (!d.contains(key)) return out;
  const Json& member = d.at(key);
  if (!json_truthy(member)) return out;
  if (!member.is_object()) {
    throw std::invalid_argument(std::string("calibration: \"") + key + "\" is not an object");
  }
  for (auto it = member.begin(); it != member.end(); ++it) {
    // A key repeated in the document keeps its last value.
    out[it.key()] = convert(it.value(), std::string(key) + "[\"" + it.key() + "\"]");
  }
  return out;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  const std::string trimmed = strip_ascii_whitespace(text);
  std::string_view body = trimmed;
  const bool plus = body.starts_with('+');
  if (plus) body.remove_prefix(1);
  // from_chars takes no leading plus, hence the removal above; without this test "+-5" would then
  // be read as -5.
  if (body.empty() || (plus && body[0] == '-')) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Tested before the error code: trailing text such as "1.5x" stops short of the end and is
  // refused, while an out-of-range number is still consumed whole and reaches the strtod step.
  if (end != body.data() + body.size()) return std::nullopt;
  // Beyond the double range: infinity or zero with the sign, as strtod gives.
  if (ec == std::errc::result_out_of_range) return std::strtod(trimmed.c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::string source_prefix(const std::optional<std::string>& source) {
  const std::string key = source_key(source);
  const auto colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(0, colon);
}

Json Calibration::to_dict() const {
  Json out = Json::object();
  out["schema"] = std::string(kCalibrationSchema);
  out["min_samples"] = kMinSamples;
  // std::map orders by byte, which for UTF-8 keys is code-point order.
  Json rel = Json::object();
  // Rounding happens only in the output, so a record loaded back can differ slightly from the one
  // saved: 0.12345678 returns as 0.1235.
  for (const auto& [key, value] : reliability) rel[key] = round_half_even(value, 4);
  Json tot = Json::object();
  for (const auto& [key, value] : totals) tot[key] = value;
  Json cor = Json::object();
  for (const auto& [key, value] : corrected) cor[key] = value;
  out["reliability"] = std::move(rel);
  out["totals"] = std::move(tot);
  out["corrected"] = std::move(cor);
  return out;
}

Calibration Calibration::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("calibration: document is not an object");
  Calibration out;
  out.reliability = map_from<double>(d, "reliability", real_from);
  out.totals = map_from<std::int64_t>(d, "totals", count_from);
  out.corrected = map_from<std::int64_t>(d, "corrected", count_from);
  return out;
}

// With entries "brep" 0.8 and "brep:coaxial-pair" 0.7, the tag "brep:coaxial-pair" gets 0.7 and
// "brep:press-fit" gets 0.8.
std::optional<double> Calibration::rel_for(const std::optional<std::string>& source) const {
  const std::string key = source_key(source);
  if (const auto it = reliability.find(key); it != reliability.end()) return it->second;
  if (const auto it = reliability.find(source_prefix(key)); it != reliability.end()) {
    return it->second;
  }
  return std::nullopt;
}

double Calibration::adjust(const std::optional<std::string>& source, double confidence) const {
  const auto rel = rel_for(source);
  if (!rel) return confidence;
  // A reliability of 0 halves the confidence and 1 keeps it. At 0.7 the factor is 0.85, so 0.9
  // becomes 0.765.
  return confidence * (0.5 + 0.5 * *rel);
}

double Calibration::gate_threshold_for(const std::optional<std::string>& source,
                                       double base) const {
  const auto rel = rel_for(source);
  if (!rel) return base;
  // With base 0.6 and reliability 0.7 the cut-off is 0.72. With base 0.8 and reliability 0.45 the
  // sum would be 1.02, so the ceiling of 0.99 applies.
  return std::min(kGateCeiling, base + (1.0 - *rel) * kGateMargin);
}

double Calibration::suggested_gate_threshold(double base) const {
  if (reliability.empty()) return base;
  std::vector<double> values;
  values.reserve(reliability.size());
  for (const auto& [key, value] : reliability) values.push_back(value);
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values, not their mean. The built-in
  // prior sorts to 0.45, 0.45, 0.6, 0.7, so index 2 gives 0.6 and a base of 0.6 yields 0.76.
  const double median = values[values.size() / 2];
  return std::min(kGateCeiling, base + (1.0 - median) * kGateMargin);
}

Calibration prior_calibration() {
  Calibration out;
  out.reliability = prior_reliability();
  return out;
}

Calibration merge_calibration(const Calibration& base,
                              const std::optional<Calibration>& override_with) {
  Calibration out = base;
  if (!override_with) return out;
  // Keys are replaced one by one, so prior entries for tags the override does not mention stay in
  // effect.
  for (const auto& [key, value] : override_with->reliability) out.reliability[key] = value;
  for (const auto& [key, value] : override_with->totals) out.totals[key] = value;
  for (const auto& [key, value] : override_with->corrected) out.corrected[key] = value;
  return out;
}

// The confidences are overwritten and nothing marks a joint as adjusted, so a second call lowers
// them again: 0.9 becomes 0.765, then about 0.65. Call it once per set of joints.
int apply_calibration(std::vector<JointPrediction>& joints, const Calibration& calibration) {
  int changed = 0;
  for (auto& joint : joints) {
    const double adjusted = calibration.adjust(joint.source, joint.confidence);
    if (std::abs(adjusted - joint.confidence) > kConfidenceChangeTolerance) {
      joint.confidence = adjusted;
      ++changed;
    }
  }
  return changed;
}

std::filesystem::path save_calibration(const Calibration& calibration,
                                       const std::filesystem::path& path) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) kinemora::make_directories(path.parent_path());
  write_text_atomic(path, dump_json(calibration.to_dict()));
  return path;
}

std::optional<Calibration> load_calibration(const std::filesystem::path& path) {
  // Only the "is it a file" test may raise (e.g. permission denied on a
  // parent folder); everything about the content is fail-soft.
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  try {
    const std::string text = read_text_file(path);
    // Text that is not valid UTF-8 is refused before parsing, so the map keys come from
    // well-formed text.
    if (!decode_utf8(text)) return std::nullopt;
    return Calibration::from_dict(parse_json(text));
  } catch (const std::exception&) {
    // Read, parse and conversion errors all end here, so a caller cannot tell a damaged file from
    // a missing one.
    return std::nullopt;
  }
}

}  // namespace kinemora::joints
