/*
 * Reads labelled joint examples, fits gradient-boosted classifiers for joint type and axis, and
 * scores them on robots kept out of the fit. ExampleSet carries the data throughout: a flat
 * row-major feature matrix plus parallel lists for type, axis, robot and source, so a row index
 * means the same thing in each of them. train runs one pass: load, split by robot, fit and
 * evaluate both tasks, then write models and metrics. held_out_scores is a separate path that
 * refits once per robot, pools the counts in a HeldOutTally and writes no files. Rows of one robot
 * stay on one side of a split, since near-identical joints on both sides would flatter the scores.
 */
#include "kinemora/ml/tier1_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <set>

#include "kinemora/determinism.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ml {
namespace {

// The pattern must take exactly one double. snprintf cuts longer output to 63 characters and still
// terminates it.
std::string format(const char* pattern, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, value);
  return buf;
}

// Converts one JSON value to a matrix entry: true becomes 1.0 and null becomes 0.0, while a text
// such as "3" is an error that names the line and the feature.
double feature_number(const Json& value, std::size_t line, std::string_view name) {
  if (value.is_null()) return 0.0;  // null and the NaN / Infinity tokens
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return safe_value(value.get<double>());
  throw TrainingError("examples line " + std::to_string(line) + ": feature '" + std::string(name) +
                      "' is not a number");
}

// The reference points into the given row, so it is valid only while that row lives and is not
// changed.
const Json& required(const Json& row, const char* key, std::size_t line) {
  if (!row.is_object() || !row.contains(key)) {
    throw TrainingError("examples line " + std::to_string(line) + ": the row has no \"" + key + "\"");
  }
  return row.at(key);
}

double ratio(double num, double den) { return den > 0.0 ? num / den : 0.0; }

// Per-label scores as the usual classification report gives them, with a
// zero-denominator score counting as 0.
struct Scores {
  double precision = 0.0;
  double recall = 0.0;
  double f1 = 0.0;
};

Scores scores_of(double tp, double predicted, double actual) {
  Scores s;
  s.precision = ratio(tp, predicted);
  s.recall = ratio(tp, actual);
  s.f1 = ratio(2.0 * tp, predicted + actual);
  return s;
}

Json score_object(const Scores& s, long long support) {
  Json j = Json::object();
  j["precision"] = s.precision;
  j["recall"] = s.recall;
  j["f1-score"] = s.f1;
  j["support"] = support;
  return j;
}

}  // namespace

// Each non-blank line adds one value per column to the flat matrix and one entry to each parallel
// list. The column order fixed here is the order in which the values are pushed below; changing
// one without the other would put values under the wrong names. The first malformed line stops the
// load with a TrainingError.
ExampleSet load_examples(const std::filesystem::path& examples_path, const std::vector<std::string>& evidence) {
  const std::string bytes = read_text_file(examples_path);
  const std::optional<std::u32string> text = decode_utf8(bytes);
  if (!text) throw TrainingError("the examples file " + examples_path.string() + " is not valid UTF-8");
  ExampleSet set;
  set.columns.assign(FEATURE_NAMES.begin(), FEATURE_NAMES.end());
  set.columns.insert(set.columns.end(), evidence.begin(), evidence.end());
  std::size_t line_no = 0;
  for (std::u32string_view line : split_lines_unicode(*text)) {
    // Blank lines are counted before they are skipped, so the number in an error message matches
    // the line in the file.
    ++line_no;
    if (strip_unicode(line).empty()) continue;
    Json row;
    try {
      row = parse_json(encode_utf8(line));
    } catch (const JsonParseError& e) {
      throw TrainingError("examples line " + std::to_string(line_no) + " is not JSON: " + e.what());
    }
    const Json& features = required(row, "features", line_no);
    const Json& type = required(row, "type", line_no);
    const Json& robot = required(row, "robot", line_no);
    if (!features.is_object()) {
      throw TrainingError("examples line " + std::to_string(line_no) + ": \"features\" is not an object");
    }
    // Values are taken in FEATURE_NAMES order, whatever order the JSON object has. Extra keys are
    // ignored and a missing one is an error.
    for (std::string_view name : FEATURE_NAMES) {
      const auto it = features.find(std::string(name));
      if (it == features.end()) {
        throw TrainingError("examples line " + std::to_string(line_no) + ": feature '" + std::string(name) +
                            "' is missing");
      }
      set.features.push_back(feature_number(*it, line_no, name));
    }
    // Evidence is optional, unlike the features: a row without the object or without the name gets
    // 0.0, which keeps the row at full width.
    const auto seen = row.find("evidence");
    for (const std::string& name : evidence) {
      const bool has = seen != row.end() && seen->is_object() && seen->contains(name);
      set.features.push_back(has ? feature_number(seen->at(name), line_no, name) : 0.0);
    }
    if (!type.is_string()) {
      throw TrainingError("examples line " + std::to_string(line_no) + ": \"type\" is not a text");
    }
    set.types.push_back(type.get<std::string>());
    const auto axis = row.find("axis_canonical");
    // A row without a text axis still gets an entry, because the lists must stay the same length
    // as the rows.
    set.axes.push_back(axis != row.end() && axis->is_string() ? std::optional(axis->get<std::string>())
                                                               : std::nullopt);
    // The robot is kept as its JSON text, so any JSON value can serve as an identity: the number 7
    // and the text "7" are two different groups.
    set.groups.push_back(dump_json(robot, JsonStyle::Compact));
    const auto source = row.find("source");
    set.sources.push_back(source != row.end() && source->is_string() ? source->get<std::string>() : std::string());
  }
  return set;
}

