#!/usr/bin/env python3
"""Loop a canned humanoid motion by publishing JointTrajectory to ros2_control.

Self-contained: reads the package's own config/motions.json and samples it with
its own copy of the motion rules, so the motions can be edited without the
generator installed.
"""
import json
import math
import os

import rclpy
from ament_index_python.packages import get_package_share_directory
from rclpy.node import Node
from trajectory_msgs.msg import JointTrajectory, JointTrajectoryPoint

PKG = __PKG__
DEFAULT = __DEFAULT__
FPS = 25.0
CYCLES = 40
LIMITS = __LIMITS__


__RULES__


class MotionPlayer(Node):
    def __init__(self):
        super().__init__("motion_player")
        self.declare_parameter("motion", DEFAULT)
        name = self.get_parameter("motion").value
        path = os.path.join(get_package_share_directory(PKG), "config", "motions.json")
        with open(path, encoding="utf-8") as handle:
            library = json.load(handle)
        motions = library["motions"]
        if name not in motions:
            fallback = library["default"]
            self.get_logger().warning("motion '%s' unknown; using %s" % (name, fallback))
            name = fallback
        self.motion = motions[name]
        self.period = float(self.motion.get("period", 2.0))
        self.joint_names = __JOINTS__
        self.joints = [(j,) + _base_side(j) for j in self.joint_names]
        self.pub = self.create_publisher(JointTrajectory, "/joint_trajectory_controller/joint_trajectory", 1)
        self.get_logger().info(
            "Performing '%s' (%.1fs/cycle) on %d joints" % (name, self.period, len(self.joint_names)))
        self.sent_at = None
        self.timer = self.create_timer(1.0, self._maybe_publish)

    def now(self):
        return self.get_clock().now().nanoseconds * 1e-9

    def _maybe_publish(self):
        now = self.now()
        if self.sent_at is not None and now < self.sent_at + CYCLES * self.period - 1.0:
            return
        self.sent_at = now
        self.pub.publish(self._build())

    def _build(self):
        msg = JointTrajectory()
        msg.joint_names = list(self.joint_names)
        steps = max(2, int(math.floor(self.period * FPS)))
        n = CYCLES * steps
        for i in range(n + 1):
            t = i / FPS
            phase = (t / self.period) % 1.0
            angles = _angles(self.motion, self.joints, phase)
            point = JointTrajectoryPoint()
            point.positions = [_clamp(j, angles[j]) for j in self.joint_names]
            whole = int(math.floor(t))
            point.time_from_start.sec = whole
            point.time_from_start.nanosec = int(math.floor((t - whole) * 1e9))
            msg.points.append(point)
        return msg


def main():
    rclpy.init()
    node = MotionPlayer()
    try:
        rclpy.spin(node)
    except KeyboardInterrupt:
        pass
    finally:
        node.destroy_node()
        rclpy.shutdown()


if __name__ == "__main__":
    main()
