#pragma once
// One problem the doctor's audit found in a robot description, and the small
// vocabulary the three audit groups share.
//
// A Finding is a plain value: no validation, fields freely assignable, equal
// when every field is equal. Readers key on `code` and `severity`, never on
// the message. `target` names the link or joint concerned ("<robot>" for the
// whole description); a few codes carry a name exactly as written, which can
// be absent (to_dict writes null then).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::ros2::doctor {

struct Finding {
  std::string severity;               // "error", "warning" or "info"
  std::string category;               // "structural", "physical" or "sim_readiness"
  std::string code;                   // machine-readable, stable
  std::optional<std::string> target;  // link or joint name, or "<robot>"
  std::string message;                // one human-readable line

  bool operator==(const Finding&) const = default;

  // {"severity", "category", "code", "target", "message"} in that order.
  Json to_dict() const;
};

// The target of a finding or repair about the whole description.
inline constexpr std::string_view kRobotTarget = "<robot>";

// A link's or joint's name as findings and repairs show it: the `name`
// attribute, or "<unnamed>" when it is absent or empty.
std::string display_name(const std::string* name_attribute);

// Joint types that count as movable (exact, case-sensitive).
bool is_movable_joint_type(std::string_view type) noexcept;

// Name fragments that mark a link as a sensor mount, in the order tried.
inline constexpr std::array<std::string_view, 6> kSensorNameTokens = {"lidar", "laser", "camera",
                                                                      "imu",   "gps",   "depth"};

}  // namespace kinemora::ros2::doctor
