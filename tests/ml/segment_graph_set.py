# Writes fragment graphs in the "kinemora.seggraphs/1" layout with numpy, for
# the segmentation trainer's tests: python3 segment_graph_set.py OUT GRAPHS
# [STATEMENT...]. Each graph is a chain of 4 to 7 fragments split into two
# bodies, linked to their next and next-but-one fragments. Each STATEMENT
# runs on the dict `a` of arrays before writing (a test's way to break one).
import sys

import numpy as np

out, graphs = sys.argv[1], int(sys.argv[2])
statements = sys.argv[3:]
rng = np.random.default_rng(11)
node_off, edge_off = [0], [0]
pts, feats, labels, edges, same, efeats = [], [], [], [], [], []
for g in range(graphs):
    n = int(rng.integers(4, 8))
    cut = int(rng.integers(1, n))
    lab = [0 if i < cut else 1 for i in range(n)]
    for i in range(n):
        scale = np.ones(3)
        scale[lab[i]] = 3.0
        p = rng.standard_normal((256, 3)) * scale
        p -= p.mean(axis=0)
        pts.append((p / np.linalg.norm(scale)).astype(np.float16))
        feats.append(rng.standard_normal(7).astype(np.float32))
        labels.append(lab[i])
    count = 0
    for i in range(n):
        for j in (i + 1, i + 2):
            if j < n:
                edges.append((i, j))
                same.append(lab[i] == lab[j])
                efeats.append(rng.standard_normal(3).astype(np.float32))
                count += 1
    node_off.append(node_off[-1] + n)
    edge_off.append(edge_off[-1] + count)

a = {
    "format": np.array("kinemora.seggraphs/1"),
    "node_offsets": np.array(node_off, dtype=np.int64),
    "edge_offsets": np.array(edge_off, dtype=np.int64),
    "node_points": np.stack(pts),
    "node_feats": np.stack(feats),
    "frag_label": np.array(labels, dtype=np.int64),
    "edges": np.array(edges, dtype=np.int64).reshape(-1, 2),
    "same_part": np.array(same, dtype=bool),
    "edge_feats": np.stack(efeats),
}
for s in statements:
    exec(s)
np.savez(out, **a)
