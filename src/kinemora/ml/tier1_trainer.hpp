#pragma once
// The tier-1 trainer: fits the joint-type and canonical-axis classifiers
// (boosted_classifier.hpp) on the joint feature rows of an examples file,
// holding out whole robots for evaluation, and writes the model files and
// "metrics.json" into the folder "models" of the output root.
//
// Examples file: JSON Lines, UTF-8; blank lines skipped; the number tokens
// NaN, Infinity and -Infinity are accepted. Per row: "features" (object with
// every name of FEATURE_NAMES; numbers, null, NaN and infinities all
// allowed, the last three entering as 0.0), "type" (text), "robot" (any JSON
// value, the group key) and optionally "axis_canonical" (one of AXIS_CLASSES
// to take part in the axis model).
//
// Split: the distinct robots, in ascending order of their JSON text, are
// shuffled by a generator seeded with 0; the first ceil(0.25 x robots) are
// held out. The same file always gives the same split; a robot never lies
// on both sides.
//
// Fitting: class-balancing weights N / (K x n_c); the default
// BoostingSettings (300 rounds, no early stopping). A model with no
// training or no test row is skipped: nothing printed, no file written, an
// empty object in the metrics; an older file of its name stays.
//
// Effects, in order: the models folder is made (before the examples are
// read), the reports are printed, "joint_type.xgb.json", then
// "joint_axis.xgb.json", then "metrics.json" are written (each atomically).
// Every failure (missing or non-UTF-8 file, a line that is not JSON, a row
// missing a field, a feature that is not a number, fewer than two robots)
// throws TrainingError before any model or metrics file is written.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ml/boosted_classifier.hpp"
#include "kinemora/ml/joint_classes.hpp"

namespace kinemora::ml {

inline constexpr std::array<std::string_view, 6> AXIS_CLASSES = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
inline constexpr const char* kMetricsFile = "metrics.json";

class TrainingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExampleSet {
  // The model-input columns: FEATURE_NAMES, then the evidence columns asked
  // for when loading.
  std::vector<std::string> columns;
  std::vector<double> features;  // row-major, rows x columns.size(), non-finite -> 0.0
  std::vector<std::string> types;
  std::vector<std::optional<std::string>> axes;  // "axis_canonical" when it is a text
  std::vector<std::string> groups;               // "robot" as compact JSON text
  std::vector<std::string> sources;              // "source" when it is a text, else ""
  std::size_t size() const { return types.size(); }
};

// `evidence`: names read from each row's "evidence" object after the
// feature columns (rule_evidence.hpp); a row without one gives 0.0 there.
ExampleSet load_examples(const std::filesystem::path& examples_path, const std::vector<std::string>& evidence = {});

// (training rows, test rows), each ascending.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> group_split(const std::vector<std::string>& groups,
                                                                          double test_frac = 0.25,
                                                                          unsigned seed = 0);

struct FitOutcome {
  std::shared_ptr<BoostedClassifier> model;  // null when skipped
  Json evaluation = Json::object();          // {} when skipped
};

// Fits on the training rows that pass `mask` with labels `labels`, evaluates
// on the test rows that pass it and prints the report to `out`.
FitOutcome fit_evaluate(const ExampleSet& set, const std::vector<std::string>& labels,
                        const std::vector<bool>& mask, const std::vector<std::size_t>& train_rows,
                        const std::vector<std::size_t>& test_rows, const std::vector<std::string>& classes,
                        const std::string& title, std::ostream& out);

// Held-out scores of the two classifiers (the default settings) on the rows
// of `set` whose source is `source`: leave one robot out (each such robot
// scored by models fitted on every other row, any source), and, when
// `check` is given, models fitted on every row of `set` scored on `check`.
// Beside each accuracy the majority baseline (the most frequent training
// label answered everywhere); per true type its recall. Keys: "loro"
// and "check", each {"robots", "rows", "type": {"accuracy", "baseline",
// "recall"}, "axis": {"accuracy", "baseline", "rows"}, "predictions": [[row,
// type, axis or null, the type's probability], ...]} (rows counted in the
// file's order).
// "type" also gives "family_accuracy" and "family_baseline" (fixed, turning
// and sliding told apart, revolute and continuous not); when the rows carry
// the rules' evidence (rule_evidence.hpp) "type" gives the rules' own
// "rules" and "rules_family" accuracy on the same rows (turning where the
// symmetry tests or a knuckle line say so, sliding where they say so, else
// fixed) and "axis" their "rules_line": the share of rows whose rule axis
// lies within 18 degrees of the true axis's principal line.
struct HeldOutOptions {
  bool balanced = true;  // class-balancing weights N / (K x n_c); false: every row weighs 1
  BoostingSettings boosting;
  bool axis_lines = false;  // axis classes as lines ("X" for "+X" and "-X"), as a hinge has no sign
  // Every robot's rows weigh as much in all as another's (N / (R x n_robot),
  // times the class weight): a robot of a hundred pairs does not drown the
  // rest.
  bool robots_alike = false;
};
Json held_out_scores(const ExampleSet& set, const std::string& source, const ExampleSet* check, std::ostream& out,
                     const HeldOutOptions& options = {});

// The whole run; returns the metrics written to "metrics.json".
Json train(const std::filesystem::path& examples_path, const std::filesystem::path& out_dir, std::ostream& out);

}  // namespace kinemora::ml
