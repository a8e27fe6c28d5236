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


def test_crafted_files_raise_and_the_interpreter_lives_on(tmp_path):
    # A COLLADA node that instances itself once overflowed the stack of the
    # reader, taking the interpreter with it.
    path = tmp_path / "loop.dae"
    path.write_text(
        '<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">'
        '<library_nodes><node id="n"><instance_node url="#n"/></node></library_nodes>'
        '<library_visual_scenes><visual_scene id="s"><node id="t"><instance_node url="#n"/></node>'
        '</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>')
    with pytest.raises(IngestError, match="Cannot read 'loop.dae'"):
        kinemora.load_assembly(path)
    with pytest.raises(IngestError, match="it is a folder"):
        kinemora.load_assembly(tmp_path)


def test_part_names_that_are_not_utf8_read_back_replaced(tmp_path):
    lines = _box_obj("arm", (0.0, 0.0, 0.0), (1.0, 1.0, 1.0), 1)
    lines += _box_obj("base", (5.0, 0.0, 0.0), (1.0, 1.0, 1.0), 9)
    data = ("\n".join(lines) + "\n").encode().replace(b"o arm", b"o arm\xff\xfe")
    path = tmp_path / "odd.obj"
    path.write_bytes(data)
    names = [p.mesh.name for p in kinemora.load_assembly(path)]
    assert names == ["arm\ufffd\ufffd", "base"]
