# Reference for one labeled synthetic assembly, written from the documented
# draw order with numpy's default_rng: prints one line per primitive, its
# label, kind ("box" or "cyl"), size and centre in the assembly frame.
import math
import sys

import numpy as np


def tr(x, y, z):
    t = np.eye(4)
    t[:3, 3] = (x, y, z)
    return t


def rot(angle, axis):
    axis = np.asarray(axis, dtype=float)
    axis = axis / np.linalg.norm(axis)
    c, s = math.cos(angle), math.sin(angle)
    x, y, z = axis
    k = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
    t = np.eye(4)
    t[:3, :3] = c * np.eye(3) + s * k + (1 - c) * np.outer(axis, axis)
    return t


def box(sx, sy, sz, c):
    return ("box", (sx, sy, sz), c)


def cyl(r, h, c):
    return ("cyl", (r, h), c)


def base(rng, s):
    u = rng.uniform(0.8, 1.3)
    w = 0.12 * s * u
    t = 0.022 * s
    bh = 0.03 * s
    parts = [box(w, w, t, (0, 0, t / 2)), cyl(0.028 * s, bh, (0, 0, t + bh / 2))]
    for sx in (-1, 1):
        for sy in (-1, 1):
            parts.append(box(0.02 * s, 0.02 * s, t, ((sx * w) / 2.4, (sy * w) / 2.4, t / 2)))
    return parts, t + bh


def servo(rng, s):
    bw, bd, bh = 0.04 * s, 0.022 * s, 0.045 * s
    parts = [box(bw, bd, bh, (0, 0, bh / 2)), cyl(0.008 * s, 0.018 * s, (0, 0, bh + 0.009 * s))]
    for sign in (-1, 1):
        parts.append(box(0.012 * s, bd, 0.006 * s, (sign * (bw / 2 + 0.005 * s), 0, bh * 0.8)))
    return parts, bh + 0.018 * s


def bracket(rng, s):
    bw, bd = 0.05 * s, 0.04 * s
    wall_h = 0.04 * s * rng.uniform(0.8, 1.4)
    parts = [box(bw, bd, 0.01 * s, (0, 0, 0.005 * s))]
    for sign in (-1, 1):
        parts.append(box(0.01 * s, bd, wall_h, (sign * (bw / 2 - 0.005 * s), 0, wall_h / 2)))
    return parts, wall_h


def link(rng, s):
    L = rng.uniform(0.06, 0.18) * s
    a = 0.028 * s
    parts = [box(a, a, L, (0, 0, L / 2))]
    if rng.random() < 0.5:
        parts.append(cyl(a * 0.45, L * 0.9, (0, 0, L / 2)))
    else:
        parts.append(box(a * 0.4, a * 1.6, L * 0.5, (0, 0, L * 0.5)))
    return parts, L


def finger(rng, s):
    a = 0.012 * s
    L = 0.05 * s * rng.uniform(0.8, 1.3)
    return [box(a, a, L, (0, 0, L / 2)), box(a * 1.8, a, a, (0, 0, L))], L


rng = np.random.default_rng(int(sys.argv[1]))
s = rng.uniform(0.85, 1.5)
n = int(rng.integers(3, 7))
overlap = 0.01 * s
out = []


def place(parts, T, label):
    for kind, size, c in parts:
        p = T @ np.array([c[0], c[1], c[2], 1.0])
        out.append((label, kind, size, p[:3]))


parts, h = base(rng, s)
place(parts, tr(0, 0, 0), 0)
cursor = h
for i in range(n):
    parts, h = (servo, bracket, link)[i % 3](rng, s)
    dx = rng.uniform(-0.006, 0.006)
    dy = rng.uniform(-0.006, 0.006)
    T = tr(dx * s, dy * s, cursor - overlap)
    T = T @ rot(rng.uniform(0, 2 * math.pi), (0, 0, 1))
    T = T @ rot(rng.uniform(-0.25, 0.25), (1, 0, 0))
    place(parts, T, i + 1)
    cursor = cursor + (h - overlap)
if rng.random() < 0.5:
    for k, side in enumerate((-1, 1)):
        parts, _ = finger(rng, s)
        splay = rng.uniform(0.0, 0.3)
        T = tr(side * 0.012 * s, 0, cursor - overlap) @ rot(side * splay, (0, 1, 0))
        place(parts, T, n + 1 + k)
for label, kind, size, c in out:
    print(label, kind, " ".join(repr(float(v)) for v in size), " ".join(repr(float(v)) for v in c))
