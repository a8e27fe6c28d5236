/*
 * Turns JSON edit and sensor requests into checked changes: set_joint rewrites one row of a review
 * document, and make_sensor builds a sensor record that is later spliced into URDF text. Both
 * paths pull JSON values through small typed readers that call reject() on bad input, so a refusal
 * surfaces as one AuthoringError. Joint edits are collected raw by JointEdit::from_json and judged
 * only in set_joint, which works on a copy of the row. Sensor records start from a preset, take
 * the user's settings over it, and meet the robot's links only in inject_sensor_blocks_into_urdf.
 */
#include "kinemora/review/authoring.hpp"

#include <cmath>
#include <set>

#include <pugixml.hpp>

#include "kinemora/escape.hpp"
#include "kinemora/joints/calibration.hpp"

namespace kinemora::review {
namespace {

// Compared per component with a strict "greater than", not against the vector's length: [0, 0,
// 1e-9] counts as zero, [0, 0, 2e-9] does not.
constexpr double kAxisZeroTolerance = 1e-9;

// Being noreturn lets number() end without a return value, and lets callers dereference an
// optional right after the check that rejects an empty one.
[[noreturn]] void reject(const std::string& message) { throw AuthoringError(message); }

// A name or value quoted for a message (control characters escaped, long text cut).
std::string in_quotes(std::string_view text) { return quote_for_message(text); }

// A number, or a text that spells one.
double number(const Json& v, const std::string& what) {
  if (v.is_number()) return v.get<double>();
  // Text is tried as a decimal and falls through to the same rejection when it does not parse, so
  // "0.5" gives 0.5 while "abc" and the JSON value true are both refused.
  if (v.is_string()) {
    if (const auto value = joints::parse_decimal(v.get_ref<const std::string&>())) return *value;
  }
  reject(what + " must be a number, not " + dump_json(v, JsonStyle::Compact));
}

std::vector<double> numbers(const Json& v, const std::string& what) {
  if (!v.is_array()) reject(what + " must be a list of numbers");
  std::vector<double> out;
  out.reserve(v.size());
  // The index goes into the label, so a bad second entry of an axis is reported as "axis[1] must
  // be a number".
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(number(v[i], what + "[" + std::to_string(i) + "]"));
  return out;
}

bool nonzero(const std::optional<std::vector<double>>& axis) {
  // An absent axis counts as zero, which lets set_joint test a row's optional axis with one call.
  if (!axis) return false;
  for (double c : *axis)
    if (std::abs(c) > kAxisZeroTolerance) return true;
  return false;
}

// The keys a sensor's settings may hold (those the block writer reads).
const std::set<std::string>& setting_keys() {
  // make_sensor spells the same keys out in its error message, so a key added here has to be added
  // there too.
  static const std::set<std::string> keys = {"update_rate", "samples", "min_range", "max_range",
                                             "topic",       "hfov",    "width",     "height"};
  return keys;
}

std::optional<std::string> record_text(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) reject(std::string("sensor \"") + key + "\" must be text");
  return it->get<std::string>();
}

}  // namespace

JointEdit JointEdit::from_json(const Json& request) {
  if (!request.is_object()) reject("a joint edit must be a JSON object");
  JointEdit e;
  // Values are copied without any type check; set_joint does that. Since null leaves the slot
  // empty, a request cannot clear a field by sending null; axis and limits are cleared by making
  // the joint fixed.
  const auto take = [&](const char* key, std::optional<Json>& slot) {
    const auto it = request.find(key);
    if (it != request.end() && !it->is_null()) slot = *it;
  };
  take("kind", e.kind);
  take("axis", e.axis);
  take("limits", e.limits);
  take("actuated", e.actuated);
  take("origin_xyz", e.origin_xyz);
  take("origin_rpy", e.origin_rpy);
  take("notes", e.notes);
  return e;
}

JointReview* find_joint(ReviewDocument& doc, std::string_view parent, std::string_view child) {
  for (JointReview& row : doc.joints) {
    if (row.child == child && (parent.empty() || row.parent == parent)) return &row;
  }
  return nullptr;
}

std::vector<double> validate_axis(const Json& axis) {
  if (!axis.is_array() || axis.size() != 3) reject("axis must be [x, y, z]");
  std::vector<double> out = numbers(axis, "axis");
  if (!nonzero(out)) reject("axis must be non-zero");
  return out;
}

