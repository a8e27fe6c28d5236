#include "kinemora/review/schema.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/json_pieces.hpp"
#include "kinemora/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinemora::review {
namespace {

constexpr std::string_view kHumanPrefix = "human:";
constexpr std::string_view kHumanReview = "human:review";
// The limits_source of the motion priors mined from the corpus.
constexpr std::string_view kCorpusLimitPrefix = "corpus:";
// How far from 1 the norm of a unit vector's three components may lie after
// rounding: a few units in the last place.
constexpr double kUnitAxisRounding = 8 * std::numeric_limits<double>::epsilon();


// Shortest decimal text that reads back to the same double, always with a
// decimal point or an exponent (2.0, 0.5, 1e-05).
std::string real_text(double value) { return Json(value).dump(); }


Json list_json(const std::vector<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(v);
  return out;
}

Json optional_list_json(const std::optional<std::vector<double>>& values) {
  return values ? list_json(*values) : Json(nullptr);
}

Json optional_text_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A row member in the row's JSON form: absent values null.
Json row_value(const std::string& v) { return v; }
Json row_value(bool v) { return v; }
Json row_value(double v) { return v; }
Json row_value(const std::vector<double>& v) { return list_json(v); }
Json row_value(const std::vector<std::string>& v) { return v; }
Json row_value(const Json& v) { return v; }
template <class T>
Json row_value(const std::optional<T>& v) {
  return v ? row_value(*v) : Json(nullptr);
}

bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Reads the typed members of one row map, reporting against its label.
class RowReader {
 public:
  RowReader(const Json& d, std::string label) : d_(d), label_(std::move(label)) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw InvalidReviewError(label_ + ": " + what);
  }

  const Json& required(const char* key) const {
    if (!d_.contains(key)) fail(std::string("missing field '") + key + "'");
    return d_.at(key);
  }

  double real(const Json& v, const std::string& field) const {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      if (const auto value = joints::parse_decimal(v.get_ref<const std::string&>())) return *value;
    }
    fail(field + " must be a number, not " + dump_json(v, JsonStyle::Compact));
  }

  std::vector<double> reals(const Json& v, const std::string& field) const {
    if (!v.is_array()) fail(field + " must be a list of numbers");
    std::vector<double> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.push_back(real(v[i], field + "[" + std::to_string(i) + "]"));
    }
    return out;
  }

  std::optional<std::vector<double>> optional_reals(const Json& v, const std::string& field) const {
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) fail(field + " must be a list of numbers or null");
    return reals(v, field);
  }

  std::string text(const Json& v, const std::string& field) const {
    if (!v.is_string()) fail(field + " must be text");
    return v.get<std::string>();
  }

  std::optional<std::string> optional_text(const char* key) const {
    if (!d_.contains(key) || d_.at(key).is_null()) return std::nullopt;
    return text(d_.at(key), key);
  }

  std::vector<std::string> texts(const Json& v, const std::string& field) const {
    if (!v.is_array() ||
        !std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); })) {
      fail(field + " must be a list of text");
    }
    return v.get<std::vector<std::string>>();
  }

  std::optional<std::vector<std::string>> optional_texts(const char* key) const {
    if (!d_.contains(key) || d_.at(key).is_null()) return std::nullopt;
    return texts(d_.at(key), key);
  }

 private:
  const Json& d_;
  std::string label_;
};

std::string name_text(const Json& d, const char* key) {
  if (d.contains(key) && d.at(key).is_string()) return d.at(key).get<std::string>();
  return "?";
}

// The version as an integer: a JSON integer, a real without a fraction, or a
// text holding an integer; none for anything else.
std::optional<std::int64_t> integral_version(const Json& v) {
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const std::string text = strip_ascii_whitespace(v.get_ref<const std::string&>());
    const std::size_t sign = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (text.size() > sign &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(sign), text.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      errno = 0;
      const long long value = std::strtoll(text.c_str(), nullptr, 10);
      if (errno != ERANGE) return value;
    }
  }
  return std::nullopt;
}

// Versions run from 1 to the one this build writes; a later one comes from a
// newer kinemora whose fields this build could misread.
std::int64_t schema_version_from(const Json& v) {
  const auto version = integral_version(v);
  if (!version)
    throw InvalidReviewError("schema_version must be an integer, not " + dump_json(v, JsonStyle::Compact));
  if (*version < 1)
    throw InvalidReviewError("schema_version must be 1 or more, not " + std::to_string(*version));
  if (*version > kSchemaVersion)
    throw InvalidReviewError("schema_version " + std::to_string(*version) +
                             " was written by a newer kinemora (this one reads versions up to " +
                             std::to_string(kSchemaVersion) + "); upgrade kinemora to apply this document");
  return *version;
}

}  // namespace

std::string sorted_kinds_text() {
  std::vector<std::string> kinds;
  for (JointKind k : kAllJointKinds) kinds.emplace_back(to_string(k));
  std::sort(kinds.begin(), kinds.end());
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += ", ";
    out += "'" + kinds[i] + "'";
  }
  return out + "]";
}

