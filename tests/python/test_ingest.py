import numpy as np
import pytest

import kinemora
from kinemora.ingest import IngestError


def _box_obj(name, offset, size, first_index):
    x0, y0, z0 = offset
    sx, sy, sz = size
    corners = [(x0 + dx * sx, y0 + dy * sy, z0 + dz * sz)
               for dx in (0, 1) for dy in (0, 1) for dz in (0, 1)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    lines = [f"o {name}"] + [f"v {x} {y} {z}" for x, y, z in corners]
    for a, b, c, d in quads:
        a, b, c, d = (i + first_index for i in (a, b, c, d))
        lines += [f"f {a} {b} {c}", f"f {a} {c} {d}"]
    return lines


def test_load_assembly_reads_one_part_per_object(tmp_path):
    # Three boxes in millimetres; loading keeps the file's units (metres come
    # from the unit pass later), so bounds are checked in millimetres here.
    lines = []
    for i, name in enumerate(["base", "arm", "gripper"]):
        lines += _box_obj(name, (i * 100.0, 0.0, 0.0), (50.0, 40.0, 30.0), 1 + 8 * i)
    path = tmp_path / "robot.obj"
    path.write_text("\n".join(lines) + "\n")

    parts = kinemora.load_assembly(path)
    assert [p.mesh.name for p in parts] == ["base", "arm", "gripper"]
    for i, part in enumerate(parts):
        v = np.asarray(part.mesh.vertices)
        assert part.mesh.num_triangles == 12 and part.mesh.is_watertight
        assert np.allclose(v.min(axis=0), [i * 100.0, 0.0, 0.0])
        assert np.allclose(v.max(axis=0) - v.min(axis=0), [50.0, 40.0, 30.0])
        assert part.parent_index == -1


@pytest.mark.parametrize("name, content", [
    ("empty.stl", b""),
    ("truncated.stl", b"\x00" * 84 + b"\x01\x02"),
    ("part.sldprt", b"solid"),
    ("notes.txt", b"hello"),
])
def test_bad_inputs_raise_ingest_error(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(IngestError) as err:
        kinemora.load_assembly(path)
    assert name.split(".")[-1] in str(err.value) or "Cannot read" in str(err.value)
