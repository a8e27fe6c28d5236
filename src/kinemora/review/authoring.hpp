#pragma once
// Authoring in the review document: what a person adds that the geometry
// cannot show. A joint edit turns one existing row (fixed or not) into a
// revolute, continuous or prismatic joint, marks it actuated, or corrects
// its axis, limits, origin or notes; a sensor request mounts a lidar, camera
// or IMU on a link and becomes a Gazebo block spliced into the URDF.
//
// Pure: nothing here reads or writes files or keeps state. The caller loads
// the document, edits it, saves and applies it (apply re-runs the conversion
// with the human joints), and splices its sensors into the URDF apply wrote.
//
// Guarantees:
// - set_joint validates every edit, and the row that would result, before it
//   writes anything: a rejected edit leaves the row exactly as it was. A row
//   it accepts passes JointReview::check, so the saved document loads and
//   applies again. It edits one existing row in place and never touches
//   parent, child, confidence, flags, link identities or the inferred
//   snapshot, so the edit test still compares with what was inferred.
// - make_sensor gives a record whose name is one ASCII ROS name token and
//   whose settings are the type's preset with the user's typed, checked
//   values over it; inject_sensor_blocks_into_urdf splices each sensor whose
//   name the URDF does not already hold, once, so splicing the same list
//   again returns the same text.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// A rejected joint edit or sensor request. An invalid-value error: it carries
// only its message (no error code or HTTP status of its own).
class AuthoringError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The source tag of a row a person authored.
inline constexpr std::string_view kHumanAuthored = "human:authored";

// Seven optional edits, as a request carries them (JSON values); an absent
// edit leaves its field as it is.
//   kind        a joint kind's exact value text ("revolute"; "Revolute" is refused)
//   axis        three numbers, not all of magnitude <= 1e-9; written unnormalised
//   limits      a list whose first two entries are numbers; written [min, max]
//   actuated    a JSON boolean (nothing else is taken for one)
//   origin_xyz  three numbers (metres);  origin_rpy  three numbers (radians)
//   notes       text
// A number may also be given as text that spells one ("0.5").
struct JointEdit {
  std::optional<Json> kind, axis, limits, actuated, origin_xyz, origin_rpy, notes;

  // Reads the seven members of a request object (others are ignored; null
  // counts as absent). Throws AuthoringError when `request` is no object.
  static JointEdit from_json(const Json& request);
};

// The first row, in document order, whose child is `child` and, when
// `parent` is not empty, whose parent is `parent` (exact comparison); null
// when there is none.
JointReview* find_joint(ReviewDocument& doc, std::string_view parent, std::string_view child);

// The three numbers of an axis edit; throws AuthoringError "axis must be
// [x, y, z]" for another count or a non-list, "axis must be non-zero" when
// no component exceeds 1e-9 in magnitude.
std::vector<double> validate_axis(const Json& axis);

// Edits one row and returns it (the row inside `doc`). In order: find the
// row ("no joint '<parent>' -> '<child>' in this robot"); check the kind
// ("invalid joint kind '<kind>'; valid: [...]"), axis, limits, actuated,
// origins and notes; the resulting row of an articulated kind needs a
// non-zero axis ("a <kind> joint needs a non-zero axis; pass axis=[x,y,z]");
// a resulting fixed row loses its axis and limits; the row must pass
// JointReview::check. Only then is the row written, with the source
// "human:authored" (also for a call without edits). Throws AuthoringError.
JointReview& set_joint(ReviewDocument& doc, std::string_view parent, std::string_view child, const JointEdit& edit);

// The settings each sensor type starts from, types in the order lidar,
// camera, imu: lidar {update_rate 10, samples 360, min_range 0.12,
// max_range 12.0, topic "scan"}, camera {update_rate 30, width 640,
// height 480, hfov 1.047}, imu {update_rate 100, topic "imu"}. A fresh
// object at every call.
Json sensor_presets();

// A sensor name made safe for Gazebo element names and ROS topics: every
// character outside ASCII letters, digits and '_' becomes '_', runs of '_'
// become one, '_' at either end goes, a leading digit gets "s" in front,
// and nothing left gives "sensor".
std::string safe_sensor_name(std::string_view name);

// One sensor record. `sensor_type` must be "lidar", "camera" or "imu"
// exactly ("unsupported sensor type '<t>'; valid: ['lidar', 'camera',
// 'imu']", None for an absent type), tested before `link`, which must not be
// empty ("a sensor must be attached to a link"). The name is `name` when
// given and not empty, else "<type>_<link>", then made safe. `spec` (an
// object) sets keys of the preset; a key no sensor has, or a value of the
// wrong type or range (a topic that is no ROS topic name, a non-positive
// rate, ...), is refused with "sensor '<name>': <reason>". The link is not
// looked up here (see inject_sensor_blocks_into_urdf). Throws AuthoringError.
library::SensorHit make_sensor(std::string_view link, const std::optional<std::string>& sensor_type,
                               const std::optional<std::string>& name = std::nullopt,
                               const std::optional<Json>& spec = std::nullopt);

// make_sensor of a user sensor record {"link", "type", optional "name",
// optional "spec"} (null members count as absent). Throws AuthoringError,
// also when the record is no object or a member has the wrong JSON type.
library::SensorHit make_sensor(const Json& record);

// The URDF text with the Gazebo block of each sensor spliced in before the
// closing robot tag, in list order, skipping a sensor whose name the text
// already holds as a sensor name. The text comes back unchanged when the
// list is empty, the text has no "</robot>", or every name is present.
// Throws AuthoringError when a sensor's link is no link of the URDF, when
// two sensors of the list share a name, and when the text is not a URDF.
std::string inject_sensor_blocks_into_urdf(const std::string& urdf_text,
                                           const std::vector<library::SensorHit>& sensors);

// inject_sensor_blocks_into_urdf of make_sensor of each user record: how a
// conversion and a sensor edit splice a user's sensors. Throws AuthoringError
// naming the first record that cannot be used; nothing is spliced then.
std::string splice_user_sensors(const std::string& urdf_text, const std::vector<Json>& records);

}  // namespace kinemora::review
