/*
 * Converts the options record to and from JSON and answers questions about its fields by name. One
 * field table is expanded several times, each time with other meanings for its three kinds of row,
 * so the JSON form, names, types, arguments and lookups keep one order. Overloads of encode,
 * decode and type_text are picked by each member's C++ type. Reading first settles keys and types
 * in read_fields and then ranges in check_options, while writing uses read_fields alone to find
 * out which late fields would be lost. Environment switches and the input for the finalize stage
 * are also put together here.
 */
#include "kinemora/pipeline/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "kinemora/ingest/segment.hpp"
#include "kinemora/pipeline/option_checks.hpp"
#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"

namespace kinemora::pipeline {
namespace {

// Reports a wrong type only; ranges are refused later, with a message that also shows the value.
[[noreturn]] void bad_value(const std::string& key, const char* expected) {
  throw std::invalid_argument("PipelineOptions." + key + ": expected " + expected);
}

// A field of a new C++ type needs an overload in each of the three families: encode, decode and
// type_text. Passing a string literal here would pick the bool overload, because a pointer
// converts to bool before std::string is considered.
Json encode(bool v) { return v; }
Json encode(int v) { return v; }
Json encode(double v) { return v; }
Json encode(const std::string& v) { return v; }
Json encode(const std::vector<Json>& v) { return Json(v); }
Json encode(const std::vector<std::string>& v) { return Json(v); }
// A set is written as a list in sorted order, so equal sets give equal JSON.
Json encode(const std::set<std::string>& v) { return Json(std::vector<std::string>(v.begin(), v.end())); }
Json encode(const std::vector<std::vector<double>>& v) { return Json(v); }
template <typename T>
Json encode(const std::optional<T>& v) {
  // An absent value becomes JSON null, which the optional form of decode turns back into absent.
  return v ? encode(*v) : Json();
}

void decode(const std::string& key, const Json& j, bool& out) {
  if (!j.is_boolean()) bad_value(key, "true or false");
  out = j.get<bool>();
}
void decode(const std::string& key, const Json& j, int& out) {
  // A number written as 3.0 is a float in JSON terms and is refused here, while the double
  // overload below takes both 3 and 3.0.
  if (!j.is_number_integer()) bad_value(key, "a whole number");
  out = j.get<int>();
}
void decode(const std::string& key, const Json& j, double& out) {
  if (!j.is_number()) bad_value(key, "a number");
  out = j.get<double>();
}
void decode(const std::string& key, const Json& j, std::string& out) {
  if (!j.is_string()) bad_value(key, "a text");
  out = j.get<std::string>();
}
void decode(const std::string& key, const Json& j, std::vector<Json>& out) {
  if (!j.is_array()) bad_value(key, "a list");
  out = j.get<std::vector<Json>>();
}
void decode(const std::string& key, const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) bad_value(key, "a list of names");
  // The list given replaces the field's default instead of adding to it.
  out.clear();
  for (const auto& x : j) {
    if (!x.is_string()) bad_value(key, "a list of names");
    out.push_back(x.get<std::string>());
  }
}
void decode(const std::string& key, const Json& j, std::set<std::string>& out) {
  std::vector<std::string> names;
  decode(key, j, names);
  // Names given twice collapse into one entry.
  out = std::set<std::string>(names.begin(), names.end());
}
void decode(const std::string& key, const Json& j, std::vector<std::vector<double>>& out) {
  if (!j.is_array()) bad_value(key, "a list of rows");
  // Rows may have any length at this point; the 3 by 3 shape of a rotation is checked with the
  // ranges.
  out.clear();
  for (const auto& row : j) {
    if (!row.is_array()) bad_value(key, "a list of rows");
    std::vector<double> r;
    for (const auto& x : row) {
      if (!x.is_number()) bad_value(key, "rows of numbers");
      r.push_back(x.get<double>());
    }
    out.push_back(std::move(r));
  }
}
template <typename T>
void decode(const std::string& key, const Json& j, std::optional<T>& out) {
  // Null is accepted only for optional fields; a plain int or text field refuses it as a wrong
  // type.
  if (j.is_null()) {
    out.reset();
    return;
  }
  // Decoded into a local value first, so a refused value leaves the field as it was.
  T value{};
  decode(key, j, value);
  out = std::move(value);
}

// The Python spelling of a field's type in the JSON form.
std::string type_text(const bool*) { return "bool"; }
// The pointer only carries the type for overload choice; callers pass null and it is never read.
std::string type_text(const int*) { return "int"; }
std::string type_text(const double*) { return "float"; }
std::string type_text(const std::string*) { return "str"; }
std::string type_text(const std::vector<Json>*) { return "list[dict]"; }
std::string type_text(const std::vector<std::string>*) { return "list[str]"; }
std::string type_text(const std::set<std::string>*) { return "list[str]"; }
std::string type_text(const std::vector<std::vector<double>>*) { return "list[list[float]]"; }
template <typename T>
std::string type_text(const std::optional<T>*) {
  // An optional text gives "str | None".
  return type_text(static_cast<const T*>(nullptr)) + " | None";
}

// A format row's JSON key: its alias in the format table.
#define KINEMORA_ALIAS(exporter) std::string(formats::format_info(exporter).json_alias)

// A field of the field list, in the record of its stage.
#define KINEMORA_MEMBER(stage, member) options.stage.member

// Every field but the LATE ones, in field order.
Json encode_plain(const PipelineOptions& options) {
  // The row macros are defined just before each expansion and undefined right after it, so the
  // next function can give the same rows another meaning.
  Json out = Json::object();
#define KINEMORA_FIELD(stage, key, member, arg) out[key] = encode(KINEMORA_MEMBER(stage, member));
#define KINEMORA_FORMAT(exporter) out[KINEMORA_ALIAS(exporter)] = options.output.wants_format(exporter);
// Late rows expand to nothing here; to_json decides about them afterwards.
#define KINEMORA_LATE(stage, key, member, arg)
  KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return out;
}

}  // namespace

