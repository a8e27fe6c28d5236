#pragma once
// The evidence observers: six pure checks, each judging one kind of evidence
// from a launched ROS 2 workspace (console lines, TF edges, joint states,
// node states, per-node parameters, a costmap summary) and returning one
// Observation. They read plain values only, so a live launch, a replayed
// recording and evidence built by hand are judged alike.
//
// Every check: `ok` is true exactly when there are no findings; `detail` is
// the check's fixed pass text or the findings (several kinds joined by "; "
// in the order they are tested); `evidence` holds the check's own keys.
// Names in messages are sorted and written as a Python list of str
// literals: ['map', 'world'].
//
// Evidence that was not observed is not a pass: an empty TF edge list or
// an empty joint-state mapping fails as "not observed" (an absent costmap
// stays a pass, since it only means no navigation stack ran). Callers that
// know what must be there pass it: the URDF root link as a required frame,
// the movable joints as required joints.
//
// Malformed evidence (a joint value that is not a number, parameters that
// are not a mapping) raises ArgumentError; nothing else is thrown.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2::verify {

struct Observation {
  std::string check;  // "rosout_errors", "tf_tree", ...
  bool ok = false;
  std::string detail;
  Json evidence = Json::object();

  bool operator==(const Observation&) const = default;
  // "check", "ok", "detail", "evidence", in that order.
  Json to_dict() const;
};

using TfEdge = std::pair<std::string, std::string>;  // (parent, child)

// Lines tagged [error] or [fatal] (the first of [debug] [info] [warn] [error]
// [fatal] found in the lower-cased line decides), and untagged lines holding
// "error:" or "fatal:". Evidence {"hits": the first 20 hits}.
Observation check_rosout_errors(const std::vector<std::string>& lines);

// More than one root, more than one parent of "odom", and each required
// frame that never appears. No edges at all: "no TF edges observed".
// Evidence {"roots", "frame_count"}.
Observation check_tf_tree(const std::vector<TfEdge>& edges,
                          const std::optional<std::vector<std::string>>& required_frames = std::nullopt);

// `values`: a JSON object joint name -> number. Non-finite values, and each
// required joint without a value. No values at all: "no joint states
// observed". Evidence {"bad_joints", and "missing_joints" when joints are
// required}.
Observation check_joint_states_finite(const Json& values,
                                      const std::optional<std::vector<std::string>>& required_joints = std::nullopt);

// `node_states`: node name -> state text; alive is exactly "active" or
// "running". Evidence {"dead": name -> state}.
Observation check_node_liveness(const Json& node_states);

// `node_params`: node name -> {parameter: value}. Nodes without
// "use_sim_time", and nodes whose value is not true (true, a number equal
// to 1, "true" or "True"). Evidence {"missing", "mismatched"}.
Observation check_use_sim_time_consistent(const Json& node_params);

// `costmap`: the summary {"width", "height", "unknown", "free", "lethal",
// "total"} or null (no navigation stack: a pass with empty evidence).
// Zero cells, all unknown or all lethal fail; the summary is the evidence.
Observation check_costmap_sane(const Json& costmap);

}  // namespace kinemora::ros2::verify
