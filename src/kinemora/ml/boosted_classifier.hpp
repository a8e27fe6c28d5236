#pragma once
// A gradient-boosted tree classifier over XGBoost's C API, kept in XGBoost's
// own JSON model format so that any XGBoost reader loads it.
//
// A model carries, besides its trees, two attributes that describe it to any
// reader: "features" (JSON array of the column names, in column order) and
// "classes" (JSON array of the class labels in the order of the probability
// columns); the column names are also stored as XGBoost's own feature names.
// Probabilities come from the softmax over the classes ("multi:softprob"),
// so a one-class model gives the probability 1.0.
//
// Thread safety: every call on one classifier is serialised by its own mutex,
// so one loaded model may be shared by any number of threads.
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kinemora::ml {

// A model file that cannot be read or does not describe a usable classifier,
// or a failure of the learning library; the message says which and why.
class BoostedModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Learner settings. The defaults are the tier-1 settings: 300 rounds of
// best-first trees of at most 31 leaves and depth 6, learning rate 0.08, no
// L2 penalty, 255 histogram bins, seed 0, no early stopping.
struct BoostingSettings {
  int rounds = 300;
  double learning_rate = 0.08;
  int max_depth = 6;
  int max_leaves = 31;
  int max_bins = 255;
  double l2 = 0.0;
  int threads = 4;  // at most; one per 10,000 rows is used
};

class BoostedClassifier {
 public:
  // Fits on `rows` (row-major, rows.size() == labels.size() * feature_names.size())
  // with one weight per row. The classes are the distinct labels in ascending
  // code-point order. Deterministic for the same input and settings.
  // Throws BoostedModelError on an empty or malformed input or a failure of
  // the library.
  static std::shared_ptr<BoostedClassifier> fit(const std::vector<double>& rows, const std::vector<std::string>& labels,
                                                const std::vector<double>& weights,
                                                const std::vector<std::string>& feature_names,
                                                const BoostingSettings& settings = {});

  // Reads a model file written by save (or by any XGBoost writer that sets the
  // two attributes). Throws BoostedModelError when the file is missing,
  // unreadable, not a model, lacks or garbles an attribute, or its class and
  // column counts disagree with the trees.
  static std::shared_ptr<BoostedClassifier> load(const std::filesystem::path& path);

  ~BoostedClassifier();
  BoostedClassifier(const BoostedClassifier&) = delete;
  BoostedClassifier& operator=(const BoostedClassifier&) = delete;

  // Writes the JSON model atomically (temporary file, then rename).
  void save(const std::filesystem::path& path) const;

  const std::vector<std::string>& classes() const noexcept { return classes_; }
  const std::vector<std::string>& feature_names() const noexcept { return feature_names_; }

  // One probability per class for each row (row-major in, row-major out).
  // Values are taken as 32-bit floats, as the learner stores its thresholds;
  // NaN counts as missing. Throws BoostedModelError when the row length is
  // not the column count.
  std::vector<double> predict_proba(const std::vector<double>& rows) const;

 private:
  BoostedClassifier() = default;
  void* booster_ = nullptr;  // BoosterHandle
  std::vector<std::string> classes_;
  std::vector<std::string> feature_names_;
  mutable std::mutex mutex_;
};

}  // namespace kinemora::ml