EnvironmentSwitches EnvironmentSwitches::from_environment() {
  const char* use_ml = std::getenv("KINEMORA_USE_ML");
  // An unset KINEMORA_USE_ML is recorded as "0"; any other text is kept as it stands.
  return {priors::priors_enabled(), priors::motion_priors_enabled(), use_ml ? use_ml : "0"};
}

LoadSwitches LoadSwitches::from_environment() {
  // Only the exact text "1" counts: "true", "yes" or an unset variable all read as off.
  const auto is_one = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
  };
  LoadSwitches s;
  s.learned_segmentation = is_one("KINEMORA_USE_ML");
  // The variable switches this off, so deterministic segmentation is on unless it is set to "1".
  s.deterministic_segmentation = !is_one("KINEMORA_NO_MONOSEG");
  try {
    s.mono_same_threshold = ingest::mono_same_threshold(std::getenv("KINEMORA_MONO_SAME_THRESHOLD"));
  } catch (const std::exception&) {
    // A threshold that cannot be read leaves the field absent instead of ending the load with an
    // error.
    s.mono_same_threshold.reset();
  }
  return s;
}

const std::vector<std::string>& option_field_types() {
// The type is taken from the member's declaration through decltype, so changing a member's type
// changes its entry here as well.
#define KINEMORA_FIELD(stage, key, member, arg) type_text(static_cast<const decltype(PipelineOptions{}.stage.member)*>(nullptr)),
#define KINEMORA_FORMAT(exporter) std::string("bool"),
#define KINEMORA_LATE(stage, key, member, arg) KINEMORA_FIELD(stage, key, member, "")
  // Built once on the first call and then shared, so the reference handed out stays valid for the
  // rest of the program.
  static const std::vector<std::string> types = {
      KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)};
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return types;
}

const std::vector<std::string>& option_field_names() {
#define KINEMORA_FIELD(stage, key, member, arg) key,
// Format rows carry no key of their own; it is looked up in the format table.
#define KINEMORA_FORMAT(exporter) KINEMORA_ALIAS(exporter),
#define KINEMORA_LATE(stage, key, member, arg) key,
  static const std::vector<std::string> names = {
      KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)};
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return names;
}

const std::vector<std::string>& option_field_arguments() {
#define KINEMORA_FIELD(stage, key, member, arg) arg,
// Format rows have no argument column, and the empty text keeps this list in step with the names.
#define KINEMORA_FORMAT(exporter) "",
#define KINEMORA_LATE(stage, key, member, arg) arg,
  static const std::vector<std::string> arguments = {
      KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)};
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return arguments;
}

const std::vector<std::pair<std::string, std::string>>& option_format_aliases() {
// Only format rows add an entry; the other two kinds expand to nothing.
#define KINEMORA_FIELD(stage, key, member, arg)
#define KINEMORA_FORMAT(exporter) {KINEMORA_ALIAS(exporter), exporter},
#define KINEMORA_LATE(stage, key, member, arg)
  static const std::vector<std::pair<std::string, std::string>> aliases = {
      KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)};
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return aliases;
}

