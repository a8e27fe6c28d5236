import hashlib
import os
import struct
import subprocess
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import kinemora
from kinemora import AssemblyPart, JointKind, JointPrediction
from kinemora.models import PartMesh
from kinemora.render import render_assembly_views, render_candidate_sheet

# A generated arm: boxes stacked on a base, revolute joints between them.
ARM = """
import numpy as np
from kinemora import AssemblyPart, JointKind, JointPrediction
from kinemora.models import PartMesh

def box(name, c, h):
    corners = [[c[k] + (h[k] if (i >> k) & 1 else -h[k]) for k in range(3)] for i in range(8)]
    faces = [[0,1,3],[0,3,2],[4,6,7],[4,7,5],[0,4,5],[0,5,1],[2,3,7],[2,7,6],[0,2,6],[0,6,4],[1,5,7],[1,7,3]]
    return AssemblyPart(PartMesh(name, np.array(corners, dtype=float), np.array(faces, dtype=np.int64)))

parts = [box("base", (0, 0, 0.05), (0.15, 0.15, 0.05)), box("upper_arm", (0, 0, 0.3), (0.03, 0.03, 0.2)),
         box("forearm", (0.17, 0, 0.5), (0.15, 0.025, 0.025))]
joints = [JointPrediction("base", "upper_arm", JointKind.REVOLUTE, (0.0, 0.0, 1.0), (0.0, 0.0, 0.1)),
          JointPrediction("upper_arm", "forearm", JointKind.REVOLUTE, (0.0, 1.0, 0.0), (0.0, 0.0, 0.5))]
"""

DIGEST = """
import hashlib
from kinemora.render import render_assembly_views, render_candidate_sheet
images = render_assembly_views(parts, joints, max_images=2) + [render_candidate_sheet(parts, joints, joints)]
print(hashlib.sha256(b"".join(images)).hexdigest())
"""


def arm():
    scope = {}
    exec(ARM, scope)
    return scope["parts"], scope["joints"]


def png_header(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert zlib.crc32(data[12:29]) == struct.unpack(">I", data[29:33])[0]
    return width, height, depth, colour


def test_views_and_sheet_are_rgb8_pngs_within_their_bounds():
    parts, joints = arm()
    views = render_assembly_views(parts, joints, max_images=2)
    assert len(views) == 2 and all(isinstance(v, bytes) for v in views)
    for v in views:
        w, h, depth, colour = png_header(v)
        assert (depth, colour) == (8, 2) and 0 < w <= 760 and 0 < h <= 760
    assert render_assembly_views(parts, joints, max_images=1) == views[:1]
    sheet = render_candidate_sheet(parts, joints, joints)
    w, h, depth, colour = png_header(sheet)
    assert (depth, colour) == (8, 2) and 0 < w <= 960 and 0 < h <= 960


def test_nothing_to_draw_is_an_empty_answer():
    parts, joints = arm()
    assert render_assembly_views([], joints) == []
    assert render_assembly_views(parts, joints, max_images=0) == []
    assert render_candidate_sheet(parts, joints, []) is None
    broken = PartMesh("bad", np.zeros((3, 3)), np.array([[0, 1, 7]], dtype=np.int64))
    assert render_assembly_views([AssemblyPart(broken)], []) == []


def test_same_bytes_across_threads_and_processes():
    parts, joints = arm()
    here = hashlib.sha256(
        b"".join(render_assembly_views(parts, joints, max_images=2) + [render_candidate_sheet(parts, joints, joints)])
    ).hexdigest()
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lambda _: render_assembly_views(parts, joints, max_images=2), range(4)))
    assert all(t == threaded[0] for t in threaded)
    assert hashlib.sha256(b"".join(threaded[0] + [render_candidate_sheet(parts, joints, joints)])).hexdigest() == here
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.dirname(kinemora.__file__), env.get("PYTHONPATH")]))
    child = subprocess.run([sys.executable, "-c", ARM + DIGEST], capture_output=True, text=True, env=env, check=True)
    assert child.stdout.strip() == here