Json flag_legend() {
  Json out = Json::object();
  out[std::string(kFlagPlaceholderLimits)] =
      "limits are a placeholder, not recoverable from geometry - set the real travel";
  out[std::string(kFlagIntentUnknown)] =
      "set 'actuated' to true (motorized) or false (free/passive)";
  out[std::string(kFlagLowConfidence)] = "the inferred type/axis is uncertain - verify or correct";
  out[std::string(kFlagReviewType)] = "geometry defaulted to 'fixed' but a real joint may be here";
  return out;
}

bool is_valid_kind(std::string_view kind) noexcept {
  return std::any_of(kAllJointKinds.begin(), kAllJointKinds.end(),
                     [&](JointKind k) { return to_string(k) == kind; });
}

bool is_articulated(std::string_view kind) noexcept {
  return std::any_of(kAllJointKinds.begin(), kAllJointKinds.end(),
                     [&](JointKind k) { return to_string(k) == kind && is_single_axis(k); });
}

bool fields_equal(const Json& a, const Json& b) {
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!fields_equal(a[i], b[i])) return false;
    }
    return true;
  }
  // nlohmann keeps booleans apart from numbers, so a boolean never takes
  // the tolerance.
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !fields_equal(it.value(), b.at(it.key()))) return false;
    return true;
  }
  if (a.is_number() && b.is_number()) {
    return std::abs(a.get<double>() - b.get<double>()) <= kEditTolerance;
  }
  return a == b;
}

Json mimic_json(const std::optional<std::pair<std::string, double>>& mimic) {
  if (!mimic) return Json(nullptr);
  Json out = Json::object();
  out["leader"] = mimic->first;
  out["multiplier"] = mimic->second;
  return out;
}

// ---------------------------------------------------------------- rows

namespace {

// An axis written in the frame of rotation `from` read in the frame of
// rotation `to` (both in world directions): To^T From a.
std::vector<double> axis_read_in(const std::vector<double>& axis, const Triple& from, const Triple& to) {
  const geometry::Vec3 a = geometry::rpy_to_matrix(to).transpose() * geometry::rpy_to_matrix(from) *
                           geometry::Vec3(axis[0], axis[1], axis[2]);
  return {a[0], a[1], a[2]};
}

}  // namespace


JointReview JointReview::from_prediction(const JointPrediction& j, std::vector<std::string> flags) {
  const auto triple = [](const Triple& t) { return std::vector<double>(t.begin(), t.end()); };
  JointReview row;
  row.parent = j.parent;
  row.child = j.child;
  row.kind = std::string(to_string(j.kind));
  if (j.axis) row.axis = triple(*j.axis);
  row.origin_xyz = triple(j.origin_xyz);
  row.origin_rpy = triple(j.origin_rpy);
  if (j.limits) row.limits = std::vector<double>{j.limits->first, j.limits->second};
  row.actuated = j.actuated;
  row.confidence = round_half_even(j.confidence, 4);
  row.source = j.source;
  row.flags = std::move(flags);
  if (j.kind == JointKind::FIXED) row.notes = j.evidence;
  row.limits_source = j.limits_source;
  row.mimic = j.mimic;
  row.screw_lead = j.screw_lead;

  Json snapshot = Json::object();
  snapshot["kind"] = row.kind;
  snapshot["axis"] = optional_list_json(row.axis);
  snapshot["origin_xyz"] = list_json(row.origin_xyz);
  snapshot["origin_rpy"] = list_json(row.origin_rpy);
  snapshot["limits"] = optional_list_json(row.limits);
  snapshot["actuated"] = j.actuated ? Json(*j.actuated) : Json(nullptr);
  snapshot["parent"] = j.parent;
  snapshot["source"] = j.source;
  snapshot["mimic"] = mimic_json(row.mimic);
  // A frame turned apart from what its child carries (re-oriented in an
  // earlier review, or turned with the whole robot) keeps its child where it
  // is: the snapshot holds the carried turn, as a frame a person turns is
  // read (to_prediction), and the axis as written in that frame, so the row
  // reads as inferred and comes back with the same child_turn.
  const Json carried = j.child_turn ? list_json(triple(*j.child_turn)) : Json(nullptr);
  if (j.child_turn && !is_chain_kind(j.kind) && !fields_equal(carried, snapshot["origin_rpy"])) {
    snapshot["origin_rpy"] = carried;
    if (row.axis) snapshot["axis"] = list_json(axis_read_in(*row.axis, j.origin_rpy, *j.child_turn));
  }
  // A fixed child whose frame a person placed at its origin (an earlier
  // review) keeps it there: written again, that origin is no edit, so the
  // snapshot says it was placed. The key only on such a row, so a document
  // without one reads and writes as before, and a reader that knows no such
  // key still finds every other one as it was.
  if (j.origin_placed && j.kind == JointKind::FIXED) snapshot[std::string(kSnapshotOriginPlaced)] = true;
  row.inferred = std::move(snapshot);
  return row;
}