// The table becomes a chain of comparisons, each returning at once, so the throw is reached only
// when no row has the name.
Json option_value(const PipelineOptions& options, const std::string& name) {
#define KINEMORA_FIELD(stage, key, member, arg) \
  if (name == key) return encode(KINEMORA_MEMBER(stage, member));
#define KINEMORA_FORMAT(exporter) \
  if (name == KINEMORA_ALIAS(exporter)) return options.output.wants_format(exporter);
#define KINEMORA_LATE(stage, key, member, arg) KINEMORA_FIELD(stage, key, member, "")
  KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  throw std::out_of_range("PipelineOptions has no field '" + name + "'");
}

FinalizeOptions PipelineOptions::finalize_options(const LoadPlan& load) const {
  // The values are matched by position, so their order has to follow what FinalizeOptions expects.
  // robot_class is the one value borrowed from the derivation record.
  return {collision, physics, output, derivation.robot_class, load};
}

LoadPlan PipelineOptions::plan_as_given() const {
  // An unset visual_simplify counts as true.
  return {collision.collision_primitive, collision.collision_fast, collision.visual_simplify.value_or(true)};
}

PipelineOptions with(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change) {
  PipelineOptions copy = options;
  // Calling an empty std::function would throw, so without a change the result is a plain copy.
  if (change) change(copy);
  return copy;
}

namespace {

// The record the JSON form names, every value of its type; ranges unchecked.
PipelineOptions read_fields(const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("PipelineOptions: expected a JSON object");
  const auto& names = option_field_names();
  // All keys are checked before any value is read, so a misspelt option is an error and not a
  // silent default.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) == names.end())
      throw std::invalid_argument("PipelineOptions: unknown field '" + it.key() + "'");
  }
  PipelineOptions options;
  // The fields first, then the aliases, so an alias decides its own name
  // whatever "formats" says.
#define KINEMORA_FIELD(stage, key, member, arg) \
  if (value.contains(key)) decode(key, value.at(key), KINEMORA_MEMBER(stage, member));
// Empty in this first pass. The second expansion below inserts or erases one exporter for each
// alias present: if "formats" lists an exporter and its alias is false, the exporter is taken out.
// An absent alias changes nothing.
#define KINEMORA_FORMAT(exporter)
#define KINEMORA_LATE(stage, key, member, arg) KINEMORA_FIELD(stage, key, member, "")
  KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
#define KINEMORA_FIELD(stage, key, member, arg)
#define KINEMORA_LATE(stage, key, member, arg)
#define KINEMORA_FORMAT(exporter)                       \
  if (value.contains(KINEMORA_ALIAS(exporter))) {       \
    bool wanted = false;                                \
    decode(KINEMORA_ALIAS(exporter), value.at(KINEMORA_ALIAS(exporter)), wanted); \
    if (wanted) {                                       \
      options.output.formats.insert(exporter);           \
    } else {                                            \
      options.output.formats.erase(exporter);           \
    }                                                   \
  }
  KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return options;
}

}  // namespace

Json to_json(const PipelineOptions& options) {
  Json out = encode_plain(options);
  // Reading the plain form back shows what a reader would get without the late fields. read_fields
  // is used instead of options_from_json so that a record with values out of range can still be
  // written.
  const PipelineOptions without_late = read_fields(out);
#define KINEMORA_FIELD(stage, key, member, arg)
#define KINEMORA_FORMAT(exporter)
// A late field is written only when it differs from that reading. Formats that the aliases rebuild
// exactly are left out; a set with an exporter that has neither an alias nor a place in the
// defaults is written.
#define KINEMORA_LATE(stage, key, member, arg)                                            \
  if (KINEMORA_MEMBER(stage, member) != without_late.stage.member) \
    out[key] = encode(KINEMORA_MEMBER(stage, member));
  KINEMORA_PIPELINE_OPTION_FIELDS(KINEMORA_FIELD, KINEMORA_FORMAT, KINEMORA_LATE)
#undef KINEMORA_FIELD
#undef KINEMORA_FORMAT
#undef KINEMORA_LATE
  return out;
}

// Every reader of options (the command line, Python, review documents, jobs)
// comes through here, so a value out of range is refused once for all of them:
// a NaN limit would compare false and switch its check off unseen.
PipelineOptions options_from_json(const Json& value) {
  PipelineOptions options = read_fields(value);
  // Runs on the finished record, so defaults are checked along with the values given.
  check_options(options);
  return options;
}

// The presence test comes first, so an absent text is never dereferenced.
bool is_unset(const std::optional<std::string>& text) noexcept { return !text || text->empty(); }

}  // namespace kinemora::pipeline
