/*
 * Turns a unit's calibration JSON into typed entries and back, and folds those entries into a copy
 * of the master review document or into a table of link masses. Parsing goes through a few strict
 * helpers that raise InvalidCalibrationError with the field name and the offending value. When
 * folding, each review row looks up its entry through for_joint, and the corrections are applied
 * in a fixed order: axis, zero offset, origin offset, measured limits. That order matters, because
 * the zero offset acts along or about the corrected axis and measured limits must have the last
 * word.
 */
#include "kinemora/fleet/calibration.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <Eigen/Geometry>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::fleet {
namespace fs = std::filesystem;

namespace {

std::string shown(const Json& v) { return dump_json(v, JsonStyle::Compact, true); }

// A JSON number, a boolean (0 or 1) or a text holding a decimal number.
double to_number(const Json& v, std::string_view what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    const std::string s = strip_ascii_whitespace(v.get_ref<const std::string&>());
    std::string_view t = s;
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double out = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // The whole text must be consumed, so "1.5mm" is refused, as is a value too large for a double
    // such as "1e999".
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return out;
  }
  throw InvalidCalibrationError(std::string(what) + ": could not convert " + shown(v) + " to a number");
}

Vector3 to_vector(const Json& v, std::string_view what) {
  if (!v.is_array()) throw InvalidCalibrationError(std::string(what) + ": expected a list, got " + shown(v));
  Vector3 out;
  // Elements are converted before they are counted, so a bad element is reported ahead of a wrong
  // length.
  for (const Json& e : v) out.push_back(to_number(e, what));
  if (out.size() != 3)
    throw InvalidCalibrationError(std::string(what) + ": expected 3 numbers, got " + std::to_string(out.size()));
  return out;
}

Json vector_json(const Vector3& v) {
  Json out = Json::array();
  for (double x : v) out.push_back(x);
  return out;
}

const Json& object_or_empty(const Json& v, std::string_view what) {
  // Static, because the function returns a reference that has to outlive the call.
  static const Json empty_object = Json::object();
  // The empty test precedes the type test, so "joints": [] or null reads as no entries, while a
  // non-empty list is an error.
  if (!json_truthy(v)) return empty_object;
  if (!v.is_object()) throw InvalidCalibrationError(std::string(what) + ": expected an object, got " + shown(v));
  return v;
}

// Treats an explicit null like a missing key. The value is returned as a copy, so it does not
// depend on the lifetime of d.
std::optional<Json> present(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v, JsonStyle::Compact); }

// Replaces the value in place when the key exists, so a repeated key keeps its first position, and
// appends otherwise. This is what keeps the keys of an OrderedMap unique; the search is linear.
template <typename T>
void set_entry(OrderedMap<T>& map, const std::string& key, T entry) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = std::move(entry);
      return;
    }
  map.emplace_back(key, std::move(entry));
}

// printf's "%+.5g": always a sign, five significant digits at most.
std::string signed_g5(double x) {
  char buf[40];
  // For example, 0.0123456 becomes "+0.012346". The longest result, with sign and a three-digit
  // exponent, fits the buffer easily.
  std::snprintf(buf, sizeof buf, "%+.5g", x);
  return buf;
}

// Guards the fixed indexing that follows, since these vectors can have any length. The message
// carries the row's label so the user can find the joint.
void need_three(const std::vector<double>& v, const review::JointReview& row, const char* field) {
  if (v.size() != 3)
    throw InvalidCalibrationError(row.label() + ": " + field + " holds " + std::to_string(v.size()) +
                                  " values, not 3");
}

// Moves the joint frame by the zero offset o along or about the unit axis u.
void shift_origin(review::JointReview& row, const Eigen::Vector3d& u, double o) {
  if (u.squaredNorm() == 0.0) return;  // a zero axis names no direction
  need_three(row.origin_xyz, row, "origin_xyz");
  need_three(row.origin_rpy, row, "origin_rpy");
  const Eigen::Matrix3d r = geometry::rpy_to_matrix(Triple{row.origin_rpy[0], row.origin_rpy[1], row.origin_rpy[2]});
  const std::string kind = row.normalized_kind();
  if (kind == "revolute" || kind == "continuous") {
    const Eigen::Matrix3d offset = Eigen::AngleAxisd(o, u).toRotationMatrix();
    // The offset is multiplied on the right because u is expressed in the joint's own frame. With
    // an unrotated frame, u along z and o = 0.1, the new rpy is (0, 0, 0.1).
    const Triple rpy = geometry::matrix_to_rpy(r * offset);
    // The unit's arm is turned by the offset, not merely read in a turned
    // frame: the snapshot's rotation is what the child's meshes turn with
    // (review::JointReview::to_prediction), so it takes the same turn, in
    // world directions; a frame left as inferred stays so.
    if (const auto was = row.inferred_rpy()) {
      // For an edited frame the snapshot differs from r, so r * offset * r^T restates the turn in
      // world directions before applying it to the old snapshot. For an unedited one that product
      // reduces to r * offset, so rpy is reused and both hold the same numbers. rpy_edited is
      // asked here, while origin_rpy still holds the frame from before the turn.
      const Triple carried = row.rpy_edited()
                                 ? geometry::matrix_to_rpy(r * offset * r.transpose() * geometry::rpy_to_matrix(*was))
                                 : rpy;
      (*row.inferred)["origin_rpy"] = Json::array({carried[0], carried[1], carried[2]});
    }
    row.origin_rpy = {rpy[0], rpy[1], rpy[2]};
  } else {
    // The slide direction is rotated into the coordinates of origin_xyz first. With a frame yawed
    // by 90 degrees, u along x and o = 0.02, the origin moves 0.02 along y.
    const Eigen::Vector3d d = r * u * o;
    for (int i = 0; i < 3; ++i) row.origin_xyz[static_cast<std::size_t>(i)] += d[i];
  }
}