JointReview JointReview::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidReviewError("a joint row must be an object");
  const RowReader r(d, "joint " + name_text(d, "parent") + "->" + name_text(d, "child"));
  JointReview row;
  row.parent = r.text(r.required("parent"), "parent");
  row.child = r.text(r.required("child"), "child");
  const Json& kind = r.required("kind");
  if (!kind.is_string()) {
    r.fail("invalid kind " + dump_json(kind, JsonStyle::Compact) + " (expected one of " +
           sorted_kinds_text() + ")");
  }
  row.kind = kind.get<std::string>();
  row.axis = r.optional_reals(r.required("axis"), "axis");
  row.origin_xyz = r.reals(r.required("origin_xyz"), "origin_xyz");
  row.origin_rpy = r.reals(r.required("origin_rpy"), "origin_rpy");
  row.limits = r.optional_reals(r.required("limits"), "limits");
  const Json& actuated = r.required("actuated");
  if (!actuated.is_null() && !actuated.is_boolean()) {
    r.fail("actuated must be true, false or null");
  }
  if (actuated.is_boolean()) row.actuated = actuated.get<bool>();
  row.confidence = r.real(r.required("confidence"), "confidence");
  row.source = r.text(r.required("source"), "source");
  if (d.contains("flags")) row.flags = r.texts(d.at("flags"), "flags");
  if (d.contains("notes")) row.notes = r.text(d.at("notes"), "notes");
  row.limits_source = r.optional_text("limits_source");
  row.parent_sig = r.optional_text("parent_sig");
  row.child_sig = r.optional_text("child_sig");
  row.parent_parts = r.optional_texts("parent_parts");
  row.child_parts = r.optional_texts("child_parts");
  if (d.contains("mimic") && !d.at("mimic").is_null()) {
    const Json& m = d.at("mimic");
    if (!m.is_object() || !m.contains("leader") || !m.contains("multiplier"))
      r.fail("mimic must be an object with 'leader' and 'multiplier', or null");
    row.mimic = std::pair{r.text(m.at("leader"), "mimic.leader"), r.real(m.at("multiplier"), "mimic.multiplier")};
  }
  if (d.contains("screw_lead") && !d.at("screw_lead").is_null())
    row.screw_lead = r.real(d.at("screw_lead"), "screw_lead");
  if (d.contains("_inferred") && !d.at("_inferred").is_null()) {
    if (!d.at("_inferred").is_object()) r.fail("_inferred must be an object or null");
    row.inferred = d.at("_inferred");
  }
  return row;
}

Json JointReview::to_dict() const {
  Json out = Json::object();
#define KINEMORA_ROW_KEY(key, member) out[key] = row_value(member);
  KINEMORA_JOINT_REVIEW_FIELDS(KINEMORA_ROW_KEY)
#undef KINEMORA_ROW_KEY
  if (mimic || screw_lead) {
    // Before the snapshot, which stays the row's last member.
    Json inferred_value = std::move(out.at("_inferred"));
    out.erase("_inferred");
    if (mimic) out["mimic"] = mimic_json(mimic);
    if (screw_lead) out["screw_lead"] = *screw_lead;
    out["_inferred"] = std::move(inferred_value);
  }
  return out;
}

std::string JointReview::label() const { return "joint " + parent + "->" + child; }

std::string JointReview::normalized_kind() const {
  return kinemora::ascii_lower(strip_ascii_whitespace(kind));
}

bool JointReview::was_edited() const {
  if (!inferred || !inferred->is_object()) return true;
  const Json& snap = *inferred;
  if (snap.contains("parent") && snap.at("parent") != Json(parent)) return true;
  const auto snapshot_of = [&](const char* key) {
    return snap.contains(key) ? snap.at(key) : Json(nullptr);
  };
  const Json current[] = {
      Json(normalized_kind()),
      optional_list_json(axis_as_inferred()),
      optional_list_json(limits),
      actuated ? Json(*actuated) : Json(nullptr),
  };
  const char* keys[] = {"kind", "axis", "limits", "actuated"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!fields_equal(current[i], snapshot_of(keys[i]))) return true;
  }
  return mimic_edited();
}

bool JointReview::mimic_edited() const {
  if (!inferred || !inferred->is_object()) return true;
  // A snapshot from before it recorded the mimic cannot tell one added.
  return inferred->contains("mimic") && !fields_equal(mimic_json(mimic), inferred->at("mimic"));
}

bool JointReview::origin_edited() const {
  if (!inferred || !inferred->is_object() || !inferred->contains("origin_xyz")) return true;
  return !fields_equal(list_json(origin_xyz), inferred->at("origin_xyz"));
}

bool JointReview::limits_edited() const {
  if (!inferred || !inferred->is_object()) return true;
  const Json snapshot = inferred->contains("limits") ? inferred->at("limits") : Json(nullptr);
  return !fields_equal(optional_list_json(limits), snapshot);
}

