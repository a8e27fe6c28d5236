"""kinemora.ros2.orchestrator from Python: the records, the type dispatch of
ros2_workflow, the errors each road raises, the callback's view of the
events, and a real StackPlan run through the generator and the gate (colcon
when it is installed)."""
import os

import pytest

import kinemora
from kinemora.errors import KinemoraError
from kinemora.ros2 import SchemaValidationError
from kinemora.ros2.intake import IntakeUnavailableError
from kinemora.ros2.orchestrator import STAGES, StageEvent, WorkflowResult, ros2_workflow
from kinemora.ros2.schema import MissionSpec, RobotSpec, StackPlan, TaskSpec, validate_stack_plan
from kinemora.ros2 import orchestrator


def test_surface_and_records():
    assert orchestrator.__all__ == ("ros2_workflow", "StageEvent", "WorkflowResult", "STAGES")
    assert STAGES == ("intake", "model", "plan", "generate", "verify")
    assert kinemora.pipeline.ros2_workflow is ros2_workflow
    e = StageEvent("intake", "skipped")
    assert e.detail == "" and e == StageEvent(stage="intake", status="skipped", detail="")
    assert e != StageEvent("intake", "skipped", "x")
    with pytest.raises(TypeError):
        StageEvent("intake")
    with pytest.raises(TypeError):
        WorkflowResult("r", "/ws", StackPlan(robot_name="r"))
    assert orchestrator._tokens_from_mission(
        MissionSpec(robot=RobotSpec(reference="red rover"), notes="dock dock")) == ["red", "rover", "dock", "dock"]


@pytest.mark.parametrize("mission, type_name", [({}, "dict"), (3, "int"), (None, "NoneType"),
                                                (b"prose", "bytes"), ([], "list")])
def test_other_mission_types_are_a_type_error_before_any_event(tmp_path, mission, type_name):
    seen = []
    with pytest.raises(TypeError) as err:
        ros2_workflow(mission, tmp_path / "out", on_progress=seen.append)
    assert str(err.value) == "mission must be a StackPlan, MissionSpec, or str; got " + type_name
    assert seen == [] and not (tmp_path / "out").exists()


def test_errors_by_road(tmp_path, monkeypatch):
    out = tmp_path / "out"
    # Prose without a language model: the intake's own error after "started".
    monkeypatch.setenv("KINEMORA_USE_NL_INTAKE", "0")
    seen = []
    with pytest.raises(IntakeUnavailableError):
        ros2_workflow("patrol the warehouse", out, on_progress=seen.append)
    assert [(e.stage, e.status) for e in seen] == [("intake", "started")]

    # An invalid mission: its validation error, no event.
    seen = []
    with pytest.raises(SchemaValidationError):
        ros2_workflow(MissionSpec(robot=RobotSpec(source="teleport")), out, on_progress=seen.append)
    assert seen == []

    # No description to start from: Python's own NotImplementedError.
    seen = []
    with pytest.raises(NotImplementedError) as err:
        ros2_workflow(MissionSpec(robot=RobotSpec(source="cad"), task=TaskSpec(success="arrive")), out,
                      on_progress=seen.append)
    assert not isinstance(err.value, KinemoraError)
    assert str(err.value).startswith("Deriving a robot model for robot.source='cad' needs real geometry")
    assert seen[-1] == StageEvent("model", "failed", "no geometry available")
    assert not out.exists()


def test_a_callback_error_reaches_the_caller_unchanged(tmp_path):
    boom = ValueError("stop here")
    seen = []

    def callback(event):
        seen.append(event)
        raise boom

    with pytest.raises(ValueError) as err:
        ros2_workflow(StackPlan(robot_name="rover"), tmp_path / "out", on_progress=callback)
    assert err.value is boom
    assert seen == [StageEvent("intake", "skipped", "StackPlan supplied directly")]
    assert not (tmp_path / "out").exists()


def test_stack_plan_run_ends_at_the_gate_with_a_result(tmp_path, monkeypatch):
    # The system's own python3 first, for colcon's ament templates.
    monkeypatch.setenv("PATH", "/usr/bin:" + os.environ.get("PATH", ""))
    plan = validate_stack_plan({
        "robot_name": "rover",
        "controllers": [{"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
                         "left_wheel_names": ["j_wheel_left"], "right_wheel_names": ["j_wheel_right"],
                         "wheel_separation": 0.3, "wheel_radius": 0.05}],
        "launch_order": ["description", "gazebo", "control"]})
    seen = []

    def callback(event):
        seen.append((event.stage, event.status))
        if event.stage == "intake":
            event.detail = "changed by the callback"

    result = ros2_workflow(plan, str(tmp_path / "out"), on_progress=callback)
    assert isinstance(result, WorkflowResult)
    assert [(e.stage, e.status) for e in result.events] == seen == [
        ("intake", "skipped"), ("model", "skipped"), ("plan", "skipped"), ("generate", "started"),
        ("generate", "completed"), ("verify", "started"), ("verify", "failed")]
    # What the callback changed is what was recorded.
    assert result.events[0].detail == "changed by the callback"
    last = result.events[-1]
    stage = "bringup" if os.path.exists("/usr/bin/colcon") else "build"
    assert last.detail.startswith("blocked at '%s' (" % stage), last.detail
    assert last.detail == result.verdict.blocker() and not result.verdict.passed
    assert result.robot_name == "rover" and result.plan == plan
    assert result.ws_dir == tmp_path / "out" / "rover_ws"
    assert result.events[4].detail == str(result.ws_dir)
    assert (result.ws_dir / "src" / "rover_description" / "package.xml").is_file()
