"""The after-gate tools from Python: telemetry over a folder, the portability
table, the sim-to-real hand-off with its stub, and regression replay with an
executor written in Python."""
import json
import os

import pytest

import kinemora.ros2.generate as generate
from kinemora import JointKind, JointPrediction
from kinemora.errors import KinemoraError
from kinemora.ros2 import GateCheck, StackPlan, VerdictReport
from kinemora.ros2 import portability, regression, sim2real, telemetry
from kinemora.ros2.sim2real import hardware_stub
from gate_fakes import BuildsExecutor

_KNOWN = "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]"


def test_telemetry_worked_example_and_hostile_files(tmp_path):
    (tmp_path / "a.json").write_text(json.dumps({"passed": False, "checks": [
        {"stage": "static", "passed": True},
        {"stage": "build", "passed": False, "taxonomy_class": "missing dep/plugin"}]}))
    (tmp_path / "b.json").write_text(json.dumps({"stage_results": {"static": True, "build": True},
                                                 "overall_passed": True}))
    (tmp_path / "c.json").write_text("[]")
    (tmp_path / "notes.txt").write_text("{}")
    lines = ["2 report(s) scanned, 1 skipped (not a report)", "overall pass rate: 50% (1/2)",
             "  build: 50% pass (1/2)", "  static: 100% pass (2/2)",
             "failure classes (most frequent first):", "  missing dep/plugin: 1"]
    summary = telemetry.aggregate_telemetry(str(tmp_path))
    assert summary.summary_lines() == lines
    assert list(summary.to_dict()) == ["reports_scanned", "skipped_files", "overall_pass_count", "overall_fail_count",
                                       "overall_pass_rate", "stage_pass_counts", "stage_fail_counts",
                                       "taxonomy_class_counts"]
    assert list(summary.stage_pass_counts) == ["static", "build"] and summary.overall_pass_rate == 0.5

    (tmp_path / "bom.json").write_bytes(b"\xef\xbb\xbf" + json.dumps({"checks": [{"stage": "x", "passed": 1}]}).encode())
    (tmp_path / "bad.json").write_bytes(b'{"checks": [{"stage": "\xff", "passed": true}]}')
    (tmp_path / ".hidden.json").write_text('{"other": 1}')
    (tmp_path / "old.json").mkdir()
    (tmp_path / "old.json" / "inner.json").write_text('{"stage_results": {"x": true}}')
    os.mkfifo(tmp_path / "pipe.json")
    again = telemetry.aggregate_telemetry(tmp_path)
    assert again.summary_lines() == ["2 report(s) scanned, 6 skipped (not a report)"] + lines[1:]

    folded = telemetry.TelemetrySummary()
    telemetry._fold_regression_baseline(folded, {"stage_results": {}, "overall_passed": True})
    assert folded.overall_pass_count == 1 and folded.stage_pass_rate("static") is None


def test_portability_table_of_the_four_plans():
    def rows(distro, sim):
        return [(e.distro, e.sim, e.supported, e.package_diff, e.reason)
                for e in portability.portability_report(StackPlan(robot_name="r", distro=distro, sim=sim))]

    refused = "unsupported (distro='jazzy', sim='classic') combination \u2014 known targets: " + _KNOWN
    to_classic = {"sim_pkg": ("ros_gz_sim", "gazebo_ros"), "bridge_pkg": ("ros_gz_bridge", None),
                  "spawn_executable": ("create", "spawn_entity.py"), "launch_pkg": ("ros_gz_sim", "gazebo_ros")}
    to_gz = {k: (b, a) for k, (a, b) in to_classic.items()}
    assert rows("humble", "gz") == [("humble", "classic", True, to_classic, ""),
                                    ("jazzy", "gz", True, {}, "no changes needed"),
                                    ("jazzy", "classic", False, {}, refused)]
    assert rows("humble", "classic") == [("humble", "gz", True, to_gz, ""), ("jazzy", "gz", True, to_gz, ""),
                                         ("jazzy", "classic", False, {}, refused)]
    assert rows("jazzy", "gz") == [("humble", "gz", True, {}, "no changes needed"),
                                   ("humble", "classic", True, to_classic, ""),
                                   ("jazzy", "classic", False, {}, refused)]
    assert rows("jazzy", "classic") == [("jazzy", "classic", False, {}, refused)]
    entry = portability.PortabilityEntry("humble", "classic", True, to_classic)
    assert entry.to_dict()["package_diff"]["bridge_pkg"] == ["ros_gz_bridge", None]
    assert portability.PortabilityEntry("a", "b", False).package_diff == {}
    assert portability.__all__ == ["PortabilityEntry", "portability_report"]