bool JointReview::axis_edited() const {
  if (!inferred || !inferred->is_object()) return true;
  const Json snapshot = inferred->contains("axis") ? inferred->at("axis") : Json(nullptr);
  return !fields_equal(optional_list_json(axis), snapshot);
}

namespace {

// The snapshot's rotation, when it holds three numbers.
std::optional<Triple> snapshot_rpy(const std::optional<Json>& inferred) {
  if (!inferred || !inferred->is_object() || !inferred->contains("origin_rpy")) return std::nullopt;
  const Json& v = inferred->at("origin_rpy");
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Triple out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!v[i].is_number()) return std::nullopt;
    out[i] = v[i].get<double>();
  }
  return out;
}

}  // namespace

std::optional<Triple> JointReview::inferred_rpy() const { return snapshot_rpy(inferred); }

bool JointReview::origin_was_placed() const {
  if (!inferred || !inferred->is_object()) return false;
  const auto it = inferred->find(std::string(kSnapshotOriginPlaced));
  return it != inferred->end() && it->is_boolean() && it->get<bool>();
}

bool JointReview::rpy_edited() const {
  if (!inferred_rpy()) return false;
  return !fields_equal(list_json(origin_rpy), inferred->at("origin_rpy"));
}

std::optional<std::vector<double>> JointReview::axis_as_inferred() const {
  if (!axis || axis->size() != 3 || origin_rpy.size() != 3 || !rpy_edited() || !axis_edited()) return axis;
  return axis_read_in(*axis, Triple{origin_rpy[0], origin_rpy[1], origin_rpy[2]}, *inferred_rpy());
}

std::optional<std::vector<double>> JointReview::axis_in_frame() const {
  if (!axis || axis_edited()) return axis;
  return inferred_axis_in_frame(*axis);
}

std::vector<double> JointReview::inferred_axis_in_frame(const std::vector<double>& a) const {
  if (a.size() != 3 || origin_rpy.size() != 3 || !rpy_edited()) return a;
  return axis_read_in(a, *inferred_rpy(), Triple{origin_rpy[0], origin_rpy[1], origin_rpy[2]});
}

namespace {

// The unit of a kind's travel: 'a' for an angle, 'l' for a length, 0 for none.
char travel_unit(std::string_view kind) {
  if (kind == "revolute" || kind == "continuous") return 'a';
  if (kind == "prismatic") return 'l';
  return 0;
}

}  // namespace

bool JointReview::changed_unit() const {
  if (!inferred || !inferred->is_object() || !inferred->contains("kind") || !inferred->at("kind").is_string())
    return false;
  const char was = travel_unit(inferred->at("kind").get<std::string>());
  const char now = travel_unit(normalized_kind());
  return was && now && was != now;
}

bool JointReview::kind_edited() const {
  if (!inferred || !inferred->is_object() || !inferred->contains("kind")) return true;
  return !fields_equal(Json(normalized_kind()), inferred->at("kind"));
}

std::string JointReview::edited_source() const {
  if (!was_edited() || source.starts_with(kHumanPrefix)) return source;
  return std::string(kHumanReview);
}

void JointReview::check() const {
  const auto fail = [&](const std::string& what) {
    throw InvalidReviewError(label() + ": " + what);
  };
  const std::string k = normalized_kind();
  if (!is_valid_kind(k)) {
    fail("invalid kind '" + kind + "' (expected one of " + sorted_kinds_text() + ")");
  }
  if (!axis && is_articulated(k)) fail("kind '" + k + "' requires an axis");
  if (axis) {
    if (axis->size() != 3) fail("axis must be [x, y, z]");
    if (!all_finite(*axis)) fail("axis must hold finite numbers");
    // A fixed or spherical joint has no use for its axis; every other kind
    // turns or slides along it.
    const double norm = std::hypot((*axis)[0], (*axis)[1], (*axis)[2]);
    if (!std::isfinite(norm) || norm > kMaxReviewMagnitude) fail("axis must have a length of at most 1e6");
    if (norm < 1e-12 && k != "fixed" && k != "spherical") fail("axis must not have zero length");
  }
  if (limits) {
    if (limits->size() != 2) fail("limits must be [lower, upper]");
    if (!all_finite(*limits)) fail("limits must hold finite numbers");
    const double lower = (*limits)[0], upper = (*limits)[1];
    if (std::abs(lower) > kMaxReviewMagnitude || std::abs(upper) > kMaxReviewMagnitude)
      fail("limits must lie within [-1e6, 1e6]");
    if (lower > upper) {
      fail("limit lower (" + real_text(lower) + ") > upper (" + real_text(upper) + ")");
    }
  }
  if (mimic && (!std::isfinite(mimic->second) || std::abs(mimic->second) > kMaxReviewMagnitude))
    fail("mimic multiplier must be a finite number within [-1e6, 1e6]");
  if (screw_lead && (!std::isfinite(*screw_lead) || std::abs(*screw_lead) > kMaxReviewMagnitude))
    fail("screw_lead must be a finite number within [-1e6, 1e6]");
  for (const auto& [name, values] :
       {std::pair{"origin_xyz", &origin_xyz}, std::pair{"origin_rpy", &origin_rpy}}) {
    if (values->size() != 3) fail(std::string(name) + " must be [x, y, z]");
    if (!all_finite(*values)) fail(std::string(name) + " must hold finite numbers");
    for (double v : *values)
      if (std::abs(v) > kMaxReviewMagnitude) fail(std::string(name) + " must lie within [-1e6, 1e6]");
  }
}

