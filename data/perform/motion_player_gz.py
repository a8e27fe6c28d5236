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


def _base_side(name):
    rest = name[2:] if name.startswith("j_") else name
    if rest.startswith("left_"):
        return rest[5:], "left"
    if rest.startswith("right_"):
        return rest[6:], "right"
    return rest, "center"


def _sample(keys, phase):
    p = phase % 1.0
    ordered = sorted(keys, key=lambda k: k[0])
    if p <= ordered[0][0]:
        return float(ordered[0][1])
    for (p0, a0), (p1, a1) in zip(ordered, ordered[1:]):
        if p0 <= p <= p1:
            if p1 == p0:
                return float(a1)
            t = (p - p0) / (p1 - p0)
            return float(a0 + t * (a1 - a0))
    return float(ordered[-1][1])


def _angles(motion, joints, phase):
    out = {name: 0.0 for name, _base, _side in joints}
    for track in motion.get("tracks", []):
        base = track["base"]
        keys = track["keys"]
        sides = track.get("sides", "both")
        right_phase = float(track.get("right_phase", 0.0))
        mirror = bool(track.get("mirror", False))
        for name, jbase, side in joints:
            if jbase != base:
                continue
            if sides in ("left", "right") and side != sides:
                continue
            value = _sample(keys, phase + right_phase if side == "right" else phase)
            if mirror and side == "right":
                value = -value
            out[name] = value
    return out


def _clamp(name, value):
    bounds = LIMITS.get(name)
    if bounds is None:
        return value
    lower, upper = bounds
    if value < lower:
        return lower
    if value > upper:
        return upper
    return value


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
