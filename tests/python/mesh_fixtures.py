"""Generated meshes the Python tests share."""
import math


def _box(name, lo, hi, first):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    lines = ["o %s" % name]
    lines += ["v %r %r %r" % (x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    for a, b, c, d in ((1, 3, 4, 2), (5, 6, 8, 7), (1, 2, 6, 5), (3, 7, 8, 4), (1, 5, 7, 3), (2, 4, 8, 6)):
        a, b, c, d = (i + first for i in (a, b, c, d))
        lines += ["f %d %d %d" % (a, b, c), "f %d %d %d" % (a, c, d)]
    return lines


def arm_obj():
    """A base plate, an upper arm and a forearm stacked along z, as one OBJ."""
    lines = _box("base", (-0.1, -0.1, 0.0), (0.1, 0.1, 0.05), 0)
    lines += _box("upper_arm", (-0.02, -0.02, 0.05), (0.02, 0.02, 0.35), 8)
    lines += _box("forearm", (-0.02, -0.02, 0.35), (0.02, 0.02, 0.6), 16)
    return ("\n".join(lines) + "\n").encode()


# Meshes as (vertices, triangles) with 0-based indices, in millimetres.
def _ring(r, z, n):
    return [(r * math.cos(2 * math.pi * i / n), r * math.sin(2 * math.pi * i / n), z) for i in range(n)]


def _cylinder(r, h, n):
    v = _ring(r, -h / 2, n) + _ring(r, h / 2, n) + [(0.0, 0.0, -h / 2), (0.0, 0.0, h / 2)]
    t = []
    for i in range(n):
        j = (i + 1) % n
        t += [(i, j, n + j), (i, n + j, n + i), (2 * n, j, i), (2 * n + 1, n + i, n + j)]
    return v, t


def _bored_cylinder(inner, outer, h, n):
    v = []
    for z in (-h / 2, h / 2):
        v += _ring(outer, z, n) + _ring(inner, z, n)

    def at(level, wall, i):
        return level * 2 * n + wall * n + i % n

    t = []
    for i in range(n):
        t += [(at(0, 0, i), at(0, 0, i + 1), at(1, 0, i + 1)), (at(0, 0, i), at(1, 0, i + 1), at(1, 0, i)),
              (at(0, 1, i), at(1, 1, i + 1), at(0, 1, i + 1)), (at(0, 1, i), at(1, 1, i), at(1, 1, i + 1)),
              (at(0, 0, i), at(0, 1, i + 1), at(0, 0, i + 1)), (at(0, 0, i), at(0, 1, i), at(0, 1, i + 1)),
              (at(1, 0, i), at(1, 0, i + 1), at(1, 1, i + 1)), (at(1, 0, i), at(1, 1, i + 1), at(1, 1, i))]
    return v, t


def _box_mesh(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    v = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    t = []
    for a, b, c, d in ((1, 3, 4, 2), (5, 6, 8, 7), (1, 2, 6, 5), (3, 7, 8, 4), (1, 5, 7, 3), (2, 4, 8, 6)):
        t += [(a - 1, b - 1, c - 1), (a - 1, c - 1, d - 1)]
    return v, t


def _moved(mesh, offset):
    v, t = mesh
    return [(x + offset[0], y + offset[1], z + offset[2]) for x, y, z in v], t


def _joined(*meshes):
    v, t = [], []
    for mv, mt in meshes:
        t += [(a + len(v), b + len(v), c + len(v)) for a, b, c in mt]
        v += mv
    return v, t


def two_link_arm_obj(facets=32):
    """A two-link arm in millimetres, z up, that converts with two revolute
    joints: a bored pedestal; link 1 turns on a boss in that bore and ends,
    100 mm along, in a ring whose bore takes the boss of link 2."""
    parts = {
        "base": _moved(_bored_cylinder(6.0, 40.0, 20.0, facets), (0, 0, -10)),
        "upper_link": _joined(_box_mesh((-12, -10, 0), (90, 10, 8)), _moved(_cylinder(6.0, 20.0, facets), (0, 0, -10)),
                              _moved(_bored_cylinder(5.0, 10.0, 8.0, facets), (100, 0, 4))),
        "fore_link": _joined(_box_mesh((88, -8, 8), (200, 8, 14)), _moved(_cylinder(5.0, 8.0, facets), (100, 0, 4))),
    }
    lines, first = [], 1
    for name, (v, t) in parts.items():
        lines.append("o %s" % name)
        lines += ["v %r %r %r" % p for p in v]
        lines += ["f %d %d %d" % (a + first, b + first, c + first) for a, b, c in t]
        first += len(v)
    return ("\n".join(lines) + "\n").encode()
