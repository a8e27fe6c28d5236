"""kinemora.ros2.doctor from Python: the audit of URDF text, its findings and
the diagnosis report's file."""
import json

import pytest

from kinemora.errors import KinemoraError
from kinemora.ros2.doctor import DoctorReport, Finding, MeshResolver, RepairAction, audit_urdf, run_doctor

_ROBOT = """<robot name="r">
  <link name="base"><collision><geometry><mesh filename="package://r/meshes/base.stl"/></geometry></collision>
    <inertial><mass value="1e-3"/><inertia ixx="0.1" iyy="0.1" izz="0.1"/></inertial></link>
  <link name="arm"/>
  <joint name="j" type="revolute"><parent link="base"/><child link="arm"/></joint>
</robot>"""


def test_audit_urdf_returns_findings_in_group_order(tmp_path):
    findings = audit_urdf(_ROBOT)
    assert isinstance(findings, list)
    assert [(f.category, f.code, f.target) for f in findings] == [
        ("structural", "missing_limit", "j"),
        ("physical", "missing_mesh", "base"),
        ("physical", "massless_moving_link", "arm"),
        ("sim_readiness", "missing_ros2_control", "<robot>"),
        ("sim_readiness", "missing_dynamics", "j"),
    ]
    assert findings[1].message == "link 'base' mesh 'package://r/meshes/base.stl' was not found under the search folders"
    # The same mesh found under a search folder is no finding.
    (tmp_path / "meshes").mkdir()
    (tmp_path / "meshes" / "base.stl").write_text("solid\nendsolid\n")
    assert "missing_mesh" not in [f.code for f in audit_urdf(_ROBOT, mesh_search_paths=[tmp_path])]
    assert MeshResolver(None, [str(tmp_path)]).resolve(" model://r/meshes/base.stl") == tmp_path / "meshes" / "base.stl"


def test_malformed_text_is_a_typed_error():
    with pytest.raises(KinemoraError) as err:
        audit_urdf("<robot><link></robot>")
    assert err.value.message.startswith("URDF does not parse: ")


def test_finding_is_a_plain_record():
    f = Finding("error", "structural", "duplicate_link", None, "duplicate link name 'None'")
    assert f == Finding(severity="error", category="structural", code="duplicate_link", target=None,
                        message="duplicate link name 'None'")
    assert list(f.to_dict().items()) == [("severity", "error"), ("category", "structural"),
                                         ("code", "duplicate_link"), ("target", None),
                                         ("message", "duplicate link name 'None'")]
    with pytest.raises(TypeError):
        Finding("error", "structural")


def test_report_verdict_summary_and_saved_file(tmp_path):
    report = DoctorReport("in.urdf", robot_name="r\u00f6bot")
    assert report.ok and report.fixed_urdf_path is None and report.sim_check is None
    report.findings.append(Finding("error", "physical", "missing_inertial", "base", "m"))
    assert not report.ok
    report.repairs.append(RepairAction("base", "recompute_inertia", True))
    assert report.ok and report.repairs[0].detail == ""
    assert report.summary() == "1 finding(s) (1 error, 0 warning) -- 1 repair(s) applied, 0 proposed for human review"
    path = report.save(tmp_path / "r.doctor_report.json")
    text = path.read_text(encoding="utf-8")
    data = json.loads(text)
    assert list(data) == ["source", "robot_name", "was_xacro", "xacro_error", "findings", "repairs",
                          "fixed_urdf_path", "sim_check", "ok", "summary"]
    assert text == json.dumps(data, indent=2) and "r\\u00f6bot" in text
    assert data["ok"] is True and data["summary"] == report.summary()


def test_run_doctor_writes_the_fixed_file_and_report(tmp_path):
    src = tmp_path / "My Arm.urdf"
    src.write_text(_ROBOT.replace(' name="r"', ""), encoding="utf-8")
    report = run_doctor(str(src), tmp_path / "out", run_sim_check=False, sim="classic",
                        controllers_pkg_suffix="control")
    assert report.xacro_error is None and report.robot_name == "my_arm"
    assert [r.action for r in report.repairs] == ["set_robot_name", "seed_inertial", "add_dynamics_defaults",
                                                  "add_ros2_control", "proposed:missing_limit"]
    assert not report.ok  # a joint without limits needs a person
    fixed = report.fixed_urdf_path.read_text(encoding="utf-8")
    assert fixed.startswith('<?xml version="1.0"?>\n<robot name="my_arm">')
    assert "$(find my_arm_control)/config/controllers.yaml" in fixed
    saved = json.loads((tmp_path / "out" / "my_arm.doctor_report.json").read_text(encoding="utf-8"))
    assert saved["sim_check"] is None and saved["ok"] is False

    missing = run_doctor(tmp_path / "gone.urdf", tmp_path / "out2")
    assert missing.xacro_error.startswith("could not read ") and missing.fixed_urdf_path is None
    assert list((tmp_path / "out2").iterdir()) == []