JointReview& set_joint(ReviewDocument& doc, std::string_view parent, std::string_view child, const JointEdit& edit) {
  JointReview* found = find_joint(doc, parent, child);
  if (!found) reject("no joint " + in_quotes(parent) + " -> " + in_quotes(child) + " in this robot");
  // Every edit goes to a copy first: the document's row changes only when
  // the whole edit and the row it makes are valid.
  JointReview row = *found;
  if (edit.kind) {
    // The compact dump serves only the message: a kind given as 7 is refused whatever its text
    // says, but the user still sees what was sent.
    const std::string text = edit.kind->is_string() ? edit.kind->get<std::string>()
                                                    : dump_json(*edit.kind, JsonStyle::Compact);
    if (!edit.kind->is_string() || !is_valid_kind(text))
      reject("invalid joint kind " + in_quotes(text) + "; valid: " + sorted_kinds_text());
    row.kind = text;
  }
  if (edit.axis) row.axis = validate_axis(*edit.axis);
  if (edit.limits) {
    if (!edit.limits->is_array() || edit.limits->size() < 2) reject("limits must be [lower, upper]");
    const double a = number((*edit.limits)[0], "limits[0]");
    const double b = number((*edit.limits)[1], "limits[1]");
    // Ordered by comparison, not min/max: those drop a NaN, which check() must see to refuse.
    row.limits = a <= b ? std::vector<double>{a, b} : std::vector<double>{b, a};
  }
  if (edit.actuated) {
    if (!edit.actuated->is_boolean()) reject("actuated must be true or false");
    row.actuated = edit.actuated->get<bool>();
  }
  // numbers() accepts a list of any length, so unlike the axis an origin's length is not tested at
  // this step; only row.check() below can refuse it.
  if (edit.origin_xyz) row.origin_xyz = numbers(*edit.origin_xyz, "origin_xyz");
  if (edit.origin_rpy) row.origin_rpy = numbers(*edit.origin_rpy, "origin_rpy");
  if (edit.notes) {
    if (!edit.notes->is_string()) reject("notes must be text");
    row.notes = edit.notes->get<std::string>();
  }
  // A kind the file held in another case or with blanks counts as that kind.
  const std::string kind = row.normalized_kind();
  // Tested on the merged row, not the edit: changing only the kind works if the row already holds
  // a usable axis. A row fixed through set_joint has lost its axis, so turning it back into a
  // revolute joint needs kind and axis in the same edit.
  if (is_articulated(kind) && !nonzero(row.axis))
    reject("a " + row.kind + " joint needs a non-zero axis; pass axis=[x,y,z]");
  // Runs after the edits are merged, so an axis or limits sent along with kind "fixed" are still
  // validated and then dropped.
  if (kind == "fixed") {
    row.axis.reset();
    row.limits.reset();
  }
  try {
    // Last test before the write, made after the fixed-row cleanup so that it sees the row as it
    // will be stored. Its error is rethrown as AuthoringError, giving callers one type to catch.
    row.check();
  } catch (const InvalidReviewError& e) {
    reject(e.what());
  }
  row.source = std::string(kHumanAuthored);
  *found = std::move(row);
  // The reference points into doc.joints and is good only until that vector reallocates or the row
  // is removed.
  return *found;
}

Json sensor_presets() {
  Json lidar = Json::object();
  lidar["update_rate"] = 10;
  lidar["samples"] = 360;
  lidar["min_range"] = 0.12;
  lidar["max_range"] = 12.0;
  lidar["topic"] = "scan";
  Json camera = Json::object();
  camera["update_rate"] = 30;
  camera["width"] = 640;
  camera["height"] = 480;
  camera["hfov"] = 1.047;
  Json imu = Json::object();
  imu["update_rate"] = 100;
  imu["topic"] = "imu";
  Json out = Json::object();
  // These keys are looked up with library::to_string of the sensor type, so the two spellings must
  // agree.
  out["lidar"] = std::move(lidar);
  out["camera"] = std::move(camera);
  out["imu"] = std::move(imu);
  return out;
}

std::string safe_sensor_name(std::string_view name) { return library::sensor_name_token(name); }

