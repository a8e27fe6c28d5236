#!/usr/bin/python3
"""Writes sample_mechanism.obj beside this script: a small articulated mechanism.

The assembly (millimetres, Z up; the converter's unit pass turns it into metres),
a small slewing jib beside a linear stage:

  base_plate   a flat plate, the fixed base
  turret       a round bar standing on the plate, turning about its own
               vertical axis: the hinge
  jib          a bar fastened across the top of the turret, turning with it
  rail         a straight guide rail fastened along the plate
  slider       a carriage block riding on the rail
  control_box  a housing fastened on the plate

Only the parts that are meant to touch do: every other pair is kept well
apart (more than 2 % of the assembly diagonal), so the contact tree is
base_plate -> turret -> jib, base_plate -> rail -> slider and
base_plate -> control_box.

Why these shapes:
- The turret is a 64-sided prism, slender (length over diameter about 5) but
  thick (diameter about 8 % of the assembly diagonal). Turned about its axis
  it lands on its own surface to well within the hinge test's tolerance
  even though that test measures against a random surface sample; a squat
  disc of the same sample density does not (its sampling noise alone is
  about the tolerance). Being thick, it does not count as a screw or pin.
- The plate touches three bulky parts (turret, rail, control box), which makes
  it the hub of the assembly's structure; with only two it would sit in the
  middle of a chain and the chain's end would become the fixed base.
- The jib, the slider and the housing are plain boxes: no rotational
  symmetry, so they stay rigid on geometry. The rail and the slider carry
  the names that mark a linear guide and its carriage.
- Names avoid the words that mean a base (e.g. "turntable"), a fastener
  ("pin"), a ram ("cylinder") or a structural member that never turns
  ("mast", "tube", "beam").

Standard library only. The output is the same bytes on every run: fixed
part order, fixed vertex order, numbers printed with a fixed format.

Usage: /usr/bin/python3 examples/generate_sample.py [output.obj]
"""

import math
import os
import sys

FACETS = 64  # sides of the turret


def fmt(value):
    """A coordinate in millimetres with four decimals and no negative zero."""
    text = "%.4f" % value
    return "0.0000" if text == "-0.0000" else text


def box(lo, hi):
    """An axis-aligned box: 8 vertices, 12 outward-wound triangles (0-based indices)."""
    verts = []
    for i in range(8):
        verts.append((hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2]))
    faces = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    return verts, faces


def round_bar(center_xy, radius, z0, z1, facets):
    """A closed prism about a vertical axis: two rings, two cap centres; outward-wound, 0-based."""
    cx, cy = center_xy
    verts = []
    for z in (z0, z1):
        for k in range(facets):
            a = 2.0 * math.pi * k / facets
            verts.append((cx + radius * math.cos(a), cy + radius * math.sin(a), z))
    bottom_c = len(verts)
    verts.append((cx, cy, z0))
    top_c = len(verts)
    verts.append((cx, cy, z1))
    faces = []
    for k in range(facets):
        n = (k + 1) % facets
        b0, b1, t0, t1 = k, n, facets + k, facets + n
        faces.append((b0, b1, t1))  # side, outward
        faces.append((b0, t1, t0))
        faces.append((bottom_c, b1, b0))  # bottom cap, facing -Z
        faces.append((top_c, t0, t1))  # top cap, facing +Z
    return verts, faces


def parts():
    plate_top = 15.0
    turret_top = plate_top + 220.0
    return [
        ("base_plate", box((-180.0, -120.0, 0.0), (180.0, 120.0, plate_top))),
        ("turret", round_bar((-110.0, 0.0), 20.0, plate_top, turret_top, FACETS)),
        ("jib", box((-130.0, -12.0, turret_top), (10.0, 12.0, turret_top + 20.0))),
        ("rail", box((0.0, -15.0, plate_top), (160.0, 15.0, plate_top + 18.0))),
        ("slider", box((40.0, -28.0, plate_top + 18.0), (100.0, 28.0, plate_top + 48.0))),
        ("control_box", box((60.0, 60.0, plate_top), (160.0, 110.0, plate_top + 40.0))),
    ]


def obj_text():
    lines = ["# kinemora sample mechanism (millimetres, Z up); written by generate_sample.py"]
    base = 1
    for name, (verts, faces) in parts():
        lines.append("o " + name)
        for v in verts:
            lines.append("v %s %s %s" % (fmt(v[0]), fmt(v[1]), fmt(v[2])))
        for f in faces:
            lines.append("f %d %d %d" % (f[0] + base, f[1] + base, f[2] + base))
        base += len(verts)
    return "\n".join(lines) + "\n"


def main(argv):
    import argparse

    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        prog=os.path.basename(argv[0]),
        description="Write the sample mechanism as an OBJ file (millimetres, Z up).")
    parser.add_argument("output", nargs="?", default=os.path.join(here, "sample_mechanism.obj"),
                        help="where to write the OBJ (default: sample_mechanism.obj beside this script)")
    target = parser.parse_args(argv[1:]).output
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write(obj_text())
    print(target)


if __name__ == "__main__":
    main(sys.argv)
