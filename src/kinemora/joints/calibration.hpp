#pragma once
// Confidence calibration: how far each joint producer can be trusted.
//
// A `Calibration` holds, per source, a reliability in [0, 1] (0: people
// corrected every joint of that source, 1: none) and the joint and correction
// counts it was learned from. A reliability key is either a full source tag
// ("brep:coaxial-pair") or an engine prefix ("brep"); a full-tag entry
// outranks the prefix entry for the same joint.
//
// What it is used for:
// - `adjust` / `apply_calibration` lower the confidence of producers people
//   often correct (factor 0.5 + 0.5 * reliability; never clamped);
// - `gate_threshold_for` raises the review gate's cut-off for such a source
//   (base + (1 - reliability) * 0.4, at most 0.99); `suggested_gate_threshold`
//   gives one representative cut-off for display.
//
// The saved file ("kinemora.calibration/1") is optional data: `load_calibration`
// returns std::nullopt for a missing, unreadable or ill-formed file and never
// throws for its content. `save_calibration` writes atomically (readers see the
// old file or the new one, never a torn one) and throws std::runtime_error on
// a file-system failure. Reliabilities are written rounded to four decimals.
//
// Every function here is pure except `apply_calibration`, which changes the
// confidences of the joints it is given; records may be shared between
// threads for reading.
// The two number helpers at the end serve every JSON form that holds
// confidences (calibration, review documents, gate summaries).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// Default log and calibration places, relative to the working directory.
inline const std::filesystem::path kDefaultConversions = "dataset/conversions.jsonl";
inline const std::filesystem::path kDefaultCorrections = "dataset/corrections.jsonl";
inline const std::filesystem::path kDefaultCalibration = "dataset/calibration.json";

// The one correction log that apply appends to and calibration, the
// flywheel pull and the correction summary read, when the environment
// names it (KINEMORA_CORRECTIONS_LOG, a file path); else `fallback`, the
// caller's own default (apply: the output folder's dataset/corrections.jsonl;
// the others: kDefaultCorrections).
inline constexpr const char* kCorrectionsLogEnv = "KINEMORA_CORRECTIONS_LOG";
std::filesystem::path configured_corrections_log(const std::filesystem::path& fallback = kDefaultCorrections);

inline constexpr std::string_view kCalibrationSchema = "kinemora.calibration/1";
// Sample floor of the log computation; written into every saved file.
inline constexpr int kMinSamples = 8;
// How far above the base a source of reliability 0 lifts the gate cut-off.
inline constexpr double kGateMargin = 0.4;
// No calibrated cut-off exceeds this.
inline constexpr double kGateCeiling = 0.99;
// Confidence changes no larger than this are not applied.
inline constexpr double kConfidenceChangeTolerance = 1e-9;

struct Calibration {
  std::map<std::string, double> reliability;
  std::map<std::string, std::int64_t> totals;     // per engine prefix: joints logged
  std::map<std::string, std::int64_t> corrected;  // per engine prefix: joints corrected

  bool operator==(const Calibration&) const = default;

  // {"schema", "min_samples", "reliability", "totals", "corrected"}, keys of
  // each map ascending by code point, reliabilities rounded to 4 decimals.
  Json to_dict() const;

  // Reads only "reliability", "totals" and "corrected". A missing member or
  // one that is null, false, 0, "", [] or {} is an empty map; any other
  // non-object member is an error. Reliabilities accept numbers, booleans and
  // decimal text; counts accept numbers (fractions truncated toward zero),
  // booleans and whole decimal text. Throws std::invalid_argument otherwise.
  static Calibration from_dict(const Json& d);

  // Reliability of `source` (absent or empty counts as "default", trimmed):
  // the full key's entry, else the engine prefix's, else std::nullopt.
  std::optional<double> rel_for(const std::optional<std::string>& source) const;

  // confidence * (0.5 + 0.5 * reliability), or `confidence` unchanged when
  // the source has no reliability.
  double adjust(const std::optional<std::string>& source, double confidence) const;

  // min(0.99, base + (1 - reliability) * 0.4), or `base` when the source has
  // no reliability.
  double gate_threshold_for(const std::optional<std::string>& source, double base) const;

  // min(0.99, base + (1 - m) * 0.4) where m is the element at index n/2 of
  // the n reliabilities sorted ascending; `base` when there are none.
  double suggested_gate_threshold(double base) const;
};

// Engine prefix of a source tag: the trimmed tag ("default" when absent or
// empty) up to its first colon, the whole tag when it has none.
std::string source_prefix(const std::optional<std::string>& source);

// The built-in per-tag reliability prior (a fresh record at every call).
Calibration prior_calibration();

// `base` with every entry of `override_with` laid over it (a key in both takes
// the override's value; counts are replaced, not added). Neither input changes.
Calibration merge_calibration(const Calibration& base,
                              const std::optional<Calibration>& override_with);

// Replaces each joint's confidence by `calibration.adjust` of it when that
// changes it by more than 1e-9; returns how many joints changed.
int apply_calibration(std::vector<JointPrediction>& joints, const Calibration& calibration);

// Writes the record's JSON form (indent 2, no trailing newline) to `path`,
// creating missing parent folders; returns the path written.
std::filesystem::path save_calibration(const Calibration& calibration,
                                       const std::filesystem::path& path = kDefaultCalibration);

// The saved record, or std::nullopt when `path` is not a regular file or its
// content cannot be read, parsed or converted. Read afresh at every call.
std::optional<Calibration> load_calibration(
    const std::filesystem::path& path = kDefaultCalibration);

// The number a hand-written text holds: a decimal or exponent form with an
// optional sign, "inf" or "nan", surrounded by optional white space (no hex,
// no locale). std::nullopt for anything else.
std::optional<double> parse_decimal(std::string_view text);

// Confidences and reliabilities in JSON forms are rounded with the core's
// round_half_even (number_format.hpp).

}  // namespace kinemora::joints
