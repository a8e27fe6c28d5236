"""kinemora.corpus from Python: the URDF records, joint extraction by format,
and every file of the harvested corpus read without an exception."""
import collections
import csv
import math
import os
import pathlib

import pytest

import kinemora.corpus as corpus
from kinemora.corpus import formats


def _corpus_dir():
    env = os.environ.get("KINEMORA_CORPUS_DIR")
    if env:
        return pathlib.Path(env)
    here = pathlib.Path(__file__).resolve().parents[2]
    for candidate in (here.parent / "shared" / "corpus", here.parent.parent / "shared" / "corpus"):
        if (candidate / "INDEX.tsv").is_file():
            return candidate
    return None


def test_parse_urdf_file_records(tmp_path):
    path = tmp_path / "arm.urdf"
    path.write_text(
        "<robot name='arm'><link name='a'><inertial><mass value='2'/></inertial>"
        "<visual><geometry><mesh filename='package://p/m.stl'/></geometry></visual></link>"
        "<joint name='j' type='revolute'><parent link='a'/><child link='b'/><axis xyz='0 0 1'/>"
        "<limit effort='3' lower='nan'/><mimic joint='k'/></joint></robot>"
    )
    robot = corpus.parse_urdf_file(path)
    assert robot.ok and robot.error is None and robot.name == "arm" and robot.path == str(path)
    link = robot.links[0]
    assert link.inertial.mass == 2.0 and link.inertial.inertia is None
    assert link.visual.kind == "mesh" and link.visual.mesh_file == "package://p/m.stl" and link.collision is None
    joint = robot.joints[0]
    assert (joint.type, joint.parent, joint.child, joint.axis_canonical) == ("revolute", "a", "b", "+Z")
    assert list(joint.limit) == ["lower", "upper", "effort", "velocity"]
    assert math.isnan(joint.limit["lower"]) and joint.limit["upper"] is None and joint.limit["effort"] == 3.0
    assert joint.mimic == {"joint": "k", "multiplier": None, "offset": None} and joint.dynamics is None

    missing = corpus.parse_urdf_file(str(tmp_path / "gone.urdf"))
    assert not missing.ok and missing.error.startswith("read failed: ") and missing.name == "gone"
    assert missing.links == [] and missing.joints == []


def test_extract_joints_by_format(tmp_path):
    urdf = tmp_path / "r.urdf"
    urdf.write_text("<robot name='r'><joint name='j' type='continuous'><axis xyz='0 1 0'/></joint></robot>")
    (joint,) = corpus.extract_joints(urdf, "URDF")
    assert (joint.type, joint.joint, joint.axis, joint.axis_canonical) == ("continuous", "j", [0.0, 1.0, 0.0], "+Y")
    assert joint.limit is None and joint.mimic is None
    assert list(joint.to_dict()) == ["type", "parent", "child", "joint", "axis", "axis_canonical",
                                     "axis_deviation_deg", "limit", "mimic", "dynamics"]
    assert corpus.extract_joints(urdf, None) == [] and corpus.extract_joints(urdf, "usd") == []

    mjcf = tmp_path / "m.xml"
    mjcf.write_text("<mujoco><worldbody><body name='b'><joint range='-90 90'/></body></worldbody>"
                    "<actuator><motor joint='b_joint' gear='5'/></actuator></mujoco>")
    (hinge,) = formats.parse_mjcf_joints(mjcf)
    assert hinge.joint == "b_joint" and hinge.parent == "world"
    assert hinge.limit.upper == pytest.approx(math.pi / 2) and hinge.limit.effort == 5.0
    assert hinge.limit.velocity is None
    assert formats.parse_sdf_joints(tmp_path / "missing.sdf") == []


def test_every_corpus_file_extracts():
    root = _corpus_dir()
    if root is None:
        pytest.skip("no robot-description corpus")
    with open(root / "INDEX.tsv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    assert len(rows) == 332
    totals = collections.defaultdict(collections.Counter)
    for row in rows:
        for joint in corpus.extract_joints(root / row["path"], row["format"]):
            totals[row["format"]][joint.type] += 1
    # The four .urdf files that still hold live xacro give no joints.
    assert totals["urdf"] == {"revolute": 1997, "continuous": 17, "prismatic": 12, "fixed": 1111, "floating": 2}
    assert totals["sdf"]["revolute"] + totals["sdf"]["continuous"] == 122
    assert (totals["sdf"]["prismatic"], totals["sdf"]["spherical"], totals["sdf"]["gearbox"]) == (5, 20, 10)
    assert totals["mjcf"]["revolute"] + totals["mjcf"]["continuous"] == 567 and totals["mjcf"]["floating"] == 21


def test_analyze_resolves_meshes_inside_the_dataset_and_folds_statistics(tmp_path):
    from kinemora.corpus import analyze

    data = tmp_path / "data"
    (data / "robot" / "meshes").mkdir(parents=True)
    (data / "robot" / "meshes" / "a.STL").write_text("solid")
    (tmp_path / "secret.stl").write_text("solid")
    urdf = data / "robot" / "r.urdf"
    urdf.write_text(
        "<robot name='r'><link name='a'><visual><geometry><mesh filename='package://robot/meshes/a.STL'/>"
        "</geometry></visual><collision><geometry><mesh filename='../secret.stl'/></geometry></collision></link>"
        "<joint name='j' type='revolute'><axis xyz='1 0 0'/><limit lower='-1' upper='2'/></joint></robot>"
    )
    assert analyze.find_urdf_files(tmp_path) == [urdf]
    assert analyze.resolve_mesh(urdf, "meshes/a.STL", root=data) == data / "robot" / "meshes" / "a.STL"
    assert analyze.resolve_mesh(urdf, "../secret.stl") is None
    assert analyze.resolve_mesh(urdf, "secret.stl") == tmp_path / "secret.stl"
    assert analyze.resolve_mesh(urdf, "secret.stl", root=data) is None

    stats = analyze.CorpusStats()
    stats.n_files += 2
    analyze.accumulate(stats, corpus.parse_urdf_file(urdf), "src", urdf, mesh_root=data)
    analyze.accumulate(stats, corpus.parse_urdf_file(tmp_path / "gone.urdf"), "src", tmp_path / "gone.urdf")
    assert (stats.n_files, stats.n_parsed, stats.dof_per_robot) == (2, 1, [1])
    assert list(stats.parse_errors.values()) == [1]
    assert stats.axis_by_type == {"revolute": {"+X": 1}} and stats.limit_span_by_type == {"revolute": [3.0]}
    assert (stats.mesh_total, stats.mesh_resolved, stats.mesh_formats) == (2, 1, {"stl": 2})
