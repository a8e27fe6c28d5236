/*
 * Trains, loads, saves and queries boosted-tree classifiers through XGBoost's C functions, which
 * are bound at run time into one table shared by the process. fit() and load() each build an
 * object that owns a booster handle plus the class and column names, and they finish setting it up
 * before handing it out. From then on save() and predict_proba() use the handle under the object's
 * mutex, because the library returns buffers that the booster owns. check() turns a failing status
 * into BoostedModelError with the library's own message.
 */
#include "kinemora/ml/boosted_classifier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <xgboost/c_api.h>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/runtime_library.hpp"

namespace kinemora::ml {
namespace {

// XGBoost, opened the first time a classifier is trained or read rather than
// when a program starts: it and its OpenMP and dmlc libraries cost every
// command several megabytes and milliseconds at start-up, and most runs (a
// conversion of a mesh assembly among them) never use it. The soname is the
// one the Debian package libxgboost0 installs; the functions are typed from
// <xgboost/c_api.h>.
constexpr const char* kXgboostSoname = "libxgboost.so.0";

// One pointer per library function used here, null until bound. decltype takes only the type of
// the declared function, so naming it creates no link-time dependency on the library. A new entry
// needs both a member here and a bind call in xgboost().
struct Xgboost {
  decltype(&::XGBGetLastError) XGBGetLastError = nullptr;
  decltype(&::XGBoosterCreate) XGBoosterCreate = nullptr;
  decltype(&::XGBoosterFree) XGBoosterFree = nullptr;
  decltype(&::XGBoosterGetAttr) XGBoosterGetAttr = nullptr;
  decltype(&::XGBoosterGetNumFeature) XGBoosterGetNumFeature = nullptr;
  decltype(&::XGBoosterLoadModel) XGBoosterLoadModel = nullptr;
  decltype(&::XGBoosterPredict) XGBoosterPredict = nullptr;
  decltype(&::XGBoosterSaveModelToBuffer) XGBoosterSaveModelToBuffer = nullptr;
  decltype(&::XGBoosterSetAttr) XGBoosterSetAttr = nullptr;
  decltype(&::XGBoosterSetParam) XGBoosterSetParam = nullptr;
  decltype(&::XGBoosterSetStrFeatureInfo) XGBoosterSetStrFeatureInfo = nullptr;
  decltype(&::XGBoosterUpdateOneIter) XGBoosterUpdateOneIter = nullptr;
  decltype(&::XGDMatrixCreateFromMat_omp) XGDMatrixCreateFromMat_omp = nullptr;
  decltype(&::XGDMatrixFree) XGDMatrixFree = nullptr;
  decltype(&::XGDMatrixSetFloatInfo) XGDMatrixSetFloatInfo = nullptr;
};

// The static is initialised once, even when several threads arrive together. It keeps the error
// text beside the table, so after a failed opening later calls throw the same message without
// trying again.
const Xgboost& xgboost() {
  static const auto opened = open_runtime_library<Xgboost>(kXgboostSoname, [](RuntimeLibrary& lib, Xgboost& x) {
    lib.bind("XGBGetLastError", x.XGBGetLastError);
    lib.bind("XGBoosterCreate", x.XGBoosterCreate);
    lib.bind("XGBoosterFree", x.XGBoosterFree);
    lib.bind("XGBoosterGetAttr", x.XGBoosterGetAttr);
    lib.bind("XGBoosterGetNumFeature", x.XGBoosterGetNumFeature);
    lib.bind("XGBoosterLoadModel", x.XGBoosterLoadModel);
    lib.bind("XGBoosterPredict", x.XGBoosterPredict);
    lib.bind("XGBoosterSaveModelToBuffer", x.XGBoosterSaveModelToBuffer);
    lib.bind("XGBoosterSetAttr", x.XGBoosterSetAttr);
    lib.bind("XGBoosterSetParam", x.XGBoosterSetParam);
    lib.bind("XGBoosterSetStrFeatureInfo", x.XGBoosterSetStrFeatureInfo);
    lib.bind("XGBoosterUpdateOneIter", x.XGBoosterUpdateOneIter);
    lib.bind("XGDMatrixCreateFromMat_omp", x.XGDMatrixCreateFromMat_omp);
    lib.bind("XGDMatrixFree", x.XGDMatrixFree);
    lib.bind("XGDMatrixSetFloatInfo", x.XGDMatrixSetFloatInfo);
  });
  if (!opened.second.empty())
    throw BoostedModelError("the boosted classifiers need XGBoost: " + opened.second +
                            "; install the Debian package libxgboost0");
  return opened.first;
}

// The library's last error as one line: its first line, without the time
// and source-location prefix ("[12:00:00] src/x.cc:40: ") and stack trace.
std::string library_message() {
  // For "[12:00:00] src/x.cc:40: Check failed" the bracket closes at index 9 and the search for ":
  // " starts at 11. It passes the colon in "cc:40", which has no space after it, and stops after
  // the 40, leaving "Check failed". Text without this prefix is returned whole, up to its first
  // newline.
  std::string text = xgboost().XGBGetLastError();
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("] ");
    const auto colon = close == std::string::npos ? close : text.find(": ", close + 2);
    if (colon != std::string::npos) text = text.substr(colon + 2);
  }
  return text;
}

// Call it directly on the status, with no other library call between: the message is the library's
// last error for this thread, and a later failure would replace it.
void check(int status, const std::string& what) {
  if (status != 0) throw BoostedModelError(what + ": " + library_message());
}

// A DMatrix that frees itself.
class Matrix {
 public:
  // `threads` bounds XGBoost's OpenMP team for the copy: left to its default
  // it takes every core, and parallel callers then oversubscribe the machine.
  Matrix(const std::vector<double>& rows, std::size_t n_cols, int threads) {
    // The guard avoids a division by zero. Otherwise the division is exact only if the caller has
    // checked the lengths, as fit() and predict_proba() do before they build a Matrix.
    const std::size_t n_rows = n_cols == 0 ? 0 : rows.size() / n_cols;
    // XGBoost reads 32-bit floats, so the doubles are narrowed into a temporary. It may end with
    // the constructor because the library copies the values, and a NaN among them is marked as a
    // missing entry by the argument below.
    std::vector<float> data(rows.begin(), rows.end());
    check(xgboost().XGDMatrixCreateFromMat_omp(data.data(), n_rows, n_cols, std::numeric_limits<float>::quiet_NaN(),
                                               &handle_, threads),
          "cannot build the feature matrix");
  }
  ~Matrix() { xgboost().XGDMatrixFree(handle_); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  DMatrixHandle get() const { return handle_; }

 private:
  DMatrixHandle handle_ = nullptr;
};

// Goes through the JSON writer rather than std::to_string, whose fixed six decimals would turn a
// setting of 1e-7 into 0.000000.
std::string number_text(double x) { return dump_json(Json(x), JsonStyle::Compact); }

// Reads a JSON list of texts stored on the booster. A missing attribute is not a failed call: the
// status is still 0 and only `success` tells, so both are tested. The text belongs to the booster
// and is parsed at once, before another call can replace it.
std::vector<std::string> string_list_attribute(BoosterHandle booster, const char* key) {
  const char* out = nullptr;
  int success = 0;
  check(xgboost().XGBoosterGetAttr(booster, key, &out, &success),
        std::string("cannot read the attribute '") + key + "'");
  if (!success) throw BoostedModelError(std::string("the model has no '") + key + "' attribute");
  Json value;
  try {
    value = parse_json(out);
  } catch (const JsonParseError&) {
    throw BoostedModelError(std::string("the '") + key + "' attribute is not JSON");
  }
  std::vector<std::string> list;
  // An empty list is refused here, so load() never ends up with zero columns, by which
  // predict_proba() would divide.
  if (!value.is_array() || value.empty()) {
    throw BoostedModelError(std::string("the '") + key + "' attribute is not a non-empty list");
  }
  for (const Json& item : value) {
    if (!item.is_string()) throw BoostedModelError(std::string("the '") + key + "' attribute holds a non-text entry");
    list.push_back(item.get<std::string>());
  }
  return list;
}

// Starting from Json::array() makes an empty input an empty list rather than a null value.
Json text_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

BoostedClassifier::~BoostedClassifier() {
  // The null test covers a model abandoned before its booster was created. It also keeps the
  // destructor from calling xgboost(), which can throw, unless the library has already been
  // opened.
  if (booster_ != nullptr) xgboost().XGBoosterFree(static_cast<BoosterHandle>(booster_));
}

std::shared_ptr<BoostedClassifier> BoostedClassifier::fit(const std::vector<double>& rows,
                                                          const std::vector<std::string>& labels,
                                                          const std::vector<double>& weights,
                                                          const std::vector<std::string>& feature_names,
                                                          const BoostingSettings& settings) {
  const std::size_t n_cols = feature_names.size();
  if (labels.empty() || n_cols == 0) throw BoostedModelError("nothing to fit: no rows or no columns");
  if (rows.size() != labels.size() * n_cols || weights.size() != labels.size()) {
    throw BoostedModelError("the feature rows, labels and weights do not have matching lengths");
  }
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<BoostedClassifier> model(new BoostedClassifier());
  model->feature_names_ = feature_names;
  // The set drops duplicates and sorts, so the class order does not depend on the row order.
  // Labels "b", "a", "b" give the classes "a", "b" with codes 0 and 1, and y becomes 1, 0, 1.
  // Probability column i then belongs to classes_[i].
  const std::set<std::string> distinct(labels.begin(), labels.end());  // byte order is code-point order
  model->classes_.assign(distinct.begin(), distinct.end());
  std::map<std::string, float> code;
  for (std::size_t i = 0; i < model->classes_.size(); ++i) code[model->classes_[i]] = static_cast<float>(i);

  // Threads pay off only on large sets: on a few thousand rows every
  // boosting round is a handful of parallel regions whose barriers cost more
  // than the work, and on a loaded machine spinning workers stall each other
  // for minutes. One thread per 10,000 rows, up to the setting.
  const int threads = std::clamp(static_cast<int>(labels.size() / 10000), 1, std::max(1, settings.threads));
  Matrix train(rows, n_cols, threads);
  std::vector<float> y, w;
  for (const auto& label : labels) y.push_back(code.at(label));
  for (double x : weights) w.push_back(static_cast<float>(x));
  check(xgboost().XGDMatrixSetFloatInfo(train.get(), "label", y.data(), y.size()), "cannot set the labels");
  check(xgboost().XGDMatrixSetFloatInfo(train.get(), "weight", w.data(), w.size()), "cannot set the weights");

  DMatrixHandle sets[1] = {train.get()};
  BoosterHandle booster = nullptr;
  check(xgboost().XGBoosterCreate(sets, 1, &booster), "cannot create the learner");
  // Ownership passes to the model before any further check, so a later throw still frees the
  // booster through the destructor.
  model->booster_ = booster;
  // XGBoost takes each parameter as text. With "lossguide" the leaf that gains most is split next,
  // so max_leaves and max_depth both limit a tree. num_class must match the codes in y, which run
  // from 0 to num_class - 1.
  const std::vector<std::pair<std::string, std::string>> params = {
      {"verbosity", "0"},
      {"objective", "multi:softprob"},
      {"num_class", std::to_string(model->classes_.size())},
      {"tree_method", "hist"},
      {"grow_policy", "lossguide"},
      {"max_depth", std::to_string(settings.max_depth)},
      {"max_leaves", std::to_string(settings.max_leaves)},
      {"max_bin", std::to_string(settings.max_bins)},
      {"eta", number_text(settings.learning_rate)},
      {"lambda", number_text(settings.l2)},
      {"min_child_weight", "0.001"},
      {"seed", "0"},
      {"nthread", std::to_string(threads)},
  };
  for (const auto& [key, value] : params) {
    check(xgboost().XGBoosterSetParam(booster, key.c_str(), value.c_str()), "cannot set '" + key + "'");
  }
  // These pointers borrow from feature_names, which outlives the call.
  std::vector<const char*> names;
  for (const auto& n : feature_names) names.push_back(n.c_str());
  check(xgboost().XGBoosterSetStrFeatureInfo(booster, "feature_name", names.data(), names.size()),
        "cannot set the feature names");
  // Both attributes are what load() reads back, under the same two keys. Without them a saved
  // model could not be loaded here.
  check(
      xgboost().XGBoosterSetAttr(booster, "features", dump_json(text_array(feature_names), JsonStyle::Compact).c_str()),
      "cannot set the features attribute");
  check(xgboost().XGBoosterSetAttr(booster, "classes",
                                   dump_json(text_array(model->classes_), JsonStyle::Compact).c_str()),
        "cannot set the classes attribute");
  // A single class has nothing to learn: one round leaves the constant
  // softmax of one class (probability 1.0).
  const int rounds = model->classes_.size() == 1 ? 1 : settings.rounds;
  for (int i = 0; i < rounds; ++i) check(xgboost().XGBoosterUpdateOneIter(booster, i, train.get()), "training failed");
  // Training is over; predictions run on one thread, so parallel callers do not each start an
  // OpenMP team.
  check(xgboost().XGBoosterSetParam(booster, "nthread", "1"), "cannot set 'nthread'");
  return model;
}

std::shared_ptr<BoostedClassifier> BoostedClassifier::load(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a path that cannot be examined as a missing file instead of
  // throwing a filesystem_error.
  if (!std::filesystem::is_regular_file(path, ec)) throw BoostedModelError("no model file at " + path.string());
  std::shared_ptr<BoostedClassifier> model(new BoostedClassifier());
  BoosterHandle booster = nullptr;
  check(xgboost().XGBoosterCreate(nullptr, 0, &booster), "cannot create the learner");
  model->booster_ = booster;
  // Set before the model is read, so that the reading itself is quiet too.
  check(xgboost().XGBoosterSetParam(booster, "verbosity", "0"), "cannot set 'verbosity'");
  check(xgboost().XGBoosterLoadModel(booster, path.string().c_str()), "cannot read " + path.string());
  check(xgboost().XGBoosterSetParam(booster, "nthread", "1"), "cannot set 'nthread'");
  // The names must be in place before the probe below, since predict_proba() takes its column
  // count from feature_names_.
  model->classes_ = string_list_attribute(booster, "classes");
  model->feature_names_ = string_list_attribute(booster, "features");
  bst_ulong n_features = 0;
  check(xgboost().XGBoosterGetNumFeature(booster, &n_features), "cannot read the column count");
  if (n_features != model->feature_names_.size()) {
    throw BoostedModelError(path.string() + ": the trees read " + std::to_string(n_features) +
                            " columns but the model names " + std::to_string(model->feature_names_.size()));
  }
  // The probability columns must be the classes the model names.
  const std::vector<double> probe = model->predict_proba(std::vector<double>(model->feature_names_.size(), 0.0));
  if (probe.size() != model->classes_.size()) {
    throw BoostedModelError(path.string() + ": the trees give " + std::to_string(probe.size()) +
                            " probabilities but the model names " + std::to_string(model->classes_.size()) +
                            " classes");
  }
  return model;
}

void BoostedClassifier::save(const std::filesystem::path& path) const {
  // Held until the file is written, because `data` points into a buffer the booster owns and may
  // reuse at its next call.
  std::lock_guard<std::mutex> lock(mutex_);
  bst_ulong length = 0;
  const char* data = nullptr;
  check(xgboost().XGBoosterSaveModelToBuffer(static_cast<BoosterHandle>(booster_), R"({"format": "json"})", &length,
                                             &data),
        "cannot write the model");
  write_text_atomic(path, std::string_view(data, length));
}

std::vector<double> BoostedClassifier::predict_proba(const std::vector<double>& rows) const {
  const std::size_t n_cols = feature_names_.size();
  // Several rows may come in one vector: with 4 columns, 8 values are two rows and 10 are refused.
  if (rows.empty() || rows.size() % n_cols != 0) {
    throw BoostedModelError("a feature row holds " + std::to_string(rows.size()) + " values; the model reads " +
                            std::to_string(n_cols) + " columns");
  }
  // Built before the lock is taken, so concurrent callers convert their rows in parallel and wait
  // only for the prediction.
  Matrix matrix(rows, n_cols, 1);
  std::lock_guard<std::mutex> lock(mutex_);
  bst_ulong length = 0;
  const float* out = nullptr;
  // The three zeros ask for transformed outputs (probabilities, not margins), the use of all
  // trees, and inference rather than training.
  check(xgboost().XGBoosterPredict(static_cast<BoosterHandle>(booster_), matrix.get(), 0, 0, 0, &length, &out),
        "prediction failed");
  // `out` is the booster's own buffer, so it is copied before the lock is released. Two rows and
  // three classes give six values.
  return std::vector<double>(out, out + length);
}

}  // namespace kinemora::ml
