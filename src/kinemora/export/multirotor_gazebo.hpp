#pragma once
// Gazebo flight plugins for a multirotor's URDF: the rotor stations read from
// the URDF text, motors sized from the aircraft's measured mass, and the
// plugin block (one motor model per rotor, one velocity controller, one
// odometry publisher) spliced before the root's closing tag.
//
// The URDF text is the authority for masses and rotor poses, because it is
// what the simulator loads; the conversion's joint predictions only say which
// joints are rotors. A rotor is a prediction of kind CONTINUOUS whose source
// equals joints::kRotorSource exactly; the fixed parts a rotor carries share
// the tag but are not rotors. The prediction's `child` names the URDF link the
// rotor joint leads to.
//
// Every function is pure: text and records in, text and records out; any
// thread may call them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/models.hpp"

namespace kinemora::formats {

// ---- Rotor stations ----------------------------------------------------

struct Rotor {
  std::string joint;  // the URDF joint's name
  std::string link;   // its child link: the spinning rotor
  Triple xyz{0.0, 0.0, 0.0};  // the joint origin in its parent's frame, m, as written
  int direction = 1;          // +1 or -1 (assign_spin_directions)
  // "ccw" when direction > 0, else "cw".
  std::string_view turning() const { return direction > 0 ? "ccw" : "cw"; }
  bool operator==(const Rotor&) const = default;
};

struct RotorModel {
  std::string base_link;      // the parent link of the last rotor joint in document order
  std::vector<Rotor> rotors;  // in the document order of the URDF joints
  double total_mass = 0.0;    // kg, every link of the root counted
  bool operator==(const RotorModel&) const = default;
};

// The rotors of `urdf_text`: the set of rotor children of `joints` is taken
// first; when it is empty the result is {"", {}, 0.0} and the text is not
// read. Otherwise the text is parsed: the total mass sums the first
// inertial/mass `value` of every direct `link` child of the root (none: 0);
// every direct `joint` child of type "continuous" whose child link is a rotor
// child gives a Rotor (its `name`, the child link, its origin xyz, (0, 0, 0)
// when absent) and sets the base link to its parent link. Spin directions:
// assign_spin_directions about the per-axis mean of the rotor positions.
// Any rotor count from one upward is returned.
// Throws ExportError for text that is not well-formed XML;
// std::invalid_argument for a joint without a `child` link, a
// rotor joint without a `parent` link, an origin xyz that is not exactly
// three finite numbers, or a mass value that is not a finite number.
RotorModel rotors_from_urdf(std::string_view urdf_text, const std::vector<JointPrediction>& joints);

// One direction per position, in input order: positions sorted by azimuth
// atan2(y - cy, x - cx) (z plays no part; equal azimuths keep input order),
// then +1, -1, +1, ... along that ring, so neighbours counter-rotate and an
// even ring's yaw torques cancel at hover. Empty in, empty out.
std::vector<int> assign_spin_directions(const std::vector<Triple>& positions, const Triple& centre);

// ---- Motor sizing --------------------------------------------------------

inline constexpr double kDefaultThrustToWeight = 2.0;
inline constexpr double kDefaultMaxRotVelocity = joints::kRotorMaxVelocity;  // rad/s
inline constexpr double kDefaultMomentConstant = 0.016;                      // m
inline constexpr double kSizingGravity = 9.8066;                             // m/s^2

// Motor constants derived from the aircraft's own measured mass: every rotor
// at max_rot_velocity lifts its share of the weight times thrust_to_weight,
// thrust = motor_constant * w^2.
struct MultirotorSizing {
  double mass = 0.0;              // kg
  int n_rotors = 0;
  double motor_constant = 0.0;    // N s^2 / rad^2
  double max_rot_velocity = 0.0;  // rad/s
  double moment_constant = 0.0;   // m
  double thrust_to_weight = 0.0;

  // The rotor speed (rad/s) at which the aircraft holds altitude:
  // sqrt(((mass * kSizingGravity) / n_rotors) / motor_constant). Throws
  // std::invalid_argument when motor_constant is 0 or the quantity under the
  // root is negative or not finite.
  double hover_velocity() const;
  // hover_velocity() / max_rot_velocity; throws as hover_velocity does, and
  // std::invalid_argument for a max_rot_velocity of 0.
  double hover_throttle() const;
  bool operator==(const MultirotorSizing&) const = default;
};

struct SizingOptions {
  double thrust_to_weight = kDefaultThrustToWeight;
  double max_rot_velocity = kDefaultMaxRotVelocity;  // rad/s
  double moment_constant = kDefaultMomentConstant;   // m
};

// motor_constant = ((thrust_to_weight * mass) * kSizingGravity / n_rotors) /
// max_rot_velocity^2; the other fields are the arguments. Throws
// std::invalid_argument "mass and n_rotors must be positive" (mass tested
// first; a non-finite mass counts as not positive) and "max_rot_velocity must
// not be zero". Negative ratios and constants pass untested.
MultirotorSizing size_motors(double mass, int n_rotors, const SizingOptions& options = {});

// ---- Plugin block and splice ---------------------------------------------

// Plugin library file names by simulator: "fortress" gives the
// "ignition-gazebo-*" names, every other value the "gz-sim-*" names. The
// plugin class names do not change.
struct PluginLibraries {
  std::string_view motor_model;
  std::string_view velocity_control;
  std::string_view odometry;
};
PluginLibraries plugin_libraries(std::string_view sim);

struct FlightPluginOptions {
  std::string robot_name = "robot";  // the plugins' namespace
  std::string sim = "gz";
  double thrust_to_weight = kDefaultThrustToWeight;
  double max_rot_velocity = kDefaultMaxRotVelocity;  // rad/s
};

// Text plus the sizing written into it; no sizing means not a multirotor.
struct FlightPlugins {
  std::string text;
  std::optional<MultirotorSizing> sizing;
};

// The block for the URDF: n motor-model `<gazebo>` elements (actuator index i
// and speed topic "motor_speed/<i>" for the i-th rotor), the velocity
// controller with one rotor entry each, and the odometry publisher, joined by
// "\n", no newline at either end, each element two blanks in. Numbers:
// maxRotVelocity and momentConstant "%g", motorConstant and forceConstant
// "%.6g". Names are XML-escaped. {"", none} when there is no rotor, no base
// link or no positive total mass. Throws as rotors_from_urdf and size_motors.
FlightPlugins generate_multirotor_gazebo_block(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                               const FlightPluginOptions& options = {});

// The URDF text with the block spliced in once, directly before the root's
// closing tag (the last `</robot>` end tag outside comments, CDATA and
// processing instructions; nothing else of the text changes), with the sizing
// used. The text comes back unchanged with no sizing when it already contains
// "MulticopterMotorModel" (so a second call adds nothing), when it is not a
// multirotor, or when it has no closing root tag. Throws as the block does.
FlightPlugins inject_multirotor_gazebo(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                       const FlightPluginOptions& options = {});

}  // namespace kinemora::formats