namespace {

// Tallies of one held-out evaluation.
struct HeldOutTally {
  // A set, because one tally may take several fit_and_score calls and a robot counts once however
  // many of its rows are scored.
  std::set<std::string> robots;
  // Counts add up over all calls on the same tally, so the shares in json() are pooled over rows.
  // A robot with 40 rows weighs four times as much as one with 10.
  std::size_t rows = 0, type_right = 0, type_base = 0, axis_rows = 0, axis_right = 0, axis_base = 0;
  // Kinds of motion (fixed, turning, sliding) for the model and the
  // majority; the rules' answers when the rows carry their evidence.
  std::size_t family_right = 0, family_base = 0;
  bool rules = false;
  std::size_t rules_type_right = 0, rules_family_right = 0, rules_axis_right = 0;
  std::map<std::string, std::pair<std::size_t, std::size_t>> recall;  // true type -> (right, rows)
  Json predictions = Json::array();  // [row, type, axis or null, type probability] per scored row

  Json json() const {
    // A share over no rows becomes null, not 0, which keeps "nothing to score" apart from
    // "everything wrong".
    const auto share = [](std::size_t a, std::size_t b) { return b ? Json(static_cast<double>(a) / static_cast<double>(b)) : Json(); };
    Json r = Json::object();
    for (const auto& [t, c] : recall) {
      Json e = Json::object();
      e["recall"] = share(c.first, c.second);
      e["n"] = c.second;
      r[t] = e;
    }
    Json type = Json::object(), axis = Json::object(), out = Json::object();
    type["accuracy"] = share(type_right, rows);
    type["baseline"] = share(type_base, rows);
    type["recall"] = r;
    type["family_accuracy"] = share(family_right, rows);
    type["family_baseline"] = share(family_base, rows);
    axis["accuracy"] = share(axis_right, axis_rows);
    axis["baseline"] = share(axis_base, axis_rows);
    axis["rows"] = axis_rows;
    // The rule scores are written only when the scored rows carried the rule columns, so a reader
    // must expect these keys to be absent.
    if (rules) {
      type["rules"] = share(rules_type_right, rows);
      type["rules_family"] = share(rules_family_right, rows);
      axis["rules_line"] = share(rules_axis_right, axis_rows);
    }
    out["robots"] = robots.size();
    out["rows"] = rows;
    out["type"] = type;
    out["axis"] = axis;
    out["predictions"] = predictions;
    return out;
  }
};

bool is_axis_class(const std::optional<std::string>& a) {
  return a && std::find(AXIS_CLASSES.begin(), AXIS_CLASSES.end(), *a) != AXIS_CLASSES.end();
}

// "+X" and "-X" name one line, "X".
std::string axis_label(const std::string& a, bool lines) { return lines ? a.substr(1) : a; }

// Groups types by motion, so that confusing revolute with continuous still counts as the right
// family. Any other label is its own family, and the result may view the argument, which must
// outlive it.
std::string_view family_of(std::string_view type) {
  if (type == "revolute" || type == "continuous") return "turns";
  if (type == "prismatic") return "slides";
  return type;
}

// What the rules answer at a row, read from its evidence columns: a type and
// the principal line their axis lies along within kRuleAxisDeg ("" without
// one). Absent when the rows do not carry the columns.
constexpr double kRuleAxisDeg = 18.0;
struct RuleColumns {
  std::size_t turns, slides, knuckle, x, y, z;
};
// Finds the positions of the six rule columns by name. One missing column disables the rules as a
// whole, since an answer needs them all.
std::optional<RuleColumns> rule_columns(const ExampleSet& set) {
  const auto at = [&](std::string_view name) -> std::optional<std::size_t> {
    const auto it = std::find(set.columns.begin(), set.columns.end(), name);
    if (it == set.columns.end()) return std::nullopt;
    return static_cast<std::size_t>(it - set.columns.begin());
  };
  const auto t = at("rule_turns"), s = at("rule_slides"), k = at("knuckle_line"), x = at("rule_axis_x"),
             y = at("rule_axis_y"), z = at("rule_axis_z");
  if (!t || !s || !k || !x || !y || !z) return std::nullopt;
  return RuleColumns{*t, *s, *k, *x, *y, *z};
}
std::pair<std::string, std::string> rules_answer(const ExampleSet& set, const RuleColumns& c, std::size_t row) {
  const double* f = set.features.data() + row * set.columns.size();
  // Sliding is tested first and wins when several flags are set: slides 1 and turns 1 give
  // "prismatic". A row with no flag above 0.5 is "fixed".
  const std::string type = f[c.slides] > 0.5 ? "prismatic" : f[c.turns] > 0.5 || f[c.knuckle] > 0.5 ? "revolute" : "fixed";
  const double a[3] = {f[c.x], f[c.y], f[c.z]};
  // The length check avoids dividing by zero when the rules gave no axis, and also rejects
  // infinite or NaN components; the line then stays empty.
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  std::string line;
  if (n > 0.0 && std::isfinite(n))
    for (int k = 0; k < 3; ++k)
      if (std::abs(a[k]) / n >= std::cos(kRuleAxisDeg * std::numbers::pi / 180.0)) line = std::string(1, "XYZ"[k]);
  return {type, line};
}

// Copies the chosen rows into one new matrix in the order of the list, so row r of the result
// belongs to rows[r].
std::vector<double> rows_of(const ExampleSet& set, const std::vector<std::size_t>& rows) {
  const std::size_t n = set.columns.size();
  std::vector<double> x;
  for (std::size_t i : rows) x.insert(x.end(), set.features.begin() + i * n, set.features.begin() + (i + 1) * n);
  return x;
}

std::string majority(const std::vector<std::string>& labels) {
  std::map<std::string, std::size_t> c;
  for (const auto& l : labels) ++c[l];
  std::string best;
  std::size_t most = 0;
  // The map is walked in sorted order and only a larger count replaces the best, so a tie goes to
  // the label that sorts first. No labels give an empty text.
  for (const auto& [l, n] : c)
    if (n > most) most = n, best = l;
  return best;
}

std::shared_ptr<BoostedClassifier> weighted_fit(const ExampleSet& set, const std::vector<std::size_t>& rows,
                                                const std::vector<std::string>& labels, const HeldOutOptions& options) {
  const bool balanced = options.balanced;
  // A null model stands for "nothing to learn from"; callers must check it. Otherwise labels[r]
  // has to belong to rows[r], which is why labels is indexed by r and the set by rows[r].
  if (rows.empty()) return nullptr;
  std::map<std::string, double> counts, per_robot;
  for (const auto& l : labels) counts[l] += 1.0;
  for (std::size_t i : rows) per_robot[set.groups[i]] += 1.0;
  std::vector<double> w;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Balancing gives every class the same total weight. With 6 fixed and 2 revolute rows, a fixed
    // row weighs 8 / (2 * 6) = 0.667 and a revolute one 8 / (2 * 2) = 2, so both classes sum to 4.
    double weight = balanced ? static_cast<double>(labels.size()) / (static_cast<double>(counts.size()) * counts[labels[r]]) : 1.0;
    if (options.robots_alike)
      weight *= static_cast<double>(rows.size()) / (static_cast<double>(per_robot.size()) * per_robot[set.groups[rows[r]]]);
    w.push_back(weight);
  }
  return BoostedClassifier::fit(rows_of(set, rows), labels, w, set.columns, options.boosting);
}

