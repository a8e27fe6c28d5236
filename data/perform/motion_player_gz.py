#!/usr/bin/env python3
"""Loop a canned humanoid motion by streaming gz.msgs.Double setpoints to gz-sim's
built-in JointPositionController -- no ROS/ros2_control involved.

Self-contained: reads the package's own config/motions.json and samples it with
its own copy of the motion rules.
"""
import json
import os
import sys
import time

# The distribution's Gazebo bindings need the pure-Python protobuf backend.
os.environ.setdefault("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION", "python")

from gz.msgs10.double_pb2 import Double  # noqa: E402
from gz.transport13 import Node  # noqa: E402

ROBOT = __ROBOT__
DEFAULT = __DEFAULT__
JOINTS = __JOINTS__
LIMITS = __LIMITS__
RAIL = __RAIL__
RATE = 50.0


__RULES__


def main():
    name = DEFAULT
    if "--motion" in sys.argv:
        at = sys.argv.index("--motion")
        if at + 1 < len(sys.argv):
            name = sys.argv[at + 1]
    here = os.path.dirname(os.path.abspath(__file__))
    path = None
    for candidate in (os.path.join(os.path.dirname(here), "config", "motions.json"),
                      os.path.join(here, "config", "motions.json")):
        if os.path.exists(candidate):
            path = candidate
            break
    if path is None:
        print("motion_player_gz: could not find motions.json", flush=True)
        return
    with open(path, encoding="utf-8") as handle:
        library = json.load(handle)
    motions = library["motions"]
    if name not in motions:
        name = library["default"]
    motion = motions[name]
    period = float(motion.get("period", 2.0))
    joints = [(j,) + _base_side(j) for j in JOINTS]
    node = Node()
    pubs = [(j, node.advertise("/%s/cmd/%s" % (ROBOT, j), Double)) for j in JOINTS]
    advance = float(motion.get("advance", 0.0)) if RAIL in JOINTS else 0.0
    line = "[gz-player] performing '%s' (%.1fs/cycle) on %d joints" % (name, period, len(JOINTS))
    if advance != 0.0:
        line += ", gliding %.2f m/s" % advance
    print(line, flush=True)
    t0 = time.time()
    while True:
        t = time.time() - t0
        phase = (t / period) % 1.0
        angles = _angles(motion, joints, phase)
        if RAIL in JOINTS:
            angles[RAIL] = advance * t
        for j, pub in pubs:
            msg = Double()
            msg.data = _clamp(j, angles[j])
            pub.publish(msg)
        time.sleep(1.0 / RATE)


if __name__ == "__main__":
    main()
