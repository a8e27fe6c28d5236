import json

import pytest

import kinemora.ros2 as ros2
from kinemora.errors import KinemoraError
from kinemora.ros2 import (
    GateCheck,
    MissionSpec,
    RobotSpec,
    SchemaValidationError,
    SensorSpec,
    StackPlan,
    StacksSpec,
    TargetsSpec,
    TaskSpec,
    VerdictReport,
)
from kinemora.ros2 import schema, templates

TEN = ["MissionSpec", "RobotSpec", "SensorSpec", "StackPlan", "StacksSpec", "TargetsSpec", "TaskSpec",
       "VerdictReport", "GateCheck", "SchemaValidationError"]


def test_package_exposes_exactly_the_ten_names():
    assert ros2.__all__ == TEN
    public = {n for n in dir(ros2) if not n.startswith("_") and type(getattr(ros2, n)).__name__ != "module"}
    assert public == set(TEN)
    assert ros2.StackPlan is schema.StackPlan
    assert templates.SchemaValidationError is SchemaValidationError
    assert schema.DISTROS == ("humble", "jazzy")
    assert schema.NAVIGATION_STACKS == (None, "nav2")
    assert schema.GATE_STAGES[0] == "static"


def test_error_crosses_with_code_status_and_to_dict():
    with pytest.raises(SchemaValidationError) as info:
        schema.validate_mission_spec({"task": {"kind": "custom"}, "targets": {"distro": "foxy"}})
    e = info.value
    assert isinstance(e, KinemoraError)
    assert e.code == "schema_validation_failed" and e.http_status == 422
    assert e.message == str(e) == "targets.distro='foxy' is not one of ('humble', 'jazzy')"
    assert e.to_dict() == {"error": "schema_validation_failed", "message": e.message}


def test_primitives():
    for falsy in (False, None, 0, ""):
        with pytest.raises(SchemaValidationError, match="^as given$"):
            schema._require(falsy, "as given")
    schema._require(True, "x")
    schema._require("text", "x")
    assert schema._enum("none", schema.MANIPULATION_STACKS, "stacks.manipulation") == "none"
    with pytest.raises(SchemaValidationError) as info:
        schema._enum(3, schema.TASK_KINDS, "task.kind")
    assert str(info.value) == "task.kind=3 is not one of ('goto', 'patrol', 'pick_place', 'explore', 'custom')"
    with pytest.raises(SchemaValidationError, match=r"^robot.dimensions\['dof'\]=True must be > 0$"):
        RobotSpec._validate_dims({"dof": True}, "robot.dimensions")


def sample_mission():
    return MissionSpec(
        robot=RobotSpec(cls="diff_drive", source="template", drive="diff_drive", reference="turtlebot3_burger",
                        dimensions={"wheelbase_m": 0.16, "dof": 2}),
        sensors=[SensorSpec("lidar_2d", range_m=3.5), SensorSpec("camera", "front", 30, None, [0.1, 0.0, 0.2])],
        stacks=StacksSpec(localization="slam_toolbox", navigation="nav2"),
        task=TaskSpec(kind="patrol", success="visits every waypoint", waypoints=[{"x": 1.0, "y": 2.0}, {"x": 3, "y": 0}]),
        targets=TargetsSpec("jazzy", "gz"),
        notes="warehouse aisle — night shift",
    )


def sample_plan():
    return StackPlan(
        "burger",
        distro="jazzy",
        controllers=[{"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
                      "left_wheel_names": ["wheel_left_link"], "right_wheel_names": ["wheel_right_link"],
                      "wheel_separation": 0.16, "wheel_radius": 0.033}],
        localization="slam_toolbox",
        navigation={"planner": "navfn", "controller": "mppi", "behavior_tree": "navigate_w_replanning"},
        perception=[{"sensor": "lidar_2d", "mount": "top", "rate_hz": 10.0, "range_m": 3.5}],
        launch_order=["description", "gazebo", "control", "slam", "nav2"],
        notes=["planner note"],
    )


