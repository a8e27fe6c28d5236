# Writes a graph set in the "kinemora.graphs/1" layout with numpy, for the
# trainer's tests: python3 gnn_graph_set.py OUT ROBOTS [--stored] [--two-kinds]
# [STATEMENT...]
# Each robot is a chain of 3 to 6 parts (its joints) plus proximity edges
# that are no joints; with --two-kinds every joint is either revolute about a
# slender child's long axis or prismatic along a flat child's long axis, the
# child's features telling which (the set a working trainer must separate);
# a graph with no edge is written when ROBOTS is given as
# "<n>+empty". Each STATEMENT runs on the dict `a` of arrays before writing
# (a test's way to break one array).
import sys

import numpy as np

out, robots_arg = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]
stored = "--stored" in rest
two_kinds = "--two-kinds" in rest
statements = [s for s in rest if s not in ("--stored", "--two-kinds")]
robots = int(robots_arg.split("+")[0])
with_empty = robots_arg.endswith("+empty")
rng = np.random.default_rng(7)
axes = np.eye(3, dtype=np.float32)

names, nodes, edge_counts, edges = [], [], [], []
node_points, node_feats, cand = [], [], []
is_joint, edge_type, edge_axis, articulated, actuated, edge_feats = [], [], [], [], [], []
for r in range(robots + (1 if with_empty else 0)):
    n = int(rng.integers(3, 7))
    if with_empty and r == robots:
        n = 1
    names.append("robot_%d_ü" % r)
    nodes.append(n)
    kinds = [1 if (i + r) % 2 else 3 for i in range(n)]
    for i in range(n):
        # Elongated clouds: the long axis differs per part.
        scale = np.ones(3)
        scale[i % 3] = 3.0
        if two_kinds and kinds[i] == 3:
            scale[(i + 1) % 3] = 2.5  # a flat slide rather than a rod
        pts = rng.standard_normal((256, 3)) * scale
        pts -= pts.mean(axis=0)
        node_points.append((pts / np.linalg.norm(scale)).astype(np.float16))
        f = rng.standard_normal(7).astype(np.float32)
        if two_kinds:
            f = (f * 0.3).astype(np.float32)
            f[0] = 2.0 if kinds[i] == 1 else -2.0
            f[5] = 4.0 if kinds[i] == 1 else 0.0
        node_feats.append(f)
        cand.append((axes[i % 3] * rng.uniform(0.2, 1.0)).astype(np.float32))
    count = 0
    for i in range(1, n):
        edges.append((i - 1, i))
        kind = kinds[i] if two_kinds else int(rng.integers(0, 4))
        is_joint.append(True)
        edge_type.append(kind)
        art = kind != 0
        articulated.append(art)
        actuated.append(art and bool(rng.integers(0, 2)))
        edge_axis.append(axes[i % 3] * (2.0 if art else 0.0))
        edge_feats.append(rng.standard_normal(3).astype(np.float32))
        count += 1
    for i in range(n - 2):
        edges.append((i, i + 2))
        is_joint.append(False)
        edge_type.append(-1)
        articulated.append(False)
        actuated.append(False)
        edge_axis.append(np.zeros(3, dtype=np.float32))
        edge_feats.append(rng.standard_normal(3).astype(np.float32))
        count += 1
    edge_counts.append(count)

a = {
    "format": np.array(["kinemora.graphs/1"]),
    "robot": np.array(names),
    "node_offsets": np.concatenate([[0], np.cumsum(nodes)]).astype(np.int64),
    "edge_offsets": np.concatenate([[0], np.cumsum(edge_counts)]).astype(np.int64),
    "node_points": np.stack(node_points).astype(np.float16),
    "node_feats": np.stack(node_feats).astype(np.float32),
    "node_cand_axis": np.stack(cand).astype(np.float32),
    "edges": np.array(edges, dtype=np.int64).reshape(-1, 2),
    "is_joint": np.array(is_joint, dtype=bool),
    "edge_type": np.array(edge_type, dtype=np.int64),
    "edge_axis": np.array(edge_axis, dtype=np.float32).reshape(-1, 3),
    "edge_articulated": np.array(articulated, dtype=bool),
    "edge_actuated": np.array(actuated, dtype=bool),
    "edge_feats": np.array(edge_feats, dtype=np.float32).reshape(-1, 3),
}
for statement in statements:
    exec(statement)
(np.savez if stored else np.savez_compressed)(out, **a)
