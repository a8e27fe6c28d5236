# The motion rules both players carry, filled into each at __RULES__: joint
# base and side, track sampling, all angles at a phase, and clamping to limits.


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