JointPrediction JointReview::to_prediction() const {
  check();
  const auto triple = [](const std::vector<double>& v) { return Triple{v[0], v[1], v[2]}; };
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = joint_kind_from_string(normalized_kind());
  if (const auto frame_axis = axis_in_frame()) {
    const std::vector<double>& a = *frame_axis;
    // Written to the robot description as a unit vector, whatever length the
    // person typed. An axis already of unit length to rounding (as every
    // inferred one is) stays as written: dividing by its norm again would move
    // its last digits, and an unedited document would no longer give back the
    // description it came from.
    const double norm = std::hypot(a[0], a[1], a[2]);
    const bool unit = std::abs(norm - 1.0) <= kUnitAxisRounding;
    j.axis = norm >= 1e-12 && !unit ? Triple{a[0] / norm, a[1] / norm, a[2] / norm} : triple(a);
  }
  j.origin_xyz = triple(origin_xyz);
  j.origin_rpy = triple(origin_rpy);
  // Turning a joint frame in review re-reads the motion in other directions;
  // it does not move the part: left to carry the turn, the child and every
  // link below it would be written turned away from where the CAD put them.
  if (rpy_edited()) j.child_turn = inferred_rpy();
  // A fixed joint's child shares its parent's frame, so its origin would
  // never reach the model; an origin the person moved places the child's
  // frame there, as origin_rpy turns it.
  if (j.kind == JointKind::FIXED) j.origin_placed = origin_edited() || origin_was_placed();
  if (limits) j.limits = std::pair{(*limits)[0], (*limits)[1]};
  // A follower moves with its leader: a row the person coupled keeps the
  // "actuated" it had as a driven joint, but nothing may drive it now.
  j.actuated = mimic && actuated.value_or(false) ? std::optional<bool>(false) : actuated;
  const bool edited = was_edited();
  j.confidence = edited ? 1.0 : confidence;
  j.source = edited_source();
  j.limits_source = limits_source;
  // An edit elsewhere in the row makes the person the joint's source, not
  // the author of limits they left alone: those keep naming the producer
  // that set them, so a placeholder range stays one (flagged, and swept for
  // the real stops) instead of passing for travel a person set.
  if (edited && j.limits && !j.limits_source && j.source != source && !limits_edited()) j.limits_source = source;
  // Limits typed over a corpus prior are the person's travel, not the prior
  // any more: left naming the prior, the self-collision screen would clamp or
  // replace them as it does a placeholder.
  if (limits_source && limits_source->starts_with(kCorpusLimitPrefix) && limits_edited()) j.limits_source.reset();
  j.mimic = mimic;
  j.screw_lead = screw_lead;
  // A joint the person made fixed has no travel, no drive and follows
  // nothing: the axis, limits, intent and coupling it had while it moved
  // would reach the simspec file and the result as if it still moved.
  // A joint inferred so keeps what it was written with.
  if (j.kind == JointKind::FIXED && kind_edited()) {
    j.axis.reset();
    j.limits.reset();
    j.limits_source.reset();
    j.actuated.reset();
    j.mimic.reset();
  }
  // Nor has a joint the person made continuous any stops: limits left from
  // the hinge it was would bound it in the simspec file and in MoveIt. A
  // hinge made a slide, or a slide made a hinge, would read the limits it
  // was inferred with in the other unit (1.6 rad as 1.6 m of travel): unless
  // the person typed new ones, it has none, and the travel is found afresh
  // as for any joint without limits.
  if ((j.kind == JointKind::CONTINUOUS && kind_edited()) || (changed_unit() && !limits_edited())) {
    j.limits.reset();
    j.limits_source.reset();
  }
  return j;
}

// ---------------------------------------------------------------- loops

