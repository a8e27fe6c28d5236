#pragma once
// sensor_msgs/msg/JointState in its CDR form (little- or big-endian plain
// CDR, as ROS 2 records it): header, name[], position[], velocity[],
// effort[]. Every field is read and checked, also the ones not returned;
// a length that reaches past the message, text that is not UTF-8 or another
// encapsulation is BagReadError.
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::rosbag {

inline constexpr std::string_view kJointStateType = "sensor_msgs/msg/JointState";

struct JointStateMessage {
  std::vector<std::string> name;
  std::vector<double> position;
};

JointStateMessage decode_joint_state(std::string_view cdr);

}  // namespace kinemora::rosbag