def test_sim2real_refusal_report_and_stub(tmp_path):
    plan = StackPlan(robot_name="rover", perception=[{"sensor": "imu", "mount": "top", "rate_hz": 100}])
    with pytest.raises(sim2real.MissionNotPassedError) as err:
        sim2real.build_reality_gap_report(plan, VerdictReport(robot_name="rover"))
    assert isinstance(err.value, KinemoraError) and err.value.http_status == 409
    assert err.value.to_dict() == {"error": "sim2real_requires_passing_verdict",
                                   "message": "sim2real report requires a passing VerdictReport for 'rover' -- got: None"}

    passed = VerdictReport(robot_name="rover", checks=[GateCheck(stage="static", passed=True)])
    joints = [JointPrediction(parent="base_link", child="arm", kind=JointKind.REVOLUTE),
              JointPrediction(parent="base_link", child="cap", kind=JointKind.FIXED)]
    report = sim2real.build_reality_gap_report(plan, passed, joints, ws_dir=tmp_path / "ws")
    assert [(i.category, i.subject) for i in report.items] == [
        ("sensor", "imu"), ("calibration", "sensor mounting"), ("calibration", "IMU bias")]
    assert report.items[0].note == sim2real._SENSOR_NOTES["imu"]
    assert report.hardware_stub_path == tmp_path / "ws" / "src" / "rover_hardware"
    md, js = sim2real.save_report(report, tmp_path / "ws")
    assert md.name == "sim2real_report.md" and md.read_text() == report.to_markdown()
    assert json.loads(js.read_text()) == report.to_dict()
    header = (report.hardware_stub_path / "include" / "rover_hardware" / "rover_hardware.hpp").read_text()
    assert "-- 1\n// movable joint(s): j_arm.\n" in header
    assert sim2real.generate_hardware_interface_stub is hardware_stub.generate_hardware_interface_stub
    assert hardware_stub.__all__ == ["generate_hardware_interface_stub"]
    assert hardware_stub._class_name("UR5e") == "Ur5eHardware"
    with pytest.raises(KinemoraError) as bad:
        hardware_stub.generate_hardware_interface_stub("my-robot", [], tmp_path / "src")
    assert bad.value.code == "invalid_name" and not (tmp_path / "src").exists()


def test_regression_save_load_and_replay_with_a_python_executor(tmp_path, monkeypatch):
    monkeypatch.delenv("KINEMORA_USE_LLM_FALLBACK", raising=False)
    plan = StackPlan(robot_name="rover")
    ws = generate.generate_workspace(plan, tmp_path / "out")
    verdict = VerdictReport(robot_name="rover", checks=[GateCheck(stage="static", passed=True),
                                                        GateCheck(stage="build", passed=True)])
    path = regression.save_baseline(verdict, tmp_path / "new" / "baseline.json")
    text = path.read_text()
    doc = json.loads(text)
    assert json.dumps(doc, indent=2) == text and doc["stage_results"] == {"static": True, "build": True}
    baseline = regression.load_baseline(str(path))
    assert baseline.to_dict() == doc and regression.RegressionBaseline.from_dict(doc) == baseline

    report = regression.check_regression(ws, plan, path, executor=BuildsExecutor(1))
    assert [(d.stage, d.was_passing, d.now_passing) for d in report.diffs] == [
        ("static", True, True), ("build", True, False)]
    assert report.regressed and report.summary() == "REGRESSED: build"
    assert list(report.to_dict()) == ["baseline", "current_passed", "diffs", "regressed", "summary"]
    ok = regression.check_regression(ws, plan, path, executor=BuildsExecutor(0))
    assert ok.summary() == "no change since baseline" and [d.stage for d in ok.diffs][-1] == "bringup"
    del doc["stage_results"]
    path.write_text(json.dumps(doc))
    builds = BuildsExecutor(0)
    with pytest.raises(KeyError):
        regression.check_regression(ws, plan, path, executor=builds)
    assert builds.runs == []
