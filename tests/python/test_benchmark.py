"""kinemora.benchmark from Python: samples from the local robot catalog and
from a URDF file, and the harvest of a folder of descriptions."""
import json

import pytest

import kinemora.benchmark as benchmark
from kinemora.benchmark import harvest

BOX = "<visual><geometry><box size='0.1 0.2 0.3'/></geometry></visual>"


def test_shared_robots_from_the_repository_catalog():
    rows = benchmark.list_permissive_robots()
    names = [r[0] for r in rows]
    if not names:
        pytest.skip("no catalog")
    assert names == sorted(names) and all(r[1] in benchmark.PERMISSIVE_SPDX for r in rows)
    try:
        sample = benchmark.load_sample("double_pendulum")
    except RuntimeError as e:
        pytest.skip(f"no shared robots: {e}")
    assert [p.mesh.name for p in sample.parts] == ["base_link", "link1", "link2"]
    assert len(sample.gt_joints) == 2


def test_records():
    gt = harvest.GroundTruthJoint("a", "b", "revolute", None)
    assert gt.world_origin is None and gt.limits is None and gt.actuated is None
    with pytest.raises(TypeError):
        harvest.GroundTruthJoint("a", "b", "revolute")
    one, two = benchmark.RobotSample("x", "MIT"), benchmark.RobotSample("y", "")
    assert one.parts == [] and two.gt_joints == []
    assert "BSD" in benchmark.PERMISSIVE_SPDX and "bsd-3-clause" not in benchmark.PERMISSIVE_SPDX


def test_urdf_file_and_catalog(tmp_path, monkeypatch):
    robot = tmp_path / "shared" / "corpus" / "src" / "r.urdf"
    robot.parent.mkdir(parents=True)
    robot.write_text(
        f"<robot name='r'><link name='a'>{BOX}</link><link name='b'>{BOX}</link>"
        "<joint name='j' type='revolute'><parent link='a'/><child link='b'/><origin xyz='0 0 1'/>"
        "<axis xyz='0 0 3'/><limit lower='-1' upper='1' effort='2' velocity='1'/></joint></robot>")
    sample = harvest.load_sample_from_file(str(robot))
    assert sample.name == str(robot)
    assert [p.mesh.name for p in sample.parts] == ["a", "b"]
    (gt,) = sample.gt_joints
    assert list(gt.world_axis) == [0, 0, 1] and list(gt.world_origin) == [0, 0, 1]
    assert gt.limits == (-1.0, 1.0) and gt.actuated is True
    catalog = tmp_path / "repo" / "bench" / "catalog.json"
    catalog.parent.mkdir(parents=True)
    catalog.write_text(json.dumps({"robots": [{"name": "r", "tags": ["arm"], "license": "MIT", "kind": "urdf",
                                               "source": "corpus/src/r.urdf"}]}))
    monkeypatch.setenv("KINEMORA_BENCH_CATALOG", str(catalog))
    assert benchmark.list_robots() == [("r", "MIT", ["arm"], "urdf", "corpus/src/r.urdf")]
    assert benchmark.list_permissive_robots() == [("r", "MIT", "r", ["arm"])]
    assert benchmark.list_permissive_robots(tags={"humanoid"}) == []
    assert benchmark.load_robot_sample("r", "X").license_spdx == "X"
    with pytest.raises(RuntimeError, match="failed to load 'nope': no robot 'nope'"):
        benchmark.load_robot_sample("nope")
    assert benchmark.load_sample("r").license_spdx == "MIT"
    with pytest.raises(RuntimeError, match="no robot 'nope'"):
        benchmark.load_sample("nope")
    entries = benchmark.harvest_urdf_folder(str(tmp_path / "shared" / "corpus"))
    assert entries == [{"path": "src/r.urdf", "loaded": True, "parts": 2, "joints": 1, "reason": ""}]


def test_scoring_and_report_from_python():
    from kinemora import JointKind, JointPrediction
    from kinemora.benchmark import metrics

    gt = [harvest.GroundTruthJoint("a", "b", "revolute", (0.0, 0.0, 1.0)),
          harvest.GroundTruthJoint("b", "c", "prismatic", (1.0, 0.0, 0.0))]
    pred = [JointPrediction(parent="b", child="a", kind=JointKind.CONTINUOUS, axis=(0.0, 0.0, -1.0))]
    s = metrics.score_robot("r", "MIT", 3, gt, pred)
    assert (s.structure_matched, s.rotary_detected, s.pris_gt) == (1, 1, 1)
    assert s.structure_recall == 0.5 and s.structure_precision == 1.0
    agg = metrics.Aggregate()
    agg.add(s)
    report = agg.report()
    assert list(report)[:4] == ["robots", "parts", "gt_joints", "structure_recall"]
    assert report["axis_median_deg"] == 0.0 and report["prismatic_precision"] is None


def test_runner_main_writes_the_report(tmp_path, capfd):
    from kinemora.benchmark import run

    out = tmp_path / "a" / "r.json"
    assert run.main(["--limit", "0", "--json", str(out)]) == 0
    doc = json.loads(out.read_text())
    assert list(doc) == ["aggregate", "per_robot"] and doc["per_robot"] == []
    assert "=== AGGREGATE ===" in capfd.readouterr().out


def test_scorecard_main_scores_the_step_cases(tmp_path, capfd):
    from kinemora.benchmark import scorecard

    assert scorecard.main(["--no-harvest", "--no-step"]) == 1
    assert "No cases to score" in capfd.readouterr().err
    out = tmp_path / "s.json"
    assert scorecard.main(["--no-harvest", "--json", str(out)]) == 0
    doc = json.loads(out.read_text())
    assert doc["schema"] == "kinemora.scorecard/1" and list(doc["by_input_type"]) == ["step"]
    assert capfd.readouterr().out.startswith("Scoring 8 case(s)...\n# kinemora accuracy scorecard\n")