namespace {

// One loop in the map form of a joint. The parent, child, kind and
// origin_xyz are required; the other members take a joint's defaults, and
// is_loop is true unless written otherwise.
JointPrediction loop_from_dict(const Json& d, std::size_t index) {
  if (!d.is_object()) throw InvalidReviewError("loops[" + std::to_string(index) + "] must be an object");
  const RowReader r(d, "loop " + name_text(d, "parent") + "<->" + name_text(d, "child"));
  const auto member = [&](const char* key) -> const Json* {
    return d.contains(key) && !d.at(key).is_null() ? &d.at(key) : nullptr;
  };
  const auto triple = [&](const Json& v, const char* field) {
    const std::vector<double> values = r.reals(v, field);
    if (values.size() != 3) r.fail(std::string(field) + " must be [x, y, z]");
    return Triple{values[0], values[1], values[2]};
  };
  JointPrediction j;
  j.parent = r.text(r.required("parent"), "parent");
  j.child = r.text(r.required("child"), "child");
  const Json& kind = r.required("kind");
  const std::string written = kind.is_string() ? kind.get<std::string>() : "";
  const std::string kind_text = kinemora::ascii_lower(strip_ascii_whitespace(written));
  if (!is_valid_kind(kind_text))
    r.fail("invalid kind " + (kind.is_string() ? "'" + written + "'" : dump_json(kind, JsonStyle::Compact)) +
           " (expected one of " + sorted_kinds_text() + ")");
  j.kind = joint_kind_from_string(kind_text);
  if (const Json* v = member("axis")) j.axis = triple(*v, "axis");
  j.origin_xyz = triple(r.required("origin_xyz"), "origin_xyz");
  if (const Json* v = member("origin_rpy")) j.origin_rpy = triple(*v, "origin_rpy");
  if (const Json* v = member("limits")) {
    const std::vector<double> values = r.reals(*v, "limits");
    if (values.size() != 2) r.fail("limits must be [lower, upper]");
    j.limits = std::pair{values[0], values[1]};
  }
  j.limits_source = r.optional_text("limits_source");
  if (const Json* v = member("actuated")) {
    if (!v->is_boolean()) r.fail("actuated must be true, false or null");
    j.actuated = v->get<bool>();
  }
  if (const Json* v = member("confidence")) j.confidence = r.real(*v, "confidence");
  if (const Json* v = member("source")) j.source = r.text(*v, "source");
  if (const Json* v = member("mimic")) {
    if (!v->is_array() || v->size() != 2) r.fail("mimic must be [leader, multiplier] or null");
    j.mimic = std::pair{r.text((*v)[0], "mimic[0]"), r.real((*v)[1], "mimic[1]")};
  }
  if (const Json* v = member("screw_lead")) j.screw_lead = r.real(*v, "screw_lead");
  j.is_loop = true;
  if (const Json* v = member("is_loop")) {
    if (!v->is_boolean()) r.fail("is_loop must be true or false");
    j.is_loop = v->get<bool>();
  }
  return j;
}

std::string loop_label(const JointPrediction& j) { return "loop " + j.parent + "<->" + j.child; }

// The numbers of a loop as a row's are checked: a hand-edited file must not
// hand a writer NaN or a coordinate beyond any robot.
void check_loop(const JointPrediction& j, const std::set<std::string>& links) {
  const auto fail = [&](const std::string& what) { throw InvalidReviewError(loop_label(j) + ": " + what); };
  for (const std::string* end : {&j.parent, &j.child})
    if (!links.contains(*end)) fail("link '" + *end + "' is not a link of this document");
  if (j.parent == j.child) fail("a loop must join two different links");
  const auto within = [](double v) { return std::isfinite(v) && std::abs(v) <= kMaxReviewMagnitude; };
  for (const auto& [name, values] : {std::pair{"origin_xyz", &j.origin_xyz}, std::pair{"origin_rpy", &j.origin_rpy}})
    if (!std::all_of(values->begin(), values->end(), within))
      fail(std::string(name) + " must hold finite numbers within [-1e6, 1e6]");
  if (j.axis) {
    const double norm = std::hypot((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    if (!std::all_of(j.axis->begin(), j.axis->end(), [](double v) { return std::isfinite(v); }) ||
        !(norm <= kMaxReviewMagnitude))
      fail("axis must hold finite numbers and have a length of at most 1e6");
  }
  if (j.limits) {
    if (!within(j.limits->first) || !within(j.limits->second))
      fail("limits must hold finite numbers within [-1e6, 1e6]");
    if (j.limits->first > j.limits->second)
      fail("limit lower (" + real_text(j.limits->first) + ") > upper (" + real_text(j.limits->second) + ")");
  }
  if (!std::isfinite(j.confidence)) fail("confidence must be a finite number");
  if (j.mimic && !within(j.mimic->second)) fail("mimic multiplier must be a finite number within [-1e6, 1e6]");
  if (j.screw_lead && !within(*j.screw_lead)) fail("screw_lead must be a finite number within [-1e6, 1e6]");
}

}  // namespace

// ---------------------------------------------------------------- document

Json ReviewDocument::to_dict() const {
  Json out = Json::object();
  out["schema_version"] = schema_version;
  out["robot_name"] = robot_name;
  out["record_id"] = optional_text_json(record_id);
  out["source_input"] = source_input;
  out["instructions"] = instructions;
  out["flag_legend"] = flag_legend;
  out["gate_summary"] = gate_summary;
  if (rotation) out["rotation"] = *rotation;
  if (transform) out["transform"] = *transform;
  if (options) out["options"] = *options;
  Json rows = Json::array();
  for (const auto& row : joints) rows.push_back(row.to_dict());
  out["joints"] = std::move(rows);
  if (!loops.empty()) {
    Json cut = Json::array();
    for (const auto& loop : loops) cut.push_back(to_json(loop));
    out["loops"] = std::move(cut);
  }
  if (!drive_pairs.empty()) {
    Json pairs = Json::array();
    for (const auto& pair : drive_pairs) pairs.push_back(joints::to_json(pair));
    out["drive_pairs"] = std::move(pairs);
  }
  return out;
}

namespace {

// One wheel pair as joints::to_json writes it: two wheel names and a finite,
// non-negative separation and radius.
joints::DrivePair drive_pair_from_dict(const Json& d, std::size_t index) {
  const std::string where = "drive_pairs[" + std::to_string(index) + "]";
  const auto is_length = [&](const char* key, bool null_ok) {
    const Json& v = d.at(key);
    if (null_ok && v.is_null()) return true;
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0.0;
  };
  if (!d.is_object() || !d.contains("left") || !d.contains("right") || !d.contains("separation") ||
      !d.contains("radius") || !d.at("left").is_string() || !d.at("right").is_string() ||
      !is_length("separation", false) || !is_length("radius", true))
    throw InvalidReviewError(where + " must be an object with the wheel names 'left' and 'right' and a finite, "
                             "non-negative 'separation' and 'radius'");
  return joints::drive_pair_from_json(d);
}

}  // namespace

ReviewDocument ReviewDocument::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidReviewError("a review document must be a JSON object");
  const auto text_member = [&](const char* key) {
    if (!d.at(key).is_string()) throw InvalidReviewError(std::string(key) + " must be text");
    return d.at(key).get<std::string>();
  };
  if (!d.contains("robot_name")) throw InvalidReviewError("missing field 'robot_name'");
  ReviewDocument doc;
  doc.robot_name = text_member("robot_name");
  if (!d.contains("record_id")) {
    doc.record_id = doc.robot_name;
  } else if (!d.at("record_id").is_null()) {
    doc.record_id = text_member("record_id");
  }
  if (d.contains("source_input")) doc.source_input = text_member("source_input");
  if (d.contains("joints")) {
    const Json& rows = d.at("joints");
    if (!rows.is_array()) throw InvalidReviewError("joints must be a list of joint rows");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Json& row = rows[i];
      const std::string where = "joints[" + std::to_string(i) + "]";
      if (!row.is_object()) throw InvalidReviewError(where + " must be an object");
      for (const char* key : {"parent", "child"}) {
        if (!row.contains(key)) {
          throw InvalidReviewError(where + ": missing field '" + key + "'");
        }
      }
      doc.joints.push_back(JointReview::from_dict(row));
    }
  }
  if (d.contains("loops") && !d.at("loops").is_null()) {
    const Json& loops = d.at("loops");
    if (!loops.is_array()) throw InvalidReviewError("loops must be a list of loop joints");
    for (std::size_t i = 0; i < loops.size(); ++i) doc.loops.push_back(loop_from_dict(loops[i], i));
  }
  if (d.contains("drive_pairs") && !d.at("drive_pairs").is_null()) {
    const Json& pairs = d.at("drive_pairs");
    if (!pairs.is_array()) throw InvalidReviewError("drive_pairs must be a list of wheel pairs");
    for (std::size_t i = 0; i < pairs.size(); ++i) doc.drive_pairs.push_back(drive_pair_from_dict(pairs[i], i));
  }
  if (d.contains("schema_version"))
    doc.schema_version = schema_version_from(d.at("schema_version"));
  if (d.contains("instructions")) doc.instructions = text_member("instructions");
  if (d.contains("flag_legend")) doc.flag_legend = d.at("flag_legend");
  if (d.contains("rotation") && !d.at("rotation").is_null()) doc.rotation = d.at("rotation");
  if (d.contains("transform") && !d.at("transform").is_null()) doc.transform = d.at("transform");
  if (d.contains("gate_summary")) doc.gate_summary = d.at("gate_summary");
  if (d.contains("options") && !d.at("options").is_null()) {
    if (!d.at("options").is_object()) throw InvalidReviewError("options must be an object");
    doc.options = d.at("options");
  }
  doc.validate();
  return doc;
}

