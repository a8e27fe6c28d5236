"""kinemora.service: the physics-preview spec a conversion writes and the job
store driven end to end on generated meshes, across a hard kill of its process."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time
import xml.etree.ElementTree as ET

import kinemora
import kinemora.service
import pytest

from mesh_fixtures import arm_obj, two_link_arm_obj


def _program(name):
    return pathlib.Path(kinemora.__file__).resolve().parent.parent / "bin" / name


def _python_compact(value):
    return json.dumps(value)


def test_convert_writes_the_simspec_python_reproduces(tmp_path):
    src = tmp_path / "arm.obj"
    src.write_bytes(arm_obj())
    out = tmp_path / "out"
    subprocess.run([str(_program("tarvell-urdf")), "convert", str(src), "-o", str(out)], check=True,
                   capture_output=True)
    text = (out / "arm.simspec.json").read_text()
    spec = json.loads(text)
    assert _python_compact(spec) == text
    urdf = ET.parse(out / "arm.urdf").getroot()
    # The URDF adds a bodiless anchor link "world"; every link with a body has one box.
    urdf_links = [l.get("name") for l in urdf.findall("link") if l.find("collision") is not None
                  or l.find("visual") is not None]
    assert [l["name"] for l in spec["links"]] == urdf_links
    urdf_types = {(j.find("parent").get("link"), j.find("child").get("link")): j.get("type")
                  for j in urdf.findall("joint")}
    assert spec["joints"]
    for j in spec["joints"]:
        assert urdf_types[(j["parent"], j["child"])] == j["type"]
    assert spec["roots"] == ["base"]


def test_the_simspec_weighs_each_link_as_the_urdf_does(tmp_path):
    # Round parts: their box estimate is well off their true mass.
    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    out = tmp_path / "out"
    subprocess.run([str(_program("tarvell-urdf")), "convert", str(src), "-o", str(out)], check=True,
                   capture_output=True)
    spec = json.loads((out / "arm.simspec.json").read_text())
    urdf = ET.parse(out / "arm.urdf").getroot()
    urdf_mass = {l.get("name"): float(l.find("inertial/mass").get("value"))
                 for l in urdf.findall("link") if l.find("inertial/mass") is not None}
    assert len(spec["links"]) == 3
    for link in spec["links"]:
        assert link["mass"] == pytest.approx(urdf_mass[link["name"]], abs=1e-6), link["name"]
    # The links the preview file has no body for (the anchor "world") weigh next to nothing.
    assert sum(l["mass"] for l in spec["links"]) == pytest.approx(sum(urdf_mass.values()), abs=1e-5)


def test_build_simspec_from_python():
    spec = kinemora.service.build_simspec([], [])
    assert spec == {"schema": "kinemora.simspec/1", "up_axis": "z", "roots": [], "links": [], "joints": []}


_SUBMIT = textwrap.dedent("""
    import sys, threading, time
    sys.path.insert(0, %(path)r)
    from kinemora.service import JobStore
    store = JobStore(%(root)r, max_workers=2)
    ended = threading.Event()
    store.completion_hook = lambda job: ended.set()  # called once job.json is written
    job = store.submit("uploads/arm.obj", open(%(src)r, "rb").read(), meta={"who": "caf\\u00e9"})
    ended.wait(300)
    print(job.id, job.status, job.robot_name, job.error, flush=True)
    time.sleep(600)
""")

_RESTORE = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, %(path)r)
    from kinemora.service import JobStore
    store = JobStore(%(root)r)
    before = [j.id for j in store.list_jobs()]
    job = store.get(sys.argv[1])
    print(json.dumps({"before": before, "status": job.status, "robot_name": job.robot_name,
                      "urdf": str(store.artifact_path(job.id, "urdf")), "view": job.public_dict()}))
""")


def test_a_finished_job_survives_a_hard_kill(tmp_path):
    src = tmp_path / "arm.obj"
    src.write_bytes(arm_obj())
    root = tmp_path / "jobs"
    path = str(pathlib.Path(kinemora.__file__).resolve().parent)
    env = dict(os.environ, KINEMORA_JOB_TIMEOUT="")
    proc = subprocess.Popen([sys.executable, "-c", _SUBMIT % {"path": path, "root": str(root), "src": str(src)}],
                            stdout=subprocess.PIPE, text=True, env=env)
    try:
        job_id, status, robot, error = proc.stdout.readline().split(maxsplit=3)
        assert status == "done", error
        assert robot == "arm"
        manifest = (root / job_id / "job.json").read_text()
        data = json.loads(manifest)
        assert json.dumps(data) == manifest
        assert data["status"] == "done" and data["filename"] == "arm.obj" and data["meta"] == {"who": "café"}
        assert list(data) == ["id", "filename", "status", "kind", "robot_name", "meta", "created_at", "started_at",
                              "finished_at", "error", "error_code", "result", "options", "manual_rotation"]
    finally:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    assert proc.returncode == -signal.SIGKILL

    out = subprocess.run([sys.executable, "-c", _RESTORE % {"path": path, "root": str(root)}, job_id],
                         check=True, capture_output=True, text=True)
    seen = json.loads(out.stdout)
    assert seen["before"] == []
    assert seen["status"] == "done" and seen["robot_name"] == "arm"
    assert seen["urdf"] == str(root / job_id / "out" / "arm.urdf")
    assert seen["view"]["links"]["urdf"] == "/jobs/%s/urdf" % job_id


def test_store_surface(tmp_path):
    from kinemora.service.jobs import DONE, ERROR, QUEUED, RUNNING, JobStore

    assert (QUEUED, RUNNING, DONE, ERROR) == ("queued", "running", "done", "error")
    store = JobStore(tmp_path / "root", max_workers=1)
    ended = []
    store.completion_hook = ended.append
    assert store.completion_hook == ended.append
    job = store.submit("notes.txt", b"hello")
    while job.finished_at is None:
        time.sleep(0.01)
    while not ended:
        time.sleep(0.01)
    assert ended[0].id == job.id
    assert (job.status, job.error_code, job.error_status) == ("error", "unsupported_input", 415)
    assert store.get(job.id) is not None and store.get("../etc") is None
    assert store.input_path(job.id) == tmp_path / "root" / job.id / "input" / "notes.txt"
    assert store.available_formats(job.id) == []
    try:
        JobStore(tmp_path / "x", max_workers=0)
    except ValueError:
        pass
    else:
        raise AssertionError("max_workers=0 accepted")
    store.cleanup()
    assert not (tmp_path / "root").exists()