// Strips separators left at either end, so "| checked | unit A: axis" becomes "checked | unit A:
// axis"; bars inside the text stay. Text made only of bars and spaces becomes empty.
std::string trim_bars_and_spaces(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '|')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '|')) --b;
  return s.substr(a, b - a);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

}  // namespace

// Optional fields count by presence, not by value: an origin offset of three zeros makes the entry
// non-empty, and the row is then marked as calibrated. A zero offset of 0 cannot be told from an
// unset one.
bool JointCalibration::empty() const {
  return zero_offset == 0.0 && !origin_xyz_offset && !limits && !axis;
}

Json JointCalibration::to_dict() const {
  Json d = Json::object();
  if (zero_offset != 0.0) d["zero_offset"] = zero_offset;
  if (origin_xyz_offset) d["origin_xyz_offset"] = vector_json(*origin_xyz_offset);
  if (limits) d["limits"] = Json::array({limits->first, limits->second});
  if (axis) d["axis"] = vector_json(*axis);
  return d;
}

JointCalibration JointCalibration::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "joint entry");
  JointCalibration c;
  // An empty value such as "" or false leaves the default 0 and raises no error. The text "0" is
  // not empty and is parsed to the same result.
  if (const auto z = present(o, "zero_offset"); z && json_truthy(*z)) c.zero_offset = to_number(*z, "zero_offset");
  if (const auto v = present(o, "origin_xyz_offset")) c.origin_xyz_offset = to_vector(*v, "origin_xyz_offset");
  if (const auto v = present(o, "limits")) {
    if (!v->is_array()) throw InvalidCalibrationError("limits: expected a list, got " + shown(*v));
    // The size is checked before the two elements are indexed.
    if (v->size() < 2) throw InvalidCalibrationError("limits: expected [lower, upper], got " + shown(*v));
    c.limits = std::pair(to_number((*v)[0], "limits"), to_number((*v)[1], "limits"));
  }
  if (const auto v = present(o, "axis")) c.axis = to_vector(*v, "axis");
  return c;
}

Json LinkCalibration::to_dict() const {
  Json d = Json::object();
  // Both fields are optional, so a stored 0 is written out and survives a round trip, unlike a
  // zero_offset of 0.
  if (mass) d["mass"] = *mass;
  if (mass_scale) d["mass_scale"] = *mass_scale;
  return d;
}

LinkCalibration LinkCalibration::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "link entry");
  LinkCalibration c;
  if (const auto v = present(o, "mass")) c.mass = to_number(*v, "mass");
  if (const auto v = present(o, "mass_scale")) c.mass_scale = to_number(*v, "mass_scale");
  return c;
}

Json UnitCalibration::to_dict() const {
  // Both objects are written even when they hold no entries.
  Json j = Json::object(), l = Json::object();
  for (const auto& [k, v] : joints) j[k] = v.to_dict();
  for (const auto& [k, v] : links) l[k] = v.to_dict();
  Json d = Json::object();
  d["schema"] = kCalibrationSchema;
  d["unit_id"] = unit_id;
  d["notes"] = notes;
  d["joints"] = std::move(j);
  d["links"] = std::move(l);
  return d;
}

UnitCalibration UnitCalibration::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidCalibrationError("calibration: expected an object, got " + shown(d));
  UnitCalibration c;
  c.unit_id = "unit";
  // The first non-empty value wins, so {"unit_id": "", "serial": 7} gives the id "7".
  for (const char* key : {"unit_id", "serial"}) {
    const auto it = d.find(key);
    if (it != d.end() && json_truthy(*it)) {
      c.unit_id = as_text(*it);
      break;
    }
  }
  if (const auto n = present(d, "notes")) c.notes = as_text(*n);
  // These copies need names: object_or_empty returns a reference to its argument, and the loops
  // below iterate over it.
  const Json joints = d.value("joints", Json()), links = d.value("links", Json());
  for (const auto& [k, v] : object_or_empty(joints, "joints").items())
    set_entry(c.joints, k, JointCalibration::from_dict(v));
  for (const auto& [k, v] : object_or_empty(links, "links").items())
    set_entry(c.links, k, LinkCalibration::from_dict(v));
  return c;
}