// The most probable label of each row; its probability into `probability`
// when given.
std::vector<std::string> predicted(const BoostedClassifier& model, const ExampleSet& set, const std::vector<std::size_t>& rows,
                                   std::vector<double>* probability = nullptr) {
  if (rows.empty()) return {};
  const std::vector<double> p = model.predict_proba(rows_of(set, rows));
  // The probabilities come as one flat list with k values per row, so class c of row r sits at r *
  // k + c.
  const std::size_t k = model.classes().size();
  std::vector<std::string> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < k; ++c)
      if (p[r * k + c] > p[r * k + best]) best = c;
    out.push_back(model.classes()[best]);
    if (probability) probability->push_back(p[r * k + best]);
  }
  return out;
}

// Fits on `train` rows of `set`, scores `test` rows of `scored` into `tally`.
void fit_and_score(const ExampleSet& set, const std::vector<std::size_t>& train, const ExampleSet& scored,
                   const std::vector<std::size_t>& test, HeldOutTally& tally, const HeldOutOptions& options) {
  // The type model learns from all training rows, the axis model only from those with a known axis
  // class; axis_train and axes grow together so that they stay parallel.
  std::vector<std::string> types;
  std::vector<std::size_t> axis_train;
  std::vector<std::string> axes;
  const bool lines = options.axis_lines;
  for (std::size_t i : train) {
    types.push_back(set.types[i]);
    if (is_axis_class(set.axes[i])) axis_train.push_back(i), axes.push_back(axis_label(*set.axes[i], lines));
  }
  // The columns are looked up in the scored set, because that is where the rules have to answer.
  const std::optional<RuleColumns> rule_cols = rule_columns(scored);
  tally.rules = rule_cols.has_value();
  const auto type_model = weighted_fit(set, train, types, options);
  const auto axis_model = weighted_fit(set, axis_train, axes, options);
  // The baselines use the most frequent training label, so they know as little about the scored
  // rows as the models do.
  const std::string type_major = majority(types), axis_major = majority(axes);
  std::vector<double> type_prob;
  // Without a model each prediction is an empty text, which keeps the list as long as test for the
  // indexing below; resize then fills the missing probabilities with 0.
  const std::vector<std::string> type_pred =
      type_model ? predicted(*type_model, scored, test, &type_prob) : std::vector<std::string>(test.size());
  type_prob.resize(test.size(), 0.0);
  std::vector<std::size_t> axis_test;
  for (std::size_t i : test)
    if (is_axis_class(scored.axes[i])) axis_test.push_back(i);
  const std::vector<std::string> axis_pred =
      axis_model ? predicted(*axis_model, scored, axis_test) : std::vector<std::string>(axis_test.size());
  for (std::size_t r = 0; r < test.size(); ++r) {
    const std::string& truth = scored.types[test[r]];
    tally.robots.insert(scored.groups[test[r]]);
    ++tally.rows;
    auto& rc = tally.recall[truth];
    ++rc.second;
    // Recall is grouped by the true type, so rc.second grows for every row and rc.first only for a
    // hit.
    if (type_pred[r] == truth) ++tally.type_right, ++rc.first;
    if (type_major == truth) ++tally.type_base;
    if (family_of(type_pred[r]) == family_of(truth)) ++tally.family_right;
    if (family_of(type_major) == family_of(truth)) ++tally.family_base;
    if (rule_cols) {
      const auto [rule_type, rule_line] = rules_answer(scored, *rule_cols, test[r]);
      if (rule_type == truth) ++tally.rules_type_right;
      if (family_of(rule_type) == family_of(truth)) ++tally.rules_family_right;
      // The rules know no direction, so they are compared by line even when the model is scored on
      // signed axes: a rule answer "X" matches both "+X" and "-X".
      if (is_axis_class(scored.axes[test[r]]) && rule_line == axis_label(*scored.axes[test[r]], true))
        ++tally.rules_axis_right;
    }
  }
  // axis_pred is numbered by position in axis_test, not in test. This map goes through the row
  // index to bring the two together, and a row without a true axis class is listed with null.
  std::map<std::size_t, std::string> axis_of;
  for (std::size_t r = 0; r < axis_test.size(); ++r) axis_of[axis_test[r]] = axis_pred[r];
  for (std::size_t r = 0; r < test.size(); ++r) {
    const auto a = axis_of.find(test[r]);
    tally.predictions.push_back(
        Json::array({test[r], type_pred[r], a == axis_of.end() ? Json() : Json(a->second), type_prob[r]}));
  }
  for (std::size_t r = 0; r < axis_test.size(); ++r) {
    ++tally.axis_rows;
    // The truth is shortened in the same way as the training labels; otherwise "X" would be
    // compared with "+X" and never match.
    const std::string truth = axis_label(*scored.axes[axis_test[r]], lines);
    if (axis_pred[r] == truth) ++tally.axis_right;
    if (axis_major == truth) ++tally.axis_base;
  }
}

}  // namespace

