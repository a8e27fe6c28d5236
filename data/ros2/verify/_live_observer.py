"""Samples a running ROS 2 graph for a fixed window into one JSON document.

Started by the live launch executor with the launched workspace's
ROS_DOMAIN_ID. It joins the graph as the node "kinemora_gate_observer",
listens to /tf, /tf_static, /joint_states, /odom and /global_costmap/costmap,
and writes what it saw to --out on one line:

  {"tf_edges": [], "joint_states": {}, "node_names": [], "odom_pose": null,
   "costmap": null, "error": null}

It judges nothing. The ROS 2 client library and the message packages are
loaded inside main(), so the program runs under whichever interpreter has the
ROS 2 installation on its path, and a missing installation becomes the
document's "error" rather than a failure to start. Non-finite joint positions
are written as the bare token NaN (an odometry infinity as Infinity).
"""

import argparse
import json
import math
import time


def main():
    parser = argparse.ArgumentParser(description="Observe a running ROS 2 graph for a fixed window.")
    parser.add_argument("--duration", type=float, default=6.0, help="length of the observation window in seconds")
    parser.add_argument("--out", required=True, help="file the observer document is written to")
    args = parser.parse_args()

    result = {
        "tf_edges": [],
        "joint_states": {},
        "node_names": [],
        "odom_pose": None,
        "costmap": None,
        "error": None,
    }
    try:
        import rclpy
        from nav_msgs.msg import OccupancyGrid, Odometry
        from rclpy.node import Node
        from rclpy.qos import DurabilityPolicy, QoSProfile
        from sensor_msgs.msg import JointState
        from tf2_msgs.msg import TFMessage

        rclpy.init()
        try:
            node = Node("kinemora_gate_observer")
            tf_edges = set()
            joint_state = {}
            state = {"odom_pose": None, "costmap": None}

            def _tf_cb(msg):
                for transform in msg.transforms:
                    tf_edges.add((transform.header.frame_id, transform.child_frame_id))

            def _joint_state_cb(msg):
                joint_state.clear()
                for name, position in zip(msg.name, msg.position):
                    value = float(position)
                    joint_state[name] = value if math.isfinite(value) else float("nan")

            def _odom_cb(msg):
                position = msg.pose.pose.position
                state["odom_pose"] = {"x": position.x, "y": position.y}

            def _costmap_cb(msg):
                unknown = free = lethal = total = 0
                for cell in msg.data:
                    total += 1
                    if cell < 0:
                        unknown += 1
                    elif cell < 50:
                        free += 1
                    else:
                        lethal += 1
                state["costmap"] = {
                    "width": msg.info.width,
                    "height": msg.info.height,
                    "unknown": unknown,
                    "free": free,
                    "lethal": lethal,
                    "total": total,
                }

            # Latched publishers (static transforms, the last costmap) reach
            # an observer that joined after they published only with these.
            static_profile = QoSProfile(depth=20, durability=DurabilityPolicy.TRANSIENT_LOCAL)
            costmap_profile = QoSProfile(depth=1, durability=DurabilityPolicy.TRANSIENT_LOCAL)
            node.create_subscription(TFMessage, "/tf", _tf_cb, 20)
            node.create_subscription(TFMessage, "/tf_static", _tf_cb, static_profile)
            node.create_subscription(JointState, "/joint_states", _joint_state_cb, 20)
            node.create_subscription(Odometry, "/odom", _odom_cb, 10)
            node.create_subscription(OccupancyGrid, "/global_costmap/costmap", _costmap_cb, costmap_profile)

            # The host's clock, not ROS time: a slow simulator cannot stretch
            # the window.
            deadline = time.monotonic() + args.duration
            while time.monotonic() < deadline:
                rclpy.spin_once(node, timeout_sec=0.2)

            result["tf_edges"] = [list(edge) for edge in sorted(tf_edges)]
            result["joint_states"] = dict(joint_state)
            result["node_names"] = sorted(node.get_node_names())
            result["odom_pose"] = state["odom_pose"]
            result["costmap"] = state["costmap"]
            node.destroy_node()
        finally:
            rclpy.shutdown()
    except Exception as e:
        result["error"] = "%s: %s" % (type(e).__name__, e)

    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
