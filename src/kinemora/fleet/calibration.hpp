#pragma once
// One physical unit's calibration delta against the master description, its
// file ("kinemora.fleet.calibration/1") and the fold of it into a copy of the
// master's review document.
//
// A joint key names a master joint as "<parent>-><child>", as the bare child
// link name, or as "j_<child>" (the joint name in written URDFs and recorded
// logs). for_joint tries them in that order; the first key that holds an
// entry wins even when that entry is empty, so a pair key always decides.
//
// Reading (from_dict) ignores the schema tag and unknown keys. A number may
// be a JSON number or a text holding one; anything else is
// InvalidCalibrationError, as is a non-object where an object belongs, a
// vector without exactly three components or limits with fewer than two
// (elements after the second are ignored). "unit_id" falls back to "serial",
// then to "unit", when empty (null, false, 0, "", [] or {}).
//
// Writing (save): python3's json.dumps(indent=2) text (every non-ASCII
// character a \u escape, no final newline), written atomically with missing
// parent folders made; an entry writes only what it says ("zero_offset"
// when not 0), so an empty entry is {}.
//
// apply_unit_calibration copies the document and, for every row with a
// non-empty entry: sets the axis; shifts the limits by a zero offset o and
// turns the joint frame by it, R' = R * AngleAxis(o, u) for revolute and
// continuous rows, xyz' = xyz + R * u * o for every other kind (u the row's
// axis normalised, z when absent or empty; a zero axis moves nothing); adds
// the origin offset; replaces the limits by measured ones. The row is then
// trusted (confidence 1.0, limits_source "calibration:<unit>") and its notes
// gain "unit <unit>: <labels>". The twin at q therefore sits where the
// master sits at q + o, whatever the frame's tilt or the axis.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::fleet {

KINEMORA_DECLARE_ERROR(InvalidCalibrationError, KinemoraError, "invalid_calibration", 422);

inline constexpr std::string_view kCalibrationSchema = "kinemora.fleet.calibration/1";

using Vector3 = std::vector<double>;

struct JointCalibration {
  double zero_offset = 0.0;  // rad (revolute, continuous) or m
  std::optional<Vector3> origin_xyz_offset;
  std::optional<std::pair<double, double>> limits;
  std::optional<Vector3> axis;

  bool operator==(const JointCalibration&) const = default;
  bool empty() const;
  Json to_dict() const;
  static JointCalibration from_dict(const Json& d);
};

struct LinkCalibration {
  std::optional<double> mass;        // kg; replaces the link's mass
  std::optional<double> mass_scale;  // used only without `mass`

  bool operator==(const LinkCalibration&) const = default;
  Json to_dict() const;
  static LinkCalibration from_dict(const Json& d);
};

// Insertion-ordered (the file's order); keys unique.
template <typename T>
using OrderedMap = std::vector<std::pair<std::string, T>>;

struct UnitCalibration {
  std::string unit_id;
  std::string notes;
  OrderedMap<JointCalibration> joints;
  OrderedMap<LinkCalibration> links;

  bool operator==(const UnitCalibration&) const = default;
  Json to_dict() const;
  static UnitCalibration from_dict(const Json& d);
  std::filesystem::path save(const std::filesystem::path& path) const;
  // std::runtime_error for an unreadable file, JsonParseError for bad JSON.
  static UnitCalibration load(const std::filesystem::path& path);
  // The entry of the master joint parent -> child, or null.
  const JointCalibration* for_joint(std::string_view parent, std::string_view child) const;
  // Sets (replacing) or appends the entry under `key`.
  void set_joint(const std::string& key, JointCalibration entry);
  void set_link(const std::string& key, LinkCalibration entry);
};

struct AppliedCalibration {
  review::ReviewDocument doc;
  std::vector<std::string> applied;  // "<parent>-><child>: <labels>", row order
};

// `doc` and `cal` are not changed. A row whose origin or axis does not hold
// three numbers, or whose limits hold fewer than two, under a non-empty
// entry is InvalidCalibrationError naming the row.
AppliedCalibration apply_unit_calibration(const review::ReviewDocument& doc, const UnitCalibration& cal);

// Folds as-built masses into `result_links` (link name -> kg); one note per
// changed link ("<link>: mass=1.83", "<link>: mass x1.02").
std::vector<std::string> apply_link_calibration(std::map<std::string, double>& result_links,
                                                const UnitCalibration& cal);

}  // namespace kinemora::fleet
