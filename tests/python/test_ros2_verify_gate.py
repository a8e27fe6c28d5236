"""The release gate and its container runner from Python: a generated
workspace gated on an executor written in Python, and the container runner
against a fake `docker` first on PATH."""
import json
import os
import stat

import pytest

import kinemora.ros2.generate as generate
from kinemora.errors import DockerRunnerError, KinemoraError
from kinemora.ros2 import GateCheck, StackPlan, VerdictReport
from kinemora.ros2 import verify
from kinemora.ros2.verify import cloud_runner, gate
from gate_fakes import BuildsExecutor


@pytest.fixture
def rover_ws(tmp_path, monkeypatch):
    monkeypatch.delenv("KINEMORA_USE_LLM_FALLBACK", raising=False)
    plan = StackPlan(robot_name="rover")
    return generate.generate_workspace(plan, tmp_path / "out"), plan


def test_gate_runs_stage_by_stage_on_a_python_executor(rover_ws):
    ws, plan = rover_ws
    ok = BuildsExecutor(0)
    report = gate.run_gate(ws, plan, executor=ok)
    assert [(c.stage, c.passed) for c in report.checks] == [("static", True), ("build", True), ("bringup", False)]
    assert report.checks[-1].message.startswith("skipped: ") and not report.passed
    assert len(ok.runs) == 1 and ok.runs[0][0] == "colcon"
    assert verify.run_gate is gate.run_gate and gate.__all__ == ["run_gate"]

    seen = []

    def propose(evidence):
        seen.append(evidence)
        return {"diagnosis": "d", "confidence": 0.85, "patch_description": "p"}

    broken = BuildsExecutor(1, "weird\nboom")
    failed = gate.run_gate(ws, plan, executor=broken, propose=propose)
    assert failed.checks[-1].stage == "build" and not failed.checks[-1].passed
    assert failed.checks[-1].message == (
        "build failed; LLM fallback diagnosis (confidence=0.85): d -- proposed fix (not auto-applied): p")
    assert len(broken.runs) == 1 and "boom" in seen[0]
    quiet = gate.run_gate(ws, plan, executor=BuildsExecutor(1, "weird\nboom"), use_llm_fallback=False, repair_budget=0)
    assert quiet.checks[-1].message == "build failed (unclassified); repair budget exhausted"
    assert quiet.checks[-1].evidence == {"repairs_attempted": [], "build_log_tail": "\nweird\nboom"}


def test_gate_passes_a_python_exception_through(rover_ws):
    ws, plan = rover_ws

    class Broken(BuildsExecutor):
        def run(self, cmd, cwd, timeout, env):
            raise OSError("executor gone")

    with pytest.raises(OSError, match="executor gone"):
        gate.run_gate(ws, plan, executor=Broken(0))


_FAKE_DOCKER = r"""#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_DOCKER_LOG"
case "$1" in
  info) exit "${FAKE_RC_INFO:-0}" ;;
  image) exit "${FAKE_RC_INSPECT:-0}" ;;
  build) exit "${FAKE_RC_BUILD:-0}" ;;
  kill) exit 0 ;;
  run)
    out=""; prev=""
    for a in "$@"; do
      case "$a" in *:/out) [ "$prev" = "-v" ] && out="${a%:/out}" ;; esac
      prev="$a"
    done
    [ -n "${FAKE_VERDICT:-}" ] && cp "$FAKE_VERDICT" "$out/verdict.json"
    printf '%s' "${FAKE_RUN_OUT:-}"
    exit "${FAKE_RC_RUN:-0}" ;;
esac
exit 9
"""


@pytest.fixture
def fake_docker(tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "docker"
    script.write_text(_FAKE_DOCKER)
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    monkeypatch.setenv("FAKE_DOCKER_LOG", str(tmp_path / "docker.log"))
    for name in ("FAKE_RC_INFO", "FAKE_RC_INSPECT", "FAKE_RC_BUILD", "FAKE_VERDICT", "FAKE_RUN_OUT", "FAKE_RC_RUN"):
        monkeypatch.delenv(name, raising=False)
    (tmp_path / "recipes").mkdir()
    (tmp_path / "recipes" / "Dockerfile.humble").write_text("FROM scratch\n")
    runner = cloud_runner.DockerGateRunner(dockerfile_dir=tmp_path / "recipes")

    def calls():
        return (tmp_path / "docker.log").read_text().splitlines()

    return runner, calls


def test_container_runner_round_trips_a_verdict_through_fake_docker(tmp_path, monkeypatch, fake_docker):
    runner, calls = fake_docker
    assert runner.available() and runner.image_tag("humble") == "kinemora-ros2-gate:humble"
    monkeypatch.setenv("FAKE_RC_INFO", "1")
    assert not runner.available()

    written = VerdictReport(robot_name="rover", checks=[GateCheck(stage="static", passed=True),
                                                        GateCheck(stage="build", passed=False, message="build failed")])
    (tmp_path / "verdict.json").write_text(json.dumps(written.to_dict()))
    monkeypatch.setenv("FAKE_VERDICT", str(tmp_path / "verdict.json"))
    ws = tmp_path / "rover_ws"
    (ws / "src").mkdir(parents=True)
    got = runner.run_gate_in_container(ws, StackPlan(robot_name="rover", distro="humble"))
    assert got.to_dict() == written.to_dict()
    run = calls()[-1]
    assert run.startswith("run ") and "--network none" in run and "--cap-drop ALL" in run
    assert run.endswith("kinemora-ros2-gate:humble /workspace /plan.json /out/verdict.json")

    monkeypatch.delenv("FAKE_VERDICT")
    monkeypatch.setenv("FAKE_RC_RUN", "3")
    monkeypatch.setenv("FAKE_RUN_OUT", "tail")
    lost = runner.run_gate_in_container(ws, StackPlan(robot_name="rover", distro="humble"))
    assert [(c.stage, c.taxonomy_class, c.message) for c in lost.checks] == [
        ("static", "unclassified", "docker run produced no verdict (exit 3): tail")]


def test_container_runner_errors_and_commands(fake_docker, monkeypatch):
    runner, calls = fake_docker
    for distro in ("jazzy", "rolling", "../humble"):
        with pytest.raises(DockerRunnerError) as err:
            runner.ensure_image(distro)
        assert isinstance(err.value, KinemoraError) and err.value.http_status == 503
    assert cloud_runner.DockerRunnerError is DockerRunnerError
    monkeypatch.setenv("FAKE_RC_INSPECT", "1")
    monkeypatch.setenv("FAKE_RC_BUILD", "1")
    with pytest.raises(DockerRunnerError):
        runner.ensure_image("humble")
    assert calls()[-1].startswith("build ")

    done = cloud_runner.run_docker_command(["docker", "info"], 5.0)
    assert isinstance(done, cloud_runner.DockerCommandResult) and done.returncode == 0
    with pytest.raises(RuntimeError):
        cloud_runner.run_docker_command(["kinemora-no-such-program"], 5.0)
    with pytest.raises(TimeoutError):
        cloud_runner.run_docker_command(["sleep", "5"], 0.2)
