#pragma once
// The ground the ROS 2 workflow's records stand on: the one error a broken
// rule raises, the reading errors that are not rule failures, the vocabularies
// of allowed values, and the two checking primitives every record's
// `validate` is built from.
//
// Guarantees:
// - A `validate` raises SchemaValidationError (code "schema_validation_failed",
//   HTTP 422) at the first broken rule and never changes the record.
// - Reading a JSON form (`from_dict`) never checks a rule; it fails only on
//   input it cannot hold, with MissingKeyError, ConversionError or
//   ArgumentError, none of which is a KinemoraError.
// - Vocabularies are fixed, ordered, compared exactly (case and blanks count);
//   std::nullopt stands for the JSON null member ("this stack is not wanted").
// - Booleans are never numbers: no vocabulary, dimension or rate accepts one.
//
// Everything here is pure and thread-safe.
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ros2 {

KINEMORA_DECLARE_ERROR(SchemaValidationError, KinemoraError, "schema_validation_failed", 422);

// A required key of a JSON form is missing (Python: KeyError).
class MissingKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that must be converted (a rate, an offset element, a text field)
// cannot be (Python: ValueError).
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A JSON form of the wrong shape: a member that names no field, a missing
// required member of a strict record, an object expected and something else
// given (Python: TypeError).
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using VocabularyMember = std::optional<std::string_view>;  // nullopt: JSON null
using Vocabulary = std::span<const VocabularyMember>;

inline constexpr std::array<VocabularyMember, 2> kDistros{"humble", "jazzy"};
inline constexpr std::array<VocabularyMember, 2> kSims{"gz", "classic"};
inline constexpr std::array<VocabularyMember, 8> kRobotClasses{
    "arm", "diff_drive", "ackermann", "omni", "legged", "humanoid", "drone", "unknown"};
inline constexpr std::array<VocabularyMember, 5> kDriveTypes{"diff_drive", "ackermann", "omni",
                                                              "legged", "none"};
inline constexpr std::array<VocabularyMember, 5> kRobotSources{"describe", "upload_urdf", "template",
                                                                "cad", "retrieved"};
inline constexpr std::array<VocabularyMember, 11> kDimensionKeys{
    "wheelbase_m", "track_m", "wheel_radius_m", "length_m", "width_m", "height_m",
    "dof",         "reach_m", "n_rotors",       "rotor_arm_m", "payload_kg"};
inline constexpr std::array<VocabularyMember, 6> kSensorTypes{
    "camera", "depth_camera", "lidar_2d", "lidar_3d", "imu", "force_torque"};
inline constexpr std::array<VocabularyMember, 4> kLocalizationStacks{std::nullopt, "slam_toolbox",
                                                                      "rtabmap", "amcl"};
inline constexpr std::array<VocabularyMember, 2> kNavigationStacks{std::nullopt, "nav2"};
inline constexpr std::array<VocabularyMember, 3> kManipulationStacks{std::nullopt, "none", "moveit2"};
inline constexpr std::array<VocabularyMember, 6> kPathTrackers{std::nullopt, "pure_pursuit", "stanley",
                                                                "dwb",        "rpp",          "mppi"};
inline constexpr std::array<VocabularyMember, 5> kTaskKinds{"goto", "patrol", "pick_place", "explore",
                                                             "custom"};
// Published names only: no rule compares a value with these two.
inline constexpr std::array<VocabularyMember, 3> kWorldSources{"builtin", "uploaded", "generated"};
inline constexpr std::array<VocabularyMember, 6> kGateStages{"static",   "build",   "bringup",
                                                              "physical", "control", "mission"};

// The `_require` primitive: returns when `cond` holds, else raises
// SchemaValidationError with `msg` unchanged.
void require(bool cond, std::string_view msg);

// True when `value` equals a member: null only null, texts character by
// character; a value of any other JSON type is never a member.
bool is_member(const Json& value, Vocabulary allowed) noexcept;

// The `_enum` primitive: returns `value` when it is a member of `allowed`,
// else raises SchemaValidationError
// "<field_name>=<literal value> is not one of <literal allowed>".
const Json& check_enum(const Json& value, Vocabulary allowed, std::string_view field_name);

// The literal forms of values in messages: texts in single
// quotes (double quotes when the text holds a single quote and no double
// one; backslashes, the quote and control characters escaped), null None,
// True/False, integers as digits, reals in their shortest round-trip form
// with a decimal point, lists in brackets, objects in braces.
std::string literal(const Json& value);
std::string literal(std::string_view text);
// A vocabulary in parentheses, members separated by ", " (a one-member list
// keeps a trailing comma).
std::string literal(Vocabulary allowed);

// An integer or a real; never a boolean.
bool is_number(const Json& value) noexcept;

// A number's value as a real (integers converted); `value` must be a number.
double number_value(const Json& value);

// Converts a number, or a text holding one (blanks around it allowed), to a
// finite real; anything else (null, a boolean, a list, an object, a text
// that holds no finite number) raises ConversionError naming `label`.
double to_real(const Json& value, std::string_view label);

// The JSON object a record is read from: an empty value reads as an empty
// object; any other non-object raises ArgumentError naming `record`.
const Json& object_or_empty(const Json& d, std::string_view record);

// Python's str.strip() emptiness: true when the text holds only white space.
bool is_blank(std::string_view text);

}  // namespace kinemora::ros2