Json held_out_scores(const ExampleSet& set, const std::string& source, const ExampleSet* check, std::ostream& out,
                     const HeldOutOptions& options) {
  // Both sets are read by column position and with the same row width, so the names must agree in
  // order too.
  if (check && check->columns != set.columns) throw TrainingError("the check rows have other columns");
  std::vector<std::string> robots;
  // Only robots with a row from the given source get a turn, in order of first appearance. Rows
  // from other sources still serve as training data.
  for (std::size_t i = 0; i < set.size(); ++i)
    if (set.sources[i] == source && std::find(robots.begin(), robots.end(), set.groups[i]) == robots.end())
      robots.push_back(set.groups[i]);
  HeldOutTally loro;
  for (const std::string& robot : robots) {
    std::vector<std::size_t> train, test;
    // All rows of the robot leave the training list, whatever their source, so the model has seen
    // none of its joints.
    for (std::size_t i = 0; i < set.size(); ++i) (set.groups[i] == robot ? test : train).push_back(i);
    fit_and_score(set, train, set, test, loro, options);
    out << "  held out " << robot << ": " << test.size() << " rows\n";
  }
  Json result = Json::object();
  result["loro"] = loro.json();
  if (check) {
    HeldOutTally tally;
    std::vector<std::size_t> all(set.size()), test(check->size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    for (std::size_t i = 0; i < test.size(); ++i) test[i] = i;
    // Here one fit on the whole set is scored on the check rows, in a tally of its own so that the
    // counts do not mix with the per-robot ones.
    fit_and_score(set, all, *check, test, tally, options);
    result["check"] = tally.json();
  }
  return result;
}

// Returns (training rows, test rows). Robots are drawn, not rows, so the share of test rows can
// differ a lot from test_frac when robots vary in size.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> group_split(const std::vector<std::string>& groups,
                                                                          double test_frac, unsigned seed) {
  const std::set<std::string> distinct(groups.begin(), groups.end());
  if (distinct.size() < 2) {
    throw TrainingError("the examples hold " + std::to_string(distinct.size()) +
                        " robot(s); holding robots out for testing needs at least two");
  }
  // The shuffle starts from the sorted distinct names, so the split depends on the set of robots
  // and the seed but not on the order of rows in the file.
  std::vector<std::string> robots(distinct.begin(), distinct.end());
  Rng rng = make_rng(seed);
  // A Fisher-Yates shuffle from the back. The check above guarantees at least two robots, so
  // size() - 1 cannot wrap around.
  for (std::size_t i = robots.size() - 1; i > 0; --i) {
    std::swap(robots[i], robots[uniform_index(rng, i + 1)]);
  }
  // Rounding up keeps at least one robot for testing at any positive fraction: 5 robots at 0.25
  // give ceil(1.25) = 2. The fraction must lie between 0 and 1, as n_test is used as an offset
  // into the list.
  const auto n_test = static_cast<std::size_t>(std::ceil(test_frac * static_cast<double>(robots.size())));
  const std::set<std::string> test(robots.begin(), robots.begin() + static_cast<std::ptrdiff_t>(n_test));
  std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split;
  for (std::size_t i = 0; i < groups.size(); ++i) (test.count(groups[i]) ? split.second : split.first).push_back(i);
  return split;
}

