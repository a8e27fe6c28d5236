#pragma once
// What one live launch of a workspace gathered, and the optional capability
// of an executor to make one. A launch-capable executor implements
// LiveLauncher and hands it out from Executor::launcher(); the gate never
// calls a launch otherwise.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/verify/mission.hpp"
#include "kinemora/ros2/verify/observers.hpp"

namespace kinemora::ros2::verify {

inline constexpr double kDefaultSettleTimeS = 10.0;
inline constexpr double kDefaultObserveTimeS = 6.0;

struct LiveBringupResult {
  bool launched = false;
  bool survived_settle = false;     // still running after the settle time
  std::string launch_log;
  std::vector<std::string> node_names;
  std::vector<TfEdge> tf_edges;
  Json joint_states = Json::object();  // joint name -> number
  Json controllers = Json::object();   // controller name -> state ("active", ...)
  std::optional<std::string> observer_error;
  int ros_domain_id = 0;
  std::optional<MissionEvidence> mission_evidence;
  Json costmap;                        // summary object, or null
  Json recording_paths = Json::object();

  bool operator==(const LiveBringupResult&) const = default;
};

class LiveLauncher {
 public:
  virtual ~LiveLauncher() = default;
  // Launches `bringup_pkg`'s "bringup.launch.py" in the built workspace with
  // `launch_args` appended, settles, observes, tears the launch's group down.
  // Every failure of the launched workspace is in the result; only a launch
  // that cannot be started at all (no shell, no workspace folder) throws.
  virtual LiveBringupResult launch_and_observe(const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
                                               double settle_time = kDefaultSettleTimeS,
                                               double observe_time = kDefaultObserveTimeS,
                                               const std::vector<std::string>& launch_args = {}) = 0;
};

// What a launch of the workspace must show, read from its own description
// URDF (the first "*.urdf" of src/<robot>_description/urdf, by name): the
// root link and the movable (revolute, continuous, prismatic) joints. Empty
// when there is no readable URDF.
struct ExpectedLiveShape {
  std::optional<std::string> root_link;
  std::vector<std::string> movable_joints;
};
ExpectedLiveShape expected_live_shape(const std::filesystem::path& ws_dir, const std::string& robot_name);

}  // namespace kinemora::ros2::verify
