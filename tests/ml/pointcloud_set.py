# Writes a point-cloud set in the pointclouds.npz layout with numpy, for the
# point-cloud trainer's tests: python3 pointcloud_set.py OUT ROBOTS ROWS
# [--arm] [--two-kinds] [--stored] [STATEMENT...]
# ROWS joint examples spread over ROBOTS robots: a parent cloud and an
# elongated child cloud around the interface, of every joint type; with
# --arm every joint is a revolute one about the child's long axis z; with
# --two-kinds half the joints are revolute about the long axis of a slender
# child and half prismatic along the long axis of a flat one, their features
# far apart (the set a working trainer must separate). Each
# STATEMENT runs on the dict `a` of arrays before writing (a test's way to
# break one array).
import sys

import numpy as np

out, robots, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rest = sys.argv[4:]
arm = "--arm" in rest
two_kinds = "--two-kinds" in rest
stored = "--stored" in rest
statements = [s for s in rest if s not in ("--arm", "--two-kinds", "--stored")]
rng = np.random.default_rng(3)
axes = np.eye(3, dtype=np.float32)

points, feats, types, axis, art, rid = [], [], [], [], [], []
for i in range(rows):
    kind = 1 if arm else (1 if i % 2 == 0 else 3) if two_kinds else i % 4
    long_axis = 2 if arm else int(rng.integers(0, 3))
    parent = rng.standard_normal((256, 3)) * 0.6 - [0, 0, 0.8]
    scale = np.full(3, 0.3)
    scale[long_axis] = 1.0
    if two_kinds and kind == 3:
        scale[(long_axis + 1) % 3] = 0.8  # a flat slide rather than a rod
    child = rng.standard_normal((256, 3)) * scale
    cloud = np.zeros((512, 4), dtype=np.float32)
    cloud[:256, :3] = parent
    cloud[256:, :3] = child
    cloud[256:, 3] = 1.0
    points.append(cloud.astype(np.float16))
    f = rng.standard_normal(10).astype(np.float32)
    f[0] = kind
    if two_kinds:
        f = (rng.standard_normal(10) * 0.3).astype(np.float32)
        f[0] = 2.0 if kind == 1 else -2.0
        f[5] = 4.0 if kind == 1 else 0.0
    feats.append(f)
    types.append(kind)
    moving = kind != 0
    axis.append(axes[long_axis] if moving else np.zeros(3, dtype=np.float32))
    art.append(moving)
    rid.append(i * robots // rows)

a = {
    "points": np.stack(points).astype(np.float16),
    "feats": np.stack(feats).astype(np.float32),
    "type": np.array(types, dtype=np.int8),
    "axis": np.stack(axis).astype(np.float32),
    "articulated": np.array(art, dtype=bool),
    "robot_id": np.array(rid, dtype=np.int32),
    "feature_names": np.array(["log_volume", "compactness", "extent_ratio_mid", "extent_ratio_min",
                               "inertia_gap_min", "num_cylinders", "num_planes", "max_cyl_area_frac",
                               "coaxial_with_parent", "interface_offset"]),
    "type_classes": np.array(["fixed", "revolute", "continuous", "prismatic"]),
}
for statement in statements:
    exec(statement)
(np.savez if stored else np.savez_compressed)(out, **a)