FitOutcome fit_evaluate(const ExampleSet& set, const std::vector<std::string>& labels,
                        const std::vector<bool>& mask, const std::vector<std::size_t>& train_rows,
                        const std::vector<std::size_t>& test_rows, const std::vector<std::string>& classes,
                        const std::string& title, std::ostream& out) {
  const std::size_t n_cols = set.columns.size();
  std::vector<std::size_t> tr, te;
  for (std::size_t i : train_rows) if (mask[i]) tr.push_back(i);
  for (std::size_t i : test_rows) if (mask[i]) te.push_back(i);
  // When the mask leaves either side empty there is nothing to fit or to score, and the outcome
  // has no model; train checks for that before saving.
  if (tr.empty() || te.empty()) return {};

  const auto gather = [&](const std::vector<std::size_t>& rows) {
    std::vector<double> x;
    x.reserve(rows.size() * n_cols);
    for (std::size_t i : rows) x.insert(x.end(), set.features.begin() + i * n_cols, set.features.begin() + (i + 1) * n_cols);
    return x;
  };
  std::vector<std::string> y_train;
  std::map<std::string, double> counts;
  for (std::size_t i : tr) {
    y_train.push_back(labels[i]);
    counts[labels[i]] += 1.0;
  }
  const double n = static_cast<double>(tr.size());
  const double k = static_cast<double>(counts.size());
  std::vector<double> weights;
  // Class-balanced weights: with 12 rows in classes of 6, 4 and 2, the rows weigh 0.667, 1 and 2,
  // and each class adds up to 4.
  for (const auto& label : y_train) weights.push_back(n / (k * counts[label]));

  FitOutcome outcome;
  outcome.model = BoostedClassifier::fit(gather(tr), y_train, weights, set.columns);

  const std::vector<double> proba = outcome.model->predict_proba(gather(te));
  const std::size_t n_classes = outcome.model->classes().size();
  std::vector<std::string> y_true, y_pred;
  double correct = 0.0;
  for (std::size_t r = 0; r < te.size(); ++r) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < n_classes; ++c) {
      if (proba[r * n_classes + c] > proba[r * n_classes + best]) best = c;
    }
    y_true.push_back(labels[te[r]]);
    y_pred.push_back(outcome.model->classes()[best]);
    if (y_true.back() == y_pred.back()) correct += 1.0;
  }
  // Accuracy counts every test row, including those whose label is not in classes and so does not
  // appear in the report.
  const double accuracy = correct / static_cast<double>(te.size());

  const std::set<std::string> seen = [&] {
    std::set<std::string> s(y_true.begin(), y_true.end());
    s.insert(y_pred.begin(), y_pred.end());
    return s;
  }();
  std::vector<std::string> present;
  // Labels are reported in the order of classes, limited to those that occur as a truth or a
  // prediction. A class the model predicts but no test row has still gets a line, with support 0.
  for (const auto& c : classes) if (seen.count(c)) present.push_back(c);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < present.size(); ++i) index[present[i]] = i;

  std::vector<std::vector<long long>> confusion(present.size(), std::vector<long long>(present.size(), 0));
  std::vector<double> tp(present.size(), 0.0), predicted(present.size(), 0.0), actual(present.size(), 0.0);
  for (std::size_t r = 0; r < y_true.size(); ++r) {
    const auto it = index.find(y_true[r]);
    const auto ip = index.find(y_pred[r]);
    // The two sides are counted independently. A true "fixed" predicted as an unlisted label still
    // adds to the actual count and lowers its recall, though it has no cell in the confusion
    // table.
    if (it != index.end()) actual[it->second] += 1.0;
    if (ip != index.end()) predicted[ip->second] += 1.0;
    if (it != index.end() && ip != index.end()) {
      // Rows of the table are true labels and columns are predictions.
      ++confusion[it->second][ip->second];
      if (it->second == ip->second) tp[it->second] += 1.0;
    }
  }

  Json report = Json::object();
  std::vector<Scores> per_label;
  double tp_sum = 0.0, pred_sum = 0.0, true_sum = 0.0;
  Scores macro, weighted;
  for (std::size_t i = 0; i < present.size(); ++i) {
    per_label.push_back(scores_of(tp[i], predicted[i], actual[i]));
    report[present[i]] = score_object(per_label.back(), static_cast<long long>(actual[i]));
    tp_sum += tp[i];
    pred_sum += predicted[i];
    true_sum += actual[i];
    macro.precision += per_label.back().precision;
    macro.recall += per_label.back().recall;
    macro.f1 += per_label.back().f1;
    weighted.precision += per_label.back().precision * actual[i];
    weighted.recall += per_label.back().recall * actual[i];
    weighted.f1 += per_label.back().f1 * actual[i];
  }
  const double n_labels = static_cast<double>(present.size());
  // The macro average divides by the number of reported labels, so rare ones count as much as
  // common ones; the weighted average divides by the true rows. ratio keeps both at 0 when no
  // label is reported.
  macro = {ratio(macro.precision, n_labels), ratio(macro.recall, n_labels), ratio(macro.f1, n_labels)};
  weighted = {ratio(weighted.precision, true_sum), ratio(weighted.recall, true_sum), ratio(weighted.f1, true_sum)};
  const Scores micro = scores_of(tp_sum, pred_sum, true_sum);
  // The micro average is the accuracy when every label seen is reported.
  if (present.size() == seen.size()) {
    report["accuracy"] = micro.precision;
  } else {
    report["micro avg"] = score_object(micro, static_cast<long long>(true_sum));
  }
  report["macro avg"] = score_object(macro, static_cast<long long>(true_sum));
  report["weighted avg"] = score_object(weighted, static_cast<long long>(true_sum));

  Json labels_json = Json::array();
  for (const auto& p : present) labels_json.push_back(p);
  Json confusion_json = Json::array();
  for (const auto& row : confusion) confusion_json.push_back(row);
  outcome.evaluation = Json::object();
  outcome.evaluation["accuracy"] = accuracy;
  outcome.evaluation["macro_f1"] = macro.f1;
  outcome.evaluation["labels"] = labels_json;
  outcome.evaluation["confusion"] = confusion_json;
  outcome.evaluation["report"] = report;

  out << "\n=== " << title << " (train=" << tr.size() << " test=" << te.size() << ") ===\n";
  out << "  accuracy: " << format("%.3f", accuracy) << "  macro-F1: " << format("%.3f", macro.f1) << "\n";
  for (std::size_t i = 0; i < present.size(); ++i) {
    std::string label = present[i];
    // Pads to 11 characters to line up the columns; "fixed" gets six spaces, and a longer label is
    // printed whole.
    if (label.size() < 11) label.append(11 - label.size(), ' ');
    out << "    " << label << " P=" << format("%.2f", per_label[i].precision)
        << " R=" << format("%.2f", per_label[i].recall) << " F1=" << format("%.2f", per_label[i].f1)
        << " n=" << static_cast<long long>(actual[i]) << "\n";
  }
  return outcome;
}