void ReviewDocument::validate() const {
  std::set<std::string> links;
  for (const auto& row : joints) {
    row.check();
    links.insert(row.child);
    if (!row.inferred) {
      links.insert(row.parent);
    } else if (row.inferred->contains("parent") && row.inferred->at("parent").is_string()) {
      links.insert(row.inferred->at("parent").get<std::string>());
    }
  }
  std::map<std::string, const JointReview*> row_of_child;
  for (const auto& row : joints) row_of_child.emplace(row.child, &row);
  for (const auto& row : joints) {
    if (!links.contains(row.parent)) {
      throw InvalidReviewError(row.label() + ": parent '" + row.parent +
                               "' is not a link of this document");
    }
    if (!row.mimic) continue;
    const auto leader = row_of_child.find(row.mimic->first);
    if (leader == row_of_child.end()) {
      // A leader that is no row's child most often means the leader's row had
      // its child renamed (a typo): the link identity written with each row
      // still names the leader, and that row is where the fault is.
      for (const auto& other : joints) {
        if (&other == &row || !other.child_parts) continue;
        const auto& parts = *other.child_parts;
        if (std::find(parts.begin(), parts.end(), row.mimic->first) == parts.end()) continue;
        throw InvalidReviewError(other.label() + ": child '" + other.child + "' is not the link '" +
                                 row.mimic->first + "' this joint was converted with, and " + row.label() +
                                 " follows '" + row.mimic->first +
                                 "' as its mimic leader: restore the child's name, or set that joint's \"mimic\" "
                                 "to null");
      }
    }
    if (row.mimic->first == row.child || leader == row_of_child.end()) {
      throw InvalidReviewError(row.label() + ": mimic leader '" + row.mimic->first +
                               "' is not the child of another joint of this document");
    }
    // A follower of a joint made fixed would follow a joint with no position:
    // the robot's state has none to give it, and MoveIt drops the coupling.
    // Whether it should stay still or move on its own is the person's call,
    // so only a leader the person made fixed is refused: a document as the
    // conversion wrote it always applies.
    const JointReview& lead = *leader->second;
    if (lead.normalized_kind() == "fixed" && lead.was_edited() && row.normalized_kind() != "fixed") {
      throw InvalidReviewError(row.label() + ": mimic leader '" + row.mimic->first +
                               "' is a fixed joint, so nothing would move this one: make it fixed too, or set its "
                               "\"mimic\" to null to move it on its own");
    }
  }
  // Followers whose leaders lead back to them have no joint that drives
  // them: the robot's state gives none of them a position, and ROS 2 control
  // and MoveIt refuse such a model. A follower made fixed follows nothing.
  const auto follows = [&](const JointReview& row) -> const JointReview* {
    if (!row.mimic || row.normalized_kind() == "fixed") return nullptr;
    return row_of_child.at(row.mimic->first);
  };
  for (const auto& row : joints) {
    std::string circle = row.child;
    const JointReview* at = follows(row);
    for (std::size_t steps = 0; at && steps < joints.size(); ++steps) {
      circle += " follows " + at->child;
      if (at == &row) {
        throw InvalidReviewError(row.label() + ": mimic leaders go round in a circle (" + circle +
                                 "), so no joint drives them: set one of their \"mimic\" to null");
      }
      at = follows(*at);
    }
  }
  for (const auto& loop : loops) check_loop(loop, links);
}

