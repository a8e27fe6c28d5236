import math
import shutil

import pytest

import kinemora.ros2.verify as verify
from kinemora.ros2 import StackPlan, TaskSpec
from kinemora.ros2.verify import mission, observers, preflight
from kinemora.ros2.verify.mission import MissionEvidence, MissionObservation, evaluate_mission
from kinemora.ros2.verify.observers import Observation
from kinemora.ros2.verify.preflight import EnvironmentProbe, PreflightIssue


def test_package_offers_the_observation_and_five_observers():
    for name in ("Observation", "check_rosout_errors", "check_tf_tree", "check_joint_states_finite",
                 "check_node_liveness", "check_use_sim_time_consistent"):
        assert getattr(verify, name) is getattr(observers, name)
    assert not hasattr(verify, "check_costmap_sane")
    assert mission.DEFAULT_TOLERANCE_M == 0.5 and preflight._TIMEOUT_S == 15.0


def test_observer_table():
    rows = [
        (observers.check_tf_tree([]), False, "no TF edges observed"),
        (observers.check_tf_tree([("map", "odom"), ("odom", "base_link"), ("world", "sensor")]), False,
         "disconnected TF tree: 2 root(s) ['map', 'world']"),
        (observers.check_joint_states_finite({"j2": math.nan, "j1": -math.inf, "j3": 0.0}), False,
         "non-finite value(s): ['j1', 'j2']"),
        (observers.check_joint_states_finite({}), False, "no joint states observed"),
        (observers.check_tf_tree([["map", "odom"], ("odom", "base_link")], required_frames=["base_link"]), True,
         "complete and connected"),
        (observers.check_rosout_errors(["[INFO] ok", "Error: boom"]), False, "1 error/fatal line(s)"),
        (observers.check_costmap_sane(), True, "no costmap observed (Nav2 not running)"),
        (observers.check_use_sim_time_consistent({"a": {"use_sim_time": True}, "b": {"use_sim_time": "TRUE"}}),
         False, "1 node(s) with use_sim_time not true: ['b']"),
    ]
    for obs, ok, detail in rows:
        assert (obs.ok, obs.detail) == (ok, detail)
    tree = observers.check_tf_tree([("map", "odom")], ["map"])
    assert list(tree.to_dict()) == ["check", "ok", "detail", "evidence"]
    assert tree.evidence == {"roots": ["map"], "frame_count": 2}
    assert Observation("tf_tree", True) == Observation(check="tf_tree", ok=True, detail="", evidence={})
    with pytest.raises(TypeError):
        observers.check_joint_states_finite({"a": "1.0"})


def test_mission_patrol_and_dispatch():
    patrol = TaskSpec(kind="patrol", success="visit all",
                      waypoints=[{"x": 0.0, "y": 0.0}, {"x": 2.0, "y": 0.0}, {"x": 4.0, "y": 0.0}])
    all_seen = MissionEvidence(visited_waypoints=[(0.0, 0.1), (2.1, 0.0), (4.0, -0.2)])
    passed = evaluate_mission(patrol, all_seen)
    assert passed.ok and passed.detail == "all waypoints visited"
    assert passed.evidence["missed_indices"] == []
    one_missing = MissionEvidence(visited_waypoints=[(0.1, 0.0), (4.2, 0.3)])
    failed = evaluate_mission(patrol, one_missing)
    assert not failed.ok
    assert failed.detail == "1/3 waypoint(s) never visited within 0.5m"
    assert failed.evidence["missed_indices"] == [1]
    assert list(failed.evidence) == ["final_pose", "visited_waypoints", "picked", "placed", "explored_fraction",
                                     "collision_count", "elapsed_s", "missed_indices"]
    goto = TaskSpec(kind="goto", success="reach", waypoints=[{"x": 1.0, "y": 2.0}])
    near = mission.check_goto(goto, MissionEvidence(final_pose=(1.0, 2.5)), tolerance_m=1.0)
    assert near.ok and near.detail == "final pose 0.50m from goal (tolerance 1.0m)"
    assert near.evidence["final_pose"] == [1.0, 2.5] and near.evidence["distance_m"] == 0.5
    assert evaluate_mission(TaskSpec(kind="dance", success="x"), MissionEvidence()) == MissionObservation(
        False, "no mission checker for task.kind='dance'", MissionEvidence().to_dict())
    assert mission.check_explore(TaskSpec(kind="explore", success="x"), MissionEvidence(explored_fraction=0.5),
                                 min_fraction=0.5).detail == "explored 50% (target 50%)"


class FakeHost:
    def __init__(self, path, answers):
        self.path, self.answers, self.ran = set(path), answers, []

    def run(self, cmd, env):
        self.ran.append((" ".join(cmd), env))
        return self.answers.get(" ".join(cmd))

    def which(self, program):
        return program in self.path


def test_preflight_with_an_injected_host_and_the_real_one():
    host = FakeHost({"gz", "ros2"}, {
        "gz sim --version": (0, "Gazebo Sim, version 8.6.0", ""),
        "ros2 pkg prefix gz_ros2_control": (0, "/opt/ros/jazzy\n", ""),
        "ros2 pkg prefix ros_gz_bridge": (0, "/opt/ros/jazzy\n", ""),
        "ldd /opt/ros/jazzy/lib/ros_gz_bridge/parameter_bridge": (0, "libgz-transport13.so.13 => /x (0x1)", ""),
        "bash -lc ldconfig -p": (0, "\tlibgz-sim8.so.8 (libc6,x86-64) => /usr/lib/libgz-sim8.so.8\n", ""),
        "ldd /usr/lib/libgz-sim8.so.8": (0, "libgz-transport14.so.14 => /y (0x1)", ""),
    })
    plan = StackPlan(robot_name="bot", distro="jazzy")
    probe = preflight.gather_probe(plan, run=host.run, which=host.which, is_file=lambda p: True)
    assert probe.ros_gz_bridge_transport_major == "gz-transport13"
    assert probe.sim_core_transport_major == "gz-transport14"
    assert host.ran[0][1] == {"IGN_CONFIG_PATH": ""} and host.ran[1][1] == {}
    issues = preflight.evaluate_probe(plan, probe)
    assert [i.to_dict()["check"] for i in issues] == ["ros_gz_generation_match"]
    assert issues[0].message.startswith(
        "the installed ros_gz bridge is built against gz-transport13, but the gz sim on PATH is built against "
        "gz-transport14 -- different Gazebo Transport generations.")
    assert issues[0] == PreflightIssue("ros_gz_generation_match", False, issues[0].message)
    assert preflight.evaluate_probe(plan, EnvironmentProbe(sim_binary_on_path=True)) == []



@pytest.mark.skipif(any(shutil.which(p) for p in ("gz", "ign", "ros2")), reason="ROS 2 or Gazebo installed")
def test_this_host_without_ros2_or_gazebo_is_blocked():
    plan = StackPlan(robot_name="bot")
    probe = preflight.gather_probe(plan)
    assert not probe.sim_binary_on_path and not probe.ros2_on_path
    assert probe.sim_version_check_ok is None and probe.control_plugin_resolvable is None
    issues = preflight.check_environment(plan)
    assert [(i.check, i.blocking) for i in issues[:2]] == [("sim_launchable", True), ("control_plugin", True)]