Json train(const std::filesystem::path& examples_path, const std::filesystem::path& out_dir, std::ostream& out) {
  const std::filesystem::path models_dir = out_dir / "models";
  std::filesystem::create_directories(models_dir);
  const ExampleSet set = load_examples(examples_path);
  // One split serves both tasks, so a robot held out for the type model is held out for the axis
  // model as well.
  const auto [train_rows, test_rows] = group_split(set.groups);

  const std::vector<bool> all(set.size(), true);
  const std::vector<std::string> type_classes(TYPE_CLASSES.begin(), TYPE_CLASSES.end());
  const FitOutcome type = fit_evaluate(set, set.types, all, train_rows, test_rows, type_classes, "JOINT TYPE", out);

  const std::vector<std::string> axis_classes(AXIS_CLASSES.begin(), AXIS_CLASSES.end());
  std::vector<bool> has_axis(set.size(), false);
  std::vector<std::string> axis_labels(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set.axes[i] && std::find(axis_classes.begin(), axis_classes.end(), *set.axes[i]) != axis_classes.end()) {
      // Rows without a known axis keep an empty label, which fit_evaluate never reads because the
      // mask removes them first.
      has_axis[i] = true;
      axis_labels[i] = *set.axes[i];
    }
  }
  const FitOutcome axis =
      fit_evaluate(set, axis_labels, has_axis, train_rows, test_rows, axis_classes, "AXIS (articulated)", out);

  // The saved models are the ones just evaluated, fitted on the training robots alone. A task
  // without a model writes no file here, and the predictor can work without an axis model but not
  // without a type model.
  if (type.model) type.model->save(models_dir / kJointTypeModelFile);
  if (axis.model) axis.model->save(models_dir / kJointAxisModelFile);
  Json metrics = Json::object();
  metrics["n_examples"] = set.size();
  metrics["n_robots"] = std::set<std::string>(set.groups.begin(), set.groups.end()).size();
  metrics["type"] = type.evaluation;
  metrics["axis"] = axis.evaluation;
  // Written after both models, so a failed save ends the run before new metrics are stored.
  write_json_file(models_dir / kMetricsFile, metrics);
  return metrics;
}

}  // namespace kinemora::ml