namespace {

// A review document is a small text file. A FIFO, a device or a folder in its
// place is refused without blocking, and so is anything past the size cap.
constexpr std::int64_t kMaxReviewBytes = 64LL << 20;

std::string read_review_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw InvalidReviewError(path.string() + ": cannot open: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw InvalidReviewError(path.string() + ": cannot read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw InvalidReviewError(path.string() + ": not a regular file");
  if (st.st_size > kMaxReviewBytes)
    throw InvalidReviewError(path.string() + ": larger than the " + std::to_string(kMaxReviewBytes >> 20) +
                             " MB a review document may be");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InvalidReviewError(path.string() + ": cannot read: " + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::int64_t>(text.size()) > kMaxReviewBytes)
      throw InvalidReviewError(path.string() + ": larger than the " + std::to_string(kMaxReviewBytes >> 20) +
                               " MB a review document may be");
  }
  return text;
}

}  // namespace

ReviewDocument ReviewDocument::load(const std::filesystem::path& path) {
  const std::string text = read_review_text(path);
  const auto fail = [&](const std::string& what) -> ReviewDocument {
    throw InvalidReviewError(path.string() + ": " + what);
  };
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("invalid JSON: the file starts with a byte-order mark");
  if (!decode_utf8(text)) return fail("the file is not valid UTF-8");
  Json parsed;
  try {
    parsed = parse_json(text);
  } catch (const JsonParseError& e) {
    return fail(e.what());
  }
  try {
    return from_dict(parsed);
  } catch (const InvalidReviewError& e) {
    return fail(e.message());
  }
}

std::filesystem::path ReviewDocument::save(const std::filesystem::path& path) const {
  if (path.has_parent_path()) kinemora::make_directories(path.parent_path());
  // Written as it is serialised: a review of many joints is tens of
  // megabytes of text, held besides its tree at the writers' peak.
  const Json document = to_dict();
  write_atomic_in_pieces(path, [&](const std::function<void(std::string_view)>& put) { dump_json_in_pieces(document, put); });
  return path;
}

std::vector<JointPrediction> ReviewDocument::corrected_joints() const {
  validate();
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  for (const auto& row : joints) out.push_back(row.to_prediction());
  return out;
}

}  // namespace kinemora::review
