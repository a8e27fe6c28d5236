"""The live observer program and the live launch executor, against fake ROS 2
packages (tests/ros2/data/live/python) and a fake ros2 command
(tests/ros2/data/live/bin)."""
import importlib.util
import json
import math
import os
import py_compile
import shlex
import subprocess
import sys
import time

import pytest

from kinemora.ros2 import verify
from kinemora.ros2.verify import live

LIVE_DATA = os.path.join(os.path.dirname(__file__), "..", "ros2", "data", "live")
FAKE_PYTHON = os.path.abspath(os.path.join(LIVE_DATA, "python"))
FAKE_BIN = os.path.abspath(os.path.join(LIVE_DATA, "bin"))


def observe(tmp_path, script=None, duration="0.3", fake_ros=True, out=None):
    """Runs the observer program; (exit status, document text or None, call log)."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if fake_ros:
        env["PYTHONPATH"] = FAKE_PYTHON
    log = tmp_path / "ros.log"
    env["KINEMORA_FAKE_ROS_LOG"] = str(log)
    if script is not None:
        (tmp_path / "script.json").write_text(json.dumps(script))
        env["KINEMORA_FAKE_ROS_SCRIPT"] = str(tmp_path / "script.json")
    out = str(tmp_path / "observer.json") if out is None else out
    args = [sys.executable, live._OBSERVER_SCRIPT, "--out", out]
    if duration is not None:
        args += ["--duration", duration]
    proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    text = open(out, encoding="utf-8").read() if os.path.isfile(out) else None
    calls = log.read_text().split("\n")[:-1] if log.exists() else []
    return proc.returncode, text, calls


def test_observer_compiles_and_loads_only_the_standard_library():
    py_compile.compile(live._OBSERVER_SCRIPT, doraise=True)
    assert live._OBSERVER_SCRIPT.endswith(os.path.join("ros2", "verify", "_live_observer.py"))
    found = importlib.util.spec_from_file_location("_live_observer", live._OBSERVER_SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    assert callable(module.main)
    assert "rclpy" not in sys.modules


def tf(*pairs):
    return {"transforms": [{"header": {"frame_id": p}, "child_frame_id": c} for p, c in pairs]}


def joints(names, positions):
    return {"name": names, "position": positions}


def grid(width, height, data):
    return {"info": {"width": width, "height": height}, "data": data}


INF = float("inf")

OBSERVER_CASES = [
    ("nothing published", {"node_names": ["/b", "/a", "/a"]}, "0.3",
     '{"tf_edges": [], "joint_states": {}, "node_names": ["/a", "/a", "/b"], "odom_pose": null, "costmap": null, '
     '"error": null}'),
    ("one edge per pair, sorted by parent then child",
     {"messages": [["/tf", tf(("world", "odom"), ("odom", "base"))], ["/tf", tf(("world", "odom"))],
                   ["/tf_static", tf(("map", "odom"), ("odom", "base"))]]},
     "0.3", '{"tf_edges": [["map", "odom"], ["odom", "base"], ["world", "odom"]], "joint_states": {}, '
            '"node_names": ["kinemora_gate_observer"], "odom_pose": null, "costmap": null, "error": null}'),
    ("only the last joint state counts",
     {"messages": [["/joint_states", joints(["a", "b"], [1.0, 2.0])], ["/joint_states", joints(["c"], [0.25])]]},
     "0.3", '{"tf_edges": [], "joint_states": {"c": 0.25}, '
            '"node_names": ["kinemora_gate_observer"], "odom_pose": null, "costmap": null, "error": null}'),
    ("names beyond the positions are dropped; non-finite positions are NaN",
     {"messages": [["/joint_states", joints(["p", "m", "n", "extra", "p"], [INF, -INF, float("nan"), 3.5])]]},
     "0.3", '{"tf_edges": [], "joint_states": {"p": NaN, "m": NaN, "n": NaN, "extra": 3.5}, '
            '"node_names": ["kinemora_gate_observer"], "odom_pose": null, "costmap": null, "error": null}'),
    ("names without positions", {"messages": [["/joint_states", joints(["a"], [])]]}, "0.3",
     '{"tf_edges": [], "joint_states": {}, "node_names": ["kinemora_gate_observer"], "odom_pose": null, '
     '"costmap": null, "error": null}'),
    ("the last odometry, unchanged",
     {"messages": [["/odom", {"pose": {"pose": {"position": {"x": 1, "y": 2}}}}],
                   ["/odom", {"pose": {"pose": {"position": {"x": 1.5, "y": -INF}}}}]]},
     "0.3", '{"tf_edges": [], "joint_states": {}, "node_names": ["kinemora_gate_observer"], '
            '"odom_pose": {"x": 1.5, "y": -Infinity}, "costmap": null, "error": null}'),
    ("the last costmap's counts",
     {"messages": [["/global_costmap/costmap", grid(9, 9, [])],
                   ["/global_costmap/costmap", grid(3, 2, [-1, 0, 49, 50, 100, -128])]]},
     "0.3", '{"tf_edges": [], "joint_states": {}, "node_names": ["kinemora_gate_observer"], "odom_pose": null, '
            '"costmap": {"width": 3, "height": 2, "unknown": 2, "free": 2, "lethal": 2, "total": 6}, "error": null}'),
    ("an empty costmap", {"messages": [["/global_costmap/costmap", grid(4, 5, [])]]}, "0.3",
     '{"tf_edges": [], "joint_states": {}, "node_names": ["kinemora_gate_observer"], "odom_pose": null, '
     '"costmap": {"width": 4, "height": 5, "unknown": 0, "free": 0, "lethal": 0, "total": 0}, "error": null}'),
    ("no window: nothing is delivered", {"messages": [["/tf", tf(("a", "b"))]]}, "-1",
     '{"tf_edges": [], "joint_states": {}, "node_names": ["kinemora_gate_observer"], "odom_pose": null, '
     '"costmap": null, "error": null}'),
]


@pytest.mark.parametrize("name,script,duration,expected", OBSERVER_CASES, ids=[c[0] for c in OBSERVER_CASES])
def test_observer_document(tmp_path, name, script, duration, expected):
    status, text, calls = observe(tmp_path, script, duration)
    assert status == 0
    assert text == expected
    assert calls[0] == "rclpy init " and calls[-2:] == ["rclpy destroy ", "rclpy shutdown "]


def test_observer_without_ros_writes_the_loading_error(tmp_path):
    status, text, _ = observe(tmp_path, fake_ros=False)
    assert status == 0
    assert text == ('{"tf_edges": [], "joint_states": {}, "node_names": [], "odom_pose": null, "costmap": null, '
                    '"error": "ModuleNotFoundError: No module named \'rclpy\'"}')


def test_observer_failures(tmp_path):
    for sub in "abc":
        (tmp_path / sub).mkdir()
    # init fails: recorded, no shutdown (nothing was initialised).
    status, text, calls = observe(tmp_path / "a", {"fail": {"init": "no middleware"}})
    assert status == 0 and json.loads(text)["error"] == "RuntimeError: no middleware"
    assert calls == ["rclpy init "]
    # A turn fails: shut down, every member but the error initial.
    status, text, calls = observe(tmp_path / "b", {"fail": {"spin_once": "context invalid"},
                                                   "messages": [["/tf", tf(("a", "b"))]]})
    assert status == 0
    assert text == ('{"tf_edges": [], "joint_states": {}, "node_names": [], "odom_pose": null, "costmap": null, '
                    '"error": "RuntimeError: context invalid"}')
    assert calls[-1] == "rclpy shutdown " and "rclpy destroy " not in calls
    # Usage errors and an unwritable document.
    proc = subprocess.run([sys.executable, live._OBSERVER_SCRIPT], capture_output=True, text=True)
    assert proc.returncode == 2 and "--out" in proc.stderr
    status, text, _ = observe(tmp_path / "c", {}, duration="soon")
    assert status == 2 and text is None
    status, text, _ = observe(tmp_path / "c", {}, out=str(tmp_path / "missing" / "observer.json"))
    assert status == 1 and not (tmp_path / "missing").exists()


@pytest.fixture
def fake_host(tmp_path, monkeypatch):
    """A workspace whose setup script puts the fake ros2 first on PATH again."""
    ws = tmp_path / "ws with 'quote'"
    (ws / "install").mkdir(parents=True)
    (ws / "install" / "setup.bash").write_text("export PATH=%s:\"$PATH\"\n" % shlex.quote(FAKE_BIN))
    script = {"node_names": ["/robot_state_publisher"],
              "messages": [["/tf", tf(("odom", "base_link"))],
                           ["/joint_states", joints(["wheel", "arm"], [0.5, float("nan")])],
                           ["/odom", {"pose": {"pose": {"position": {"x": 1.5, "y": -2.0}}}}]]}
    (tmp_path / "script.json").write_text(json.dumps(script))
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("PYTHONPATH", FAKE_PYTHON)
    monkeypatch.setenv("KINEMORA_FAKE_ROS_SCRIPT", str(tmp_path / "script.json"))
    monkeypatch.delenv("KINEMORA_FAKE_ROS_LOG", raising=False)
    return ws


def test_launch_and_observe_against_the_fake_ros2(fake_host):
    ex = verify.LiveSubprocessExecutor(ros_domain_id=7)
    r = ex.launch_and_observe(str(fake_host), "alive_bringup", settle_time=0.6, observe_time=1.0,
                              launch_args=["a b", "$(touch pwned)"])
    assert isinstance(r, verify.LiveBringupResult)
    assert r.launched and r.survived_settle and r.ros_domain_id == 7
    assert list(r.node_names) == ["/robot_state_publisher", "/controller_manager"]
    assert r.controllers == {"joint_state_broadcaster": "active", "diff_drive_controller": "inactive"}
    assert r.tf_edges == [("odom", "base_link")]
    assert r.joint_states["wheel"] == 0.5 and math.isnan(r.joint_states["arm"])
    assert r.mission_evidence.final_pose == (1.5, -2.0)
    assert r.costmap is None and r.observer_error is None
    assert "arg=<a b>\narg=<$(touch pwned)>" in r.launch_log
    assert not (fake_host / "pwned").exists()
    first = r.recording_paths["bag"]
    assert os.path.isfile(os.path.join(first, "metadata.yaml"))

    again = verify.LiveSubprocessExecutor().launch_and_observe(fake_host, "alive_bringup", settle_time=0.6,
                                                               observe_time=1.0)
    low, high = live._ROS_DOMAIN_ID_RANGE
    assert (low, high) == (1, 101) and low <= again.ros_domain_id <= high
    assert again.recording_paths["bag"] != first
    assert sorted(os.listdir(fake_host / "verify_artifacts")) == sorted(
        [os.path.basename(first), os.path.basename(again.recording_paths["bag"])])

    died = ex.launch_and_observe(fake_host, "dying_bringup", settle_time=5.0)
    assert not died.survived_settle
    assert died.launch_log.endswith("package 'dying_bringup' not found")
    assert list(died.node_names) == [] and died.recording_paths == {}
    bag = fake_host / "manual" / "bag"
    recorder = ex._start_bag_recording(fake_host, bag, {"ROS_DOMAIN_ID": "7"})
    deadline = time.monotonic() + 10
    while not bag.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert ex._start_bag_recording(fake_host, bag, {"ROS_DOMAIN_ID": "7"}) is None
    live._terminate(recorder, timeout=5.0)
    assert recorder.poll() == 0 and (bag / "metadata.yaml").is_file()
    with pytest.raises(FileNotFoundError):
        ex.launch_and_observe(fake_host / "missing", "alive_bringup")
    with pytest.raises(OSError):
        ex._start_bag_recording(fake_host, fake_host / "install" / "setup.bash" / "bag", {"ROS_DOMAIN_ID": "7"})


def live_members(group):
    n = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[2]) == group and fields[0] not in "ZX":
            n += 1
    return n


def test_terminate_kills_a_group_that_ignores_the_interrupt():
    proc = subprocess.Popen(["setsid", "sh", "-c", 'trap "" INT; echo ready; sleep 30'], stdout=subprocess.PIPE)
    assert proc.stdout.readline() == b"ready\n"
    start = time.monotonic()
    live._terminate(proc, timeout=1.0)
    took = time.monotonic() - start
    proc.stdout.close()
    assert 0.9 <= took < 6.5
    assert proc.returncode == -9
    deadline = time.monotonic() + 2
    while live_members(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert live_members(proc.pid) == 0

    done = subprocess.Popen(["true"])
    done.wait()
    start = time.monotonic()
    live._terminate(done)
    assert time.monotonic() - start < 0.1


@pytest.mark.parametrize("text,expected", [
    ("\x1b[32mactive\x1b[0m", "active"),
    ("a\x1b[mb\x1b[1;31mc", "abc"),
    ("erase\x1b[K line", "erase\x1b[K line"),
    ("\x1b[3", "\x1b[3"),
])
def test_strip_ansi(text, expected):
    assert live._strip_ansi(text) == expected
    assert live._ANSI_ESCAPE_RE.sub("", text) == expected
