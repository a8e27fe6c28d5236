"""kinemora.ros2.generate from Python: the workspace entry with its
keyword-only inputs, and the bringup and control pieces."""
import py_compile

import pytest
import yaml

import kinemora.ros2.generate as generate
from kinemora import JointKind, JointPrediction
from kinemora.errors import KinemoraError
from kinemora.ros2 import SchemaValidationError, StackPlan
from kinemora.ros2.generate import bringup, control

_URDF = """<?xml version="1.0"?>
<robot name="rover">
  <link name="base_link"><collision><geometry><box size="0.4 0.3 0.1"/></geometry></collision></link>
  <link name="wheel_left"><collision><origin xyz="0 0 0"/><geometry><sphere radius="0.05"/></geometry></collision></link>
  <joint name="j_wheel_left" type="continuous"><parent link="base_link"/><child link="wheel_left"/>
    <origin xyz="0 0.2 -0.07"/><axis xyz="0 1 0"/></joint>
</robot>
"""


def _joints():
    return [JointPrediction(parent="base_link", child="wheel_left", kind=JointKind.CONTINUOUS),
            JointPrediction(parent="base_link", child="arm", kind=JointKind.REVOLUTE, limits=(-1.5707963, 1.5707963))]


def test_workspace_with_keyword_inputs(tmp_path):
    urdf = tmp_path / "in" / "rover.urdf"
    urdf.parent.mkdir()
    urdf.write_text(_URDF)
    plan = StackPlan(robot_name="rover")
    ws = generate.generate_workspace(plan, tmp_path / "out", urdf_path=urdf, joints=_joints(),
                                     retrieval_provenance={"repo": "r"})
    assert ws == tmp_path / "out" / "rover_ws"
    assert generate.__all__ == ("generate_workspace",)
    with pytest.raises(TypeError):
        generate.generate_workspace(plan, tmp_path / "x", urdf)  # the inputs are keyword-only
    gazebo = (ws / "src/rover_bringup/launch/gazebo.launch.py").read_text()
    assert "'-z', '0.17']" in gazebo
    for launch in (ws / "src").rglob("*.launch.py"):
        py_compile.compile(str(launch), doraise=True)
    limits = yaml.safe_load((ws / "src/rover_control/config/joint_limits.yaml").read_text())["joint_limits"]
    assert limits["j_arm"]["min_position"] == -1.5707963 and limits["j_wheel_left"]["has_position_limits"] is False
    assert (ws / "NOTICE").read_text().splitlines()[7] == "r"
    # Without joints: the skeleton only.
    stub = generate.generate_workspace(StackPlan(robot_name="bare"), tmp_path / "out", urdf_path=urdf)
    assert sorted(p.name for p in (stub / "src").iterdir()) == ["bare_description"]
    assert not (stub / "README.md").exists()


def test_bad_plans_raise_typed_errors(tmp_path):
    with pytest.raises(SchemaValidationError):
        generate.generate_workspace(StackPlan(robot_name="../x"), tmp_path / "out")
    with pytest.raises(KinemoraError):
        control.generate_control_package(StackPlan(robot_name="../x"), tmp_path, [])
    with pytest.raises(KeyError):
        control.controllers_yaml(StackPlan(robot_name="r", controllers=[{"name": "x"}]), [])
    assert not any(tmp_path.iterdir())


def test_bringup_and_control_pieces(tmp_path):
    plan = StackPlan(robot_name="rover", launch_order=["slam", "gazebo", "nav2"])
    assert control._joint_name("wheel") == "j_wheel"
    assert control._base_frame_id(_joints()) == "base_link"
    assert JointKind.SPHERICAL not in control._MOVABLE and control._DEFAULT_EFFORT == 10.0
    assert bringup._controller_names(plan, 2) == ["arm_controller"]
    src = bringup._autonomy_includes_src(plan)
    assert src.index("'rover_slam'") < src.index("'rover_navigation'")
    root = bringup.generate_bringup_package(plan, tmp_path, urdf_name="rover.urdf", movable_joint_count=0)
    assert (root / "launch/bringup.launch.py").is_file()
    assert bringup._resolve_repo_url("robots/x.urdf", "r") is None
    assert bringup.spawn_height_for_urdf(tmp_path / "missing.urdf") == 0.0
    text = control.controllers_yaml(plan, _joints())
    assert yaml.safe_load(text)["arm_controller"]["ros__parameters"]["joints"] == ["j_wheel_left", "j_arm"]
    assert generate._cmakelists("a").startswith("cmake_minimum_required(VERSION 3.8)\nproject(a)\n")
