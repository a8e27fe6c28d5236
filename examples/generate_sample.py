#!/usr/bin/python3
"""Writes sample_mechanism.obj beside this script: the mesh twin of sample_mechanism.step.

The same mechanism as the STEP sample (kinemora-make-sample), part for part and
millimetre for millimetre (Z up; the converter's unit pass turns it into metres):

  base_plate   150 x 130 x 10 plate with a vertical bore, the fixed base
  spindle      a round spindle standing in the bore, turning about its own
               vertical axis: the hinge
  arm          a bar fastened on top of the spindle, turning with it
  rail         a straight guide rail fastened on the plate, along +x
  slider       a carriage riding on the rail: the slide
  control_box  a housing fastened on the plate

Only the parts that are meant to touch do (the spindle touches the plate only
in its bore), so the contact tree is base_plate -> spindle -> arm,
base_plate -> rail -> slider and base_plate -> control_box. Unlike the STEP
file, the mesh declares no joint: both are found from the geometry alone.

Why these shapes:
- The spindle and the bore are the same 64-sided prism, so the spindle's wall
  lies on the bore's. The spindle is slender (length over diameter 4.5) but
  thick (diameter about 9 % of the assembly diagonal): turned about its axis
  it lands on its own surface, and it does not count as a screw or pin.
- The plate carries three parts (spindle, rail, box), which makes it the hub
  of the assembly's structure and so the fixed base.
- The rail is much longer than broad and the carriage shorter than the rail:
  a part named as a slider riding on such a guide slides along it, as far as
  the rail's length lets it. The arm and the housing are plain boxes: no
  rotational symmetry, so they stay rigid.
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

FACETS = 64  # sides of the spindle and of its bore
SPINDLE_X, SPINDLE_Y, SPINDLE_R = 35.0, 65.0, 10.0  # the shared axis and radius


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


def ring(center_xy, radius, z, facets):
    """The bore's polygon at height z, counter-clockwise seen from +Z."""
    cx, cy = center_xy
    return [(cx + radius * math.cos(2.0 * math.pi * k / facets), cy + radius * math.sin(2.0 * math.pi * k / facets), z)
            for k in range(facets)]


def rectangle_loop(lo, hi, center_xy, facets, z):
    """The plate's outline at height z, counter-clockwise from +Z: where each ray
    of the bore's polygon meets the rectangle, with the four corners put in
    angle order among them (both loops are star-shaped about the bore's axis)."""
    cx, cy = center_xy
    points = []
    for k in range(facets):
        a = 2.0 * math.pi * k / facets
        dx, dy = math.cos(a), math.sin(a)
        t = min([(hi[0] - cx) / dx if dx > 1e-12 else math.inf, (lo[0] - cx) / dx if dx < -1e-12 else math.inf,
                 (hi[1] - cy) / dy if dy > 1e-12 else math.inf, (lo[1] - cy) / dy if dy < -1e-12 else math.inf])
        points.append((a, (cx + t * dx, cy + t * dy, z)))
    for x, y in ((hi[0], hi[1]), (lo[0], hi[1]), (lo[0], lo[1]), (hi[0], lo[1])):
        a = math.atan2(y - cy, x - cx) % (2.0 * math.pi)
        if all(abs(a - b) > 1e-12 for b, _ in points):
            points.append((a, (x, y, z)))
    points.sort(key=lambda item: item[0])
    return [p for _, p in points]


def plate_with_bore(lo, hi, center_xy, radius, facets):
    """A box with a vertical round bore through it: the annulus between the
    outline and the bore zipped into triangles on top and bottom, the outer
    walls and the bore's wall; closed and outward-wound, 0-based."""
    outer_b = rectangle_loop(lo, hi, center_xy, facets, lo[2])
    outer_t = [(x, y, hi[2]) for x, y, _ in outer_b]
    inner_b = ring(center_xy, radius, lo[2], facets)
    inner_t = ring(center_xy, radius, hi[2], facets)
    n_out = len(outer_b)
    verts = outer_b + outer_t + inner_b + inner_t
    ob, ot, ib, it = 0, n_out, 2 * n_out, 2 * n_out + facets
    cx, cy = center_xy

    def angle(p):
        return math.atan2(p[1] - cy, p[0] - cx) % (2.0 * math.pi)

    faces = []
    # The annulus: walk both loops once round in angle order.
    i = j = 0
    while i < facets or j < n_out:
        a_inner = angle(inner_b[(i + 1) % facets]) if i < facets else math.inf
        a_outer = angle(outer_b[(j + 1) % n_out]) if j < n_out else math.inf
        if i + 1 == facets:
            a_inner = 2.0 * math.pi
        if j + 1 == n_out:
            a_outer = 2.0 * math.pi
        if i < facets and (j >= n_out or a_inner <= a_outer):
            i0, i1, o0 = i % facets, (i + 1) % facets, j % n_out
            faces.append((it + i0, ot + o0, it + i1))  # top, facing +Z
            faces.append((ib + i0, ib + i1, ob + o0))  # bottom, facing -Z
            i += 1
        else:
            o0, o1, i0 = j % n_out, (j + 1) % n_out, i % facets
            faces.append((ot + o0, ot + o1, it + i0))
            faces.append((ob + o0, ib + i0, ob + o1))
            j += 1
    for j in range(n_out):  # outer walls, facing out
        n = (j + 1) % n_out
        faces.append((ob + j, ob + n, ot + n))
        faces.append((ob + j, ot + n, ot + j))
    for k in range(facets):  # the bore's wall, facing its axis
        n = (k + 1) % facets
        faces.append((ib + k, it + n, ib + n))
        faces.append((ib + k, it + k, it + n))
    return verts, faces


def parts():
    return [
        ("base_plate", plate_with_bore((0.0, 0.0, 0.0), (150.0, 130.0, 10.0), (SPINDLE_X, SPINDLE_Y), SPINDLE_R,
                                       FACETS)),
        # z 0..90, flush with the plate's underside.
        ("spindle", round_bar((SPINDLE_X, SPINDLE_Y), SPINDLE_R, 0.0, 90.0, FACETS)),
        # On the spindle's top, 80 mm over the plate.
        ("arm", box((25.0, 55.0, 90.0), (45.0, 125.0, 102.0))),
        ("rail", box((70.0, 55.0, 10.0), (140.0, 75.0, 25.0))),
        # Seated on the rail's top, 15 mm over the plate.
        ("slider", box((90.0, 45.0, 25.0), (120.0, 85.0, 45.0))),
        # Clear of the rail and of the carriage's travel.
        ("control_box", box((100.0, 95.0, 10.0), (140.0, 127.0, 40.0))),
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
