#pragma once
// The one set of diff_drive_controller settings that every file kinemora
// writes for a differential-drive base uses: the conversion's
// "<robot>_diff_drive.yaml", the description package's controllers.yaml and
// the workspace's control package. Files loaded together must not set the
// controller manager to two different rates or expect two message types on
// the same command topic.
//
// - update rate 100 Hz: the rate every controller configuration of the
//   description package and the workspace gives the controller manager, so
//   loading the drive file beside them changes nothing;
// - unstamped velocity commands (geometry_msgs/Twist on ~/cmd_vel): what
//   teleop_twist_keyboard and the bridge maps publish, so a stock teleop
//   drives the base with no relay;
// - odometry published at 50.0 Hz; its child frame is the robot's root link,
//   "base_link" only where no root link is known.
#include <string_view>

namespace kinemora::model {

inline constexpr int kDiffDriveUpdateRateHz = 100;                // controller_manager update_rate
inline constexpr std::string_view kDiffDrivePublishRate = "50.0";  // publish_rate, Hz, as written
inline constexpr bool kDiffDriveStampedVelocity = false;          // use_stamped_vel
inline constexpr std::string_view kDiffDriveBaseFrame = "base_link";

}  // namespace kinemora::model
