"""The describe flow from Python: a robot written here (ASCII STL cubes in a
corpus-like repository) materialised, stripped of its hand and given
sensors, and the plan edits without a language-model key."""
import subprocess
import types
import warnings

import pytest

from kinemora.ros2 import SensorSpec
from kinemora.retrieval import agent, edit, materialize, sensors


def _cube(lo, hi):
    corner = lambda i: (hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2])
    faces = ((0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5))
    out = ["solid cube"]
    for tri in faces:
        out += ["facet normal 0 0 0", "outer loop"] + ["vertex %r %r %r" % corner(v) for v in tri]
        out += ["endloop", "endfacet"]
    return "\n".join(out + ["endsolid cube", ""])


def _link(name, mesh):
    return ('<link name="%s"><visual><geometry><mesh filename="%s"/></geometry></visual>'
            '<inertial><mass value="1"/><inertia ixx="1" ixy="0" ixz="0" iyy="1" iyz="0" izz="1"/></inertial>'
            '</link>' % (name, mesh))


def _joint(name, parent, child, z):
    return ('<joint name="%s" type="fixed"><parent link="%s"/><child link="%s"/><origin xyz="0 0 %r"/></joint>'
            % (name, parent, child, z))


@pytest.fixture
def candidate(tmp_path):
    repo = tmp_path / "datasets" / "src" / "acme__arms"
    (repo / "arm_pkg" / "meshes").mkdir(parents=True)
    (repo / "arm_pkg" / "urdf").mkdir()
    (repo / "arm_pkg" / "meshes" / "link.stl").write_text(_cube((-0.05, -0.05, 0), (0.05, 0.05, 0.4)))
    (tmp_path / "host.stl").write_text(_cube((0, 0, 0), (1, 1, 1)))
    body = (_link("base_link", "package://arm_pkg/meshes/link.stl") + _link("flange", "../meshes/link.stl")
            + _link("hand", str(tmp_path / "host.stl")) + _joint("j1", "base_link", "flange", 0.4)
            + _joint("j2", "flange", "hand", 0.4))
    (repo / "arm_pkg" / "urdf" / "arm.urdf").write_text('<robot name="arm">%s</robot>' % body)
    return {"repo": "acme__arms", "rel_path": "arm_pkg/urdf/arm.urdf", "name": "Arm (demo)",
            "resolved_path": str(repo / "arm_pkg" / "urdf" / "arm.urdf")}


def test_materialise_strip_and_mount(tmp_path, candidate):
    with pytest.warns(UserWarning, match="is an absolute path"):
        urdf, count = materialize.materialize_retrieved(candidate, tmp_path / "out")
    assert urdf == tmp_path / "out" / "Arm_demo.urdf" and count == 1
    assert sorted(p.name for p in (tmp_path / "out" / "meshes").iterdir()) == ["link.stl"]
    assert edit.has_end_effector(urdf) and edit.strip_end_effector(urdf) == 1
    assert not edit.has_end_effector(urdf)

    records = [SensorSpec("lidar_2d", range_m=3.5), "camera", {"type": "camera"},
               types.SimpleNamespace(type="camera", mount=None), SensorSpec("imu")]
    assert sensors.mount_sensors(urdf, records) == 2
    text = urdf.read_text()
    assert text.startswith('<?xml version="1.0"?>\n<robot name="arm">')
    assert "<topic>/top/lidar_2d</topic>" in text and "<topic>/sensor/camera</topic>" in text
    assert '<parent link="base_link"/>' in text.replace(" />", "/>")
    assert subprocess.run(["/usr/bin/check_urdf", str(urdf)], capture_output=True).returncode == 0
    before = urdf.read_text()
    with pytest.raises(ValueError):
        sensors.mount_sensors(urdf, [SensorSpec("camera"), types.SimpleNamespace(type="lidar_2d", rate_hz="fast")])
    assert urdf.read_text() == before


def test_composition_and_refusals(tmp_path, candidate):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        urdf, count = materialize.materialize_composition(candidate, dict(candidate, name="ur5"), tmp_path / "c")
    assert urdf.name == "Arm_demo_with_ur5.urdf" and count == 2
    assert '<joint name="arm_mount" type="fixed">' in urdf.read_text()
    boxes = tmp_path / "boxes.urdf"
    boxes.write_text('<robot name="b"><link name="l"/></robot>')
    with pytest.raises(materialize.MaterializeError, match=r"\(0 refs unresolved\)"):
        materialize.materialize_retrieved({"resolved_path": str(boxes)}, tmp_path / "d")
    with pytest.raises(KeyError):
        materialize.materialize_retrieved({"name": "x"}, tmp_path / "e")
    assert materialize._safe("UR5e (robotiq)") == "UR5e_robotiq"
    assert len(materialize._search_paths(boxes)) == 7


def test_plan_and_edits_without_a_key(monkeypatch):
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)
    assert agent.__all__ == ("plan_from_text", "detect_named_pick", "detect_no_gripper", "apply_nl_edit")
    assert agent.plan_from_text("a ur5e without a gripper") == {"pick": "ur5", "no_gripper": True}
    assert agent.plan_from_text(None) == {"pick": None, "no_gripper": False}
    assert agent.detect_named_pick("an arm with joint limits") is None
    plan = {"text": "a rover", "sensors": ["camera"], "pick": None}
    new, source = agent.apply_nl_edit(plan, "add a lidar but no camera")
    assert source == "heuristic" and new == {"text": "a rover", "sensors": ["lidar_2d"], "pick": None}
    assert plan == {"text": "a rover", "sensors": ["camera"], "pick": None}
    assert agent._edit_llm(plan, "add a lidar") is None
    assert agent._EDIT_TOOL["name"] == "edit_plan"
