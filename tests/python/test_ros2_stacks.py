"""kinemora.ros2.generate.stacks and kinemora.ros2.bt from Python: export
lists, keyword-only options, plan values keeping their types, and the task
behaviour table's own records."""
import pytest
import yaml

from kinemora import JointKind, JointPrediction
from kinemora.ros2 import StackPlan
from kinemora.ros2 import bt
from kinemora.ros2.generate.stacks import mobile_control, moveit, nav2, perception, slam


def _plan(**kw):
    return StackPlan(robot_name="rover", **kw)


def test_export_lists():
    assert nav2.__all__ == ("nav2_params_yaml", "generate_nav2_package")
    assert slam.__all__ == ("slam_toolbox_params_yaml", "generate_slam_package")
    assert perception.__all__ == ("ros_gz_bridge_yaml", "generate_perception_package")
    assert mobile_control.__all__ == ("ackermann_controller_yaml", "path_tracking_gains_yaml")
    assert moveit.__all__ == ("kinematics_yaml", "ompl_planning_yaml", "generate_moveit_stack_config")
    assert bt.__all__ == ("TaskBehavior", "TASK_BEHAVIORS", "WAYPOINT_TASK_EXECUTORS", "resolve_task_behavior")
    assert list(perception._BRIDGE_TYPES)[:3] == ["camera", "depth_camera", "lidar_2d"]
    assert perception._BRIDGE_TYPES["lidar_3d"] == ("sensor_msgs/msg/PointCloud2", "gz.msgs.PointCloudPacked")
    assert nav2._DEFAULT_FOOTPRINT_RADIUS == 0.3 and nav2._DEFAULT_SCAN_FRAME == "base_scan"


def test_task_behaviours_are_the_tables_records():
    assert list(bt.TASK_BEHAVIORS) == ["goto", "patrol", "pick_place", "explore", "custom"]
    assert bt.WAYPOINT_TASK_EXECUTORS == ("wait_at_waypoint", "photo_at_waypoint")
    patrol = bt.resolve_task_behavior("patrol")
    assert patrol.multi_goal and patrol.waypoint_task_executor == "wait_at_waypoint"
    assert patrol.waypoint_pause_duration_ms == 200
    for other in ("deliver", "", None, 5):
        assert bt.resolve_task_behavior(other) is bt.TASK_BEHAVIORS["custom"]
    assert bt.TaskBehavior(multi_goal=False) == bt.TASK_BEHAVIORS["goto"]
    with pytest.raises(AttributeError):
        patrol.multi_goal = False
    with pytest.raises(TypeError):
        bt.TASK_BEHAVIORS["goto"] = patrol


def test_stack_texts_and_packages(tmp_path):
    plan = _plan(localization="slam_toolbox", navigation={"planner": "navfn", "controller": "dwb",
                                                          "footprint_radius": 1, "behavior_tree": "pick_place"},
                 perception=[{"sensor": "lidar_2d", "mount": "front", "range_m": 30}])
    assert nav2.scan_source(plan) == ("front/lidar_2d", "base_scan")
    params = yaml.safe_load(nav2.nav2_params_yaml(plan))
    local = params["local_costmap"]["local_costmap"]["ros__parameters"]
    assert local["robot_radius"] == 1 and type(local["robot_radius"]) is int
    assert local["inflation_layer"]["inflation_radius"] == 2.0 and local["width"] == 10
    assert params["waypoint_follower"]["ros__parameters"]["wait_at_waypoint"]["waypoint_pause_duration"] == 3000
    s = yaml.safe_load(slam.slam_toolbox_params_yaml(plan))["slam_toolbox"]["ros__parameters"]
    assert s["scan_topic"] == "/front/lidar_2d" and s["max_laser_range"] == 30
    s = yaml.safe_load(slam.slam_toolbox_params_yaml(plan, scan_topic="scan_filtered", max_range_m=25.0))
    assert s["slam_toolbox"]["ros__parameters"]["scan_topic"] == "/scan_filtered"
    with pytest.raises(TypeError):
        slam.slam_toolbox_params_yaml(plan, "scan")  # the options are keyword-only
    assert yaml.safe_load(perception.ros_gz_bridge_yaml(plan))[0]["gz_topic_name"] == "/front/lidar_2d"
    for generate in (nav2.generate_nav2_package, slam.generate_slam_package, perception.generate_perception_package):
        assert (generate(plan, tmp_path) / "package.xml").is_file()
        assert generate(_plan(), tmp_path / "none") is None
    assert not (tmp_path / "none").exists()


def test_mobile_control_and_moveit(tmp_path):
    text = mobile_control.ackermann_controller_yaml("fl_steer", "rl_wheel", track=1, wheelbase=0.9)
    assert "# track=1m wheelbase=0.9m\n" in text
    stanley = _plan(navigation={"planner": "smac_hybrid", "controller": "stanley"})
    gains = yaml.safe_load(mobile_control.path_tracking_gains_yaml(stanley, wheelbase=1.2))
    assert gains["stanley_controller"]["ros__parameters"]["k_gain"] == 0.833
    assert mobile_control._DEFAULT_WHEELBASE == 0.3 and mobile_control._joint_name("x") == "j_x"

    groups = [{"name": "arm", "joints": ["j_a", "j_b"]}, {"name": "grip"}]
    assert moveit.kinematics_yaml(groups).splitlines()[1] == "arm:"
    assert "projection_evaluator: joints(j_a,j_b)" in moveit.ompl_planning_yaml(groups)
    with pytest.raises(KeyError):
        moveit.kinematics_yaml([{"joints": []}])
    joints = [JointPrediction(parent="base", child="a", kind=JointKind.REVOLUTE, limits=(-1.0, 1.0))]
    manip = _plan(manipulation={"planning_groups": groups})
    root = moveit.generate_moveit_stack_config(manip, tmp_path, groups, joints)
    assert root == tmp_path / "rover_moveit_config"
    assert sorted(p.name for p in (root / "config").iterdir()) == ["joint_limits.yaml", "kinematics.yaml",
                                                                   "ompl_planning.yaml"]
    assert moveit.generate_moveit_stack_config(_plan(), tmp_path / "none", groups, joints) is None