library::SensorHit make_sensor(std::string_view link, const std::optional<std::string>& sensor_type,
                               const std::optional<std::string>& name, const std::optional<Json>& spec) {
  // An absent type and an unknown one both end as nullopt and share the rejection below, which
  // tells them apart only in its text.
  const auto type = sensor_type ? library::sensor_type_from_string(*sensor_type) : std::nullopt;
  if (!type) {
    reject("unsupported sensor type " + (sensor_type ? in_quotes(*sensor_type) : std::string("None")) +
           "; valid: ['lidar', 'camera', 'imu']");
  }
  if (link.empty()) reject("a sensor must be attached to a link");
  const std::string type_text(library::to_string(*type));
  // Settled before the settings are read, because the messages below quote it. An empty name
  // counts as none: a lidar on link "base" becomes "lidar_base".
  const std::string sensor_name =
      safe_sensor_name(name && !name->empty() ? *name : type_text + "_" + std::string(link));
  Json settings = sensor_presets()[type_text];
  if (spec && !spec->is_null()) {
    if (!spec->is_object()) reject("sensor " + in_quotes(sensor_name) + ": \"spec\" must be an object");
    for (const auto& [key, value] : spec->items()) {
      // The key set is shared by the three types, so "samples" on a camera passes this test; it
      // catches only keys that no type has.
      if (!setting_keys().count(key))
        reject("sensor " + in_quotes(sensor_name) + ": unknown setting " + quote_for_message(key) +
               "; valid: update_rate, samples, min_range, max_range, topic, hfov, width, height");
      // Replaces the preset value and keeps the rest: a lidar with {"samples": 720} still has
      // update_rate 10 and max_range 12.0. A null value is stored as well, not treated as absent.
      settings[key] = value;
    }
  }
  library::SensorHit hit;
  hit.link = std::string(link);
  hit.sensor_type = *type;
  hit.name = sensor_name;
  try {
    hit.spec = library::SensorSettings::from_json(settings);
  } catch (const std::invalid_argument& e) {
    reject("sensor " + in_quotes(sensor_name) + ": " + e.what());
  }
  // Set after the parse, since from_json's result replaces the whole spec; "type" is also no key a
  // user may set.
  hit.spec.type = type_text;
  return hit;
}

library::SensorHit make_sensor(const Json& record) {
  if (!record.is_object()) reject("a sensor request must be a JSON object");
  const auto link = record_text(record, "link");
  const auto type = record_text(record, "type");
  const auto name = record_text(record, "name");
  std::optional<Json> spec;
  if (const auto it = record.find("spec"); it != record.end() && !it->is_null()) spec = *it;
  // A missing link travels as empty text, so the other overload refuses it, after it has tested
  // the type.
  return make_sensor(link.value_or(""), type, name, spec);
}

std::string inject_sensor_blocks_into_urdf(const std::string& urdf_text,
                                           const std::vector<library::SensorHit>& sensors) {
  // These returns come before parsing, so text without a closing robot tag is handed back
  // unexamined instead of being rejected.
  if (sensors.empty() || urdf_text.find("</robot>") == std::string::npos) return urdf_text;
  pugi::xml_document doc;
  // The parsed tree is used only to check the root and collect link names. The splice works on the
  // original text, not on a reserialised tree.
  if (!doc.load_string(urdf_text.c_str()) || std::string_view(doc.document_element().name()) != "robot")
    reject("the text is not a URDF robot description");
  std::set<std::string> links;
  for (auto link : doc.document_element().children("link")) links.insert(link.attribute("name").value());
  std::set<std::string> names;
  for (const auto& hit : sensors) {
    if (!links.count(hit.link))
      reject("sensor " + in_quotes(hit.name) + ": no link " + quote_for_message(hit.link) + " in this robot");
    // Catches repeats within the list only; a name the URDF already holds is not an error here.
    // Names are compared after being made safe, so "cam-1" and "cam_1" collide.
    if (!names.insert(hit.name).second) reject("two sensors are named " + in_quotes(hit.name));
  }
  return library::inject_sensor_blocks(urdf_text, sensors);
}

std::string splice_user_sensors(const std::string& urdf_text, const std::vector<Json>& records) {
  std::vector<library::SensorHit> hits;
  hits.reserve(records.size());
  // Every record is built before the text is looked at, so a bad record is refused even when the
  // URDF would come back unchanged.
  for (const Json& record : records) hits.push_back(make_sensor(record));
  return inject_sensor_blocks_into_urdf(urdf_text, hits);
}

}  // namespace kinemora::review
