#!/usr/bin/python3
"""The contact stage in numpy/SciPy, the comparison for kinemora_bench_contact_tree.

The same algorithm as features::build_contact_tree on the same generated
assemblies (boxes of slightly varying size in a 10 x 10 grid of layers, each
touching its neighbours): tolerance = 0.02 x the assembly diagonal; the pairs
whose boxes lie within it; per part a cloud of 1500 seeded surface samples
(area-weighted triangles, uniform barycentric points) plus every vertex, and
a KD-tree over it (cKDTree); per pair both one-way nearest searches bounded
at 2 x tol, the distance, the interface (mean midpoint of the 25 nearest of
each side) and the strength (points within 1.5 x max(tol, distance)); the
maximum spanning tree over the strengths. Queries are vectorised per pair,
as the C++ stage batches them.

usage: /usr/bin/python3 bench/contact_scipy.py [--parts 50,200,800] [--repeat 3] [--workers N]
Prints the median seconds per size. --workers is handed to cKDTree.query
(1, the default, is one thread; -1 every core).
"""
import argparse
import statistics
import time

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import minimum_spanning_tree
from scipy.spatial import cKDTree

SAMPLES = 1500
INTERFACE = 25


def box(x0, y0, z0, x1, y1, z1):
    v = np.array([[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0],
                  [x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]], dtype=float)
    f = np.array([[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4],
                  [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]])
    return v, f


def generated(n):
    meshes = []
    for k in range(n):
        x, y, z = k % 10, (k // 10) % 10, k // 100
        s = 1.0 + 0.02 * ((k * 7) % 5)
        meshes.append(box(1.1 * x, 1.1 * y, z, 1.1 * x + s * 1.1, 1.1 * y + 1.1, z + 1))
    return meshes


def cloud(v, f, rng):
    a, b, c = v[f[:, 0]], v[f[:, 1]], v[f[:, 2]]
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)
    tri = rng.choice(len(f), size=SAMPLES, p=area / area.sum())
    r1, r2 = rng.random(SAMPLES), rng.random(SAMPLES)
    flip = r1 + r2 > 1
    r1[flip], r2[flip] = 1 - r1[flip], 1 - r2[flip]
    pts = a[tri] + r1[:, None] * (b[tri] - a[tri]) + r2[:, None] * (c[tri] - a[tri])
    return np.vstack([pts, v])


def pair_contact(pa, ta, pb, tb, tol, workers):
    ub = 2 * tol
    d_ab, i_ab = tb.query(pa, k=1, distance_upper_bound=ub, workers=workers)
    d_ba, i_ba = ta.query(pb, k=1, distance_upper_bound=ub, workers=workers)
    distance = min(d_ab.min(), d_ba.min())
    if not np.isfinite(distance):
        return None
    mids = []
    for d, i, src, dst in ((d_ab, i_ab, pa, pb), (d_ba, i_ba, pb, pa)):
        take = min(INTERFACE, len(d))
        near = np.argpartition(d, take - 1)[:take]
        near = near[np.isfinite(d[near])]
        mids.append(0.5 * (src[near] + dst[i[near]]))
    interface = np.vstack(mids).mean(axis=0)
    band = max(tol, distance) * 1.5 + 1e-9
    strength = int((d_ab <= band).sum() + (d_ba <= band).sum())
    return distance, interface, strength


def contact_stage(meshes, workers, seed=0):
    rng = np.random.default_rng(seed)
    lo = np.array([m[0].min(axis=0) for m in meshes])
    hi = np.array([m[0].max(axis=0) for m in meshes])
    tol = max(1e-5, 0.02 * np.linalg.norm(hi.max(axis=0) - lo.min(axis=0)))
    n = len(meshes)
    clouds, trees = [None] * n, [None] * n
    rows, cols, weights = [], [], []
    for i in range(n):
        # Box gaps of part i against every later part at once.
        sep = np.maximum(0.0, np.maximum(lo[i], lo[i + 1:]) - np.minimum(hi[i], hi[i + 1:]))
        for j in (i + 1 + np.nonzero(np.linalg.norm(sep, axis=1) <= tol)[0]):
            for k in (i, j):
                if trees[k] is None:
                    clouds[k] = cloud(*meshes[k], rng)
                    trees[k] = cKDTree(clouds[k])
            m = pair_contact(clouds[i], trees[i], clouds[j], trees[j], tol, workers)
            if m is not None and m[0] <= tol:
                rows.append(i)
                cols.append(j)
                weights.append(m[2] - 1e-6 * m[0])
    graph = coo_matrix((-np.array(weights, dtype=float), (rows, cols)), shape=(n, n)).tocsr()
    tree = minimum_spanning_tree(graph)
    return len(weights), tree.nnz


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--parts", default="50,200,800")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workers", type=int, default=1)
    a = ap.parse_args()
    for n in (int(x) for x in a.parts.split(",")):
        meshes = generated(n)
        times = []
        for _ in range(a.repeat):
            t = time.perf_counter()
            contacts, edges = contact_stage(meshes, a.workers)
            times.append(time.perf_counter() - t)
        print(f"parts {n:4d}: {statistics.median(times):8.3f} s (median of {a.repeat}), "
              f"{contacts} contacts, {edges} tree edges")


if __name__ == "__main__":
    main()