fs::path UnitCalibration::save(const fs::path& path) const {
  // A bare file name has no parent path, so there is no folder to make.
  if (path.has_parent_path()) make_directories(path.parent_path());
  write_text_atomic(path, dump_json(to_dict(), JsonStyle::Indent2, true));
  return path;
}

UnitCalibration UnitCalibration::load(const fs::path& path) { return from_dict(read_json_file(path)); }

// The returned pointer refers into joints, so adding an entry with set_joint may invalidate it.
const JointCalibration* UnitCalibration::for_joint(std::string_view parent, std::string_view child) const {
  const std::string keys[] = {std::string(parent) + "->" + std::string(child), std::string(child),
                              "j_" + std::string(child)};
  // The key forms make the outer loop, so their precedence beats file order: with "j_wheel" listed
  // before "base->wheel", the pair entry is still the one returned.
  for (const std::string& key : keys)
    for (const auto& [k, v] : joints)
      if (k == key) return &v;
  return nullptr;
}

void UnitCalibration::set_joint(const std::string& key, JointCalibration entry) {
  set_entry(joints, key, std::move(entry));
}
void UnitCalibration::set_link(const std::string& key, LinkCalibration entry) { set_entry(links, key, entry); }

AppliedCalibration apply_unit_calibration(const review::ReviewDocument& doc, const UnitCalibration& cal) {
  // All edits go to this copy. If a later row throws, the copy is discarded and the caller never
  // sees a half-calibrated document.
  AppliedCalibration out{doc, {}};
  for (review::JointReview& row : out.doc.joints) {
    const JointCalibration* e = cal.for_joint(row.parent, row.child);
    if (!e || e->empty()) continue;
    std::vector<std::string> labels;
    if (e->axis) {
      // Set before the zero offset is handled, because the direction u below is read from the
      // row's axis.
      row.axis = *e->axis;
      labels.push_back("axis");
    }
    if (e->zero_offset != 0.0) {
      const double o = e->zero_offset;
      if (row.limits) {
        if (row.limits->size() < 2) throw InvalidCalibrationError(row.label() + ": limits hold fewer than 2 values");
        row.limits = std::vector<double>{(*row.limits)[0] + o, (*row.limits)[1] + o};
      }
      Eigen::Vector3d u(0.0, 0.0, 1.0);
      if (row.axis && !row.axis->empty()) {
        need_three(*row.axis, row, "axis");
        // In the joint frame, where the turn below is composed.
        const std::vector<double> a = *row.axis_in_frame();
        u = Eigen::Vector3d(a[0], a[1], a[2]);
        const double n = u.norm();
        // Dividing by 1 keeps a zero axis at zero instead of producing NaN; shift_origin then
        // returns without moving the frame.
        u /= n == 0.0 ? 1.0 : n;
      }
      shift_origin(row, u, o);
      labels.push_back("zero_offset=" + signed_g5(o));
    }
    if (e->origin_xyz_offset) {
      need_three(row.origin_xyz, row, "origin_xyz");
      // Added as given, in the coordinates of origin_xyz, without the rotation that shift_origin
      // applies to a slide. It adds to any movement the zero offset has already made.
      for (std::size_t i = 0; i < 3; ++i) row.origin_xyz[i] += (*e->origin_xyz_offset)[i];
      labels.push_back("origin_offset");
    }
    if (e->limits) {
      // Measured limits replace whatever the row holds by now, and the zero offset is not added to
      // them.
      row.limits = std::vector<double>{e->limits->first, e->limits->second};
      labels.push_back("measured limits");
    }
    // Reached only by rows with a non-empty entry, so a single correction of any sort raises the
    // confidence; other rows keep theirs.
    row.confidence = 1.0;
    row.limits_source = "calibration:" + cal.unit_id;
    const std::string note = "unit " + cal.unit_id + ": " + join(labels, ", ");
    // Earlier notes are kept in front, separated by a bar.
    row.notes = row.notes.empty() ? note : trim_bars_and_spaces(row.notes + " | " + note);
    out.applied.push_back(row.parent + "->" + row.child + ": " + join(labels, ", "));
  }
  return out;
}

std::vector<std::string> apply_link_calibration(std::map<std::string, double>& result_links,
                                                const UnitCalibration& cal) {
  std::vector<std::string> notes;
  for (const auto& [name, e] : cal.links) {
    const auto it = result_links.find(name);
    // Calibrated links that the result does not contain are skipped without a note, and no link is
    // ever added.
    if (it == result_links.end()) continue;
    if (e.mass) {
      it->second = *e.mass;
      notes.push_back(name + ": mass=" + shortest_repr(*e.mass));
    } else if (e.mass_scale) {
      // Multiplies the mass already in the map: 2.0 kg with a scale of 1.02 becomes 2.04. Running
      // the function twice on one map therefore scales twice, whereas an absolute mass gives the
      // same result each time. The note shows the factor, not the resulting mass.
      it->second *= *e.mass_scale;
      notes.push_back(name + ": mass x" + shortest_repr(*e.mass_scale));
    }
  }
  return notes;
}

}  // namespace kinemora::fleet