def test_mission_round_trips_through_python_json():
    m = sample_mission()
    m.validate()
    d = m.to_dict()
    assert list(d) == ["robot", "sensors", "stacks", "task", "targets", "notes"]
    assert list(d["robot"]) == ["class", "source", "drive", "reference", "dimensions", "payload"]
    assert d["sensors"][1] == {"type": "camera", "mount": "front", "rate_hz": 30.0, "mount_offset": [0.1, 0.0, 0.2]}
    text = json.dumps(d, indent=2, ensure_ascii=True)
    back = MissionSpec.from_dict(json.loads(text))
    assert back == m
    assert schema.validate_mission_spec(json.loads(text)) == m
    assert back.to_dict() == d
    back.sensors.append(SensorSpec("imu"))  # the list is the record's own
    assert len(back.sensors) == 3 and back != m


def test_plan_round_trips_through_python_json():
    p = sample_plan()
    p.validate()
    d = p.to_dict()
    assert list(d) == ["robot_name", "distro", "sim", "packages", "controllers", "localization", "navigation",
                       "manipulation", "perception", "launch_order", "notes"]
    back = StackPlan.from_dict(json.loads(json.dumps(d)))
    assert back == p
    assert schema.validate_stack_plan(json.loads(json.dumps(d))) == p
    d["controllers"][0]["wheel_radius"] = 1.0  # to_dict gives copies
    assert p.controllers[0]["wheel_radius"] == 0.033
    with pytest.raises(TypeError, match="'schema' names no field"):
        StackPlan.from_dict({**p.to_dict(), "schema": "kinemora.plan/1"})
    with pytest.raises(TypeError, match="robot_name"):
        schema.validate_stack_plan({"distro": "humble"})


def test_plan_refuses_names_that_are_not_package_names():
    for name in ("../../etc", "bot;reboot", "Bot", "bot name", "2bot"):
        with pytest.raises(SchemaValidationError, match="is not a ROS package name"):
            StackPlan(name).validate()
    with pytest.raises(SchemaValidationError, match="^robot_name must be non-empty$"):
        StackPlan("  ", distro="foxy").validate()


def test_reading_errors_are_not_rule_failures():
    with pytest.raises(KeyError):
        SensorSpec.from_dict({"mount": "top"})
    with pytest.raises(ValueError):
        SensorSpec.from_dict({"type": "imu", "rate_hz": None})
    with pytest.raises(KeyError):
        VerdictReport.from_dict({"checks": []})
    with pytest.raises(TypeError):
        GateCheck.from_dict({"stage": "build"})
    assert SensorSpec.from_dict({"type": "imu", "rate_hz": "15"}).rate_hz == 15.0


def test_verdict_and_checks():
    v = VerdictReport("burger")
    assert not v.passed and v.first_failure is None and v.blocker() is None
    v.checks.append(GateCheck("static", True, message="ok"))
    v.checks.append(GateCheck("build", False, taxonomy_class="missing dep/plugin", message="no rclcpp"))
    assert not v.passed
    assert v.first_failure.stage == "build"
    assert v.blocker() == "blocked at 'build' (missing dep/plugin): no rclcpp"
    d = v.to_dict()
    d["passed"] = True
    assert VerdictReport.from_dict(json.loads(json.dumps(d))) == v


def test_registry():
    tp = templates.resolve_sim_packages("humble", "gz")
    assert tp == templates.SimTargetPackages("humble", "gz", "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim")
    assert hash(tp) == hash(templates.resolve_sim_packages("humble", "gz"))
    with pytest.raises(AttributeError):
        tp.sim = "classic"
    assert templates.resolve_sim_packages("humble", "classic").bridge_pkg is None
    assert templates.resolve_sim_packages("jazzy", "gz").sim_pkg == "ros_gz_sim"
    with pytest.raises(SchemaValidationError) as info:
        templates.resolve_sim_packages("jazzy", "classic")
    assert str(info.value) == ("unsupported (distro='jazzy', sim='classic') combination \u2014 known targets: "
                               "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]")
    assert templates.supported_targets() == [("humble", "classic"), ("humble", "gz"), ("jazzy", "gz")]
    assert templates.CONTROL_PACKAGES[0] == "ros2_control"
    assert templates.GAZEBO_CONTROL_PLUGIN_PACKAGE["classic"] == "gazebo_ros2_control"
    names = templates.SIM_ROS2_CONTROL_PLUGINS["gz"]
    assert names["plugin_filename"].format(pkg=templates.GAZEBO_CONTROL_PLUGIN_PACKAGE["gz"]) == \
        "libgz_ros2_control-system.so"
    with pytest.raises(TypeError):
        templates.GAZEBO_CONTROL_PLUGIN_PACKAGE["gz"] = "x"
