"""kinemora.service job actions from Python: a finished job gets a sensor,
captured limits and a turn, each read back by its consumer, and every
failure arrives as a kinemora.errors class with its code and status."""
import json
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

import kinemora
import kinemora.errors
import kinemora.service

from test_service import arm_obj


def _run_manifest_written(job):
    # The manifest written at submission has no "finished_at"; the run's has.
    try:
        return json.loads((job.workdir / "job.json").read_text())["finished_at"] is not None
    except (OSError, ValueError):
        return False


def _finished(job, seconds=180):
    until = time.time() + seconds
    while time.time() < until:
        if job.finished_at is not None and _run_manifest_written(job):
            return job
        time.sleep(0.01)
    raise AssertionError("job did not finish")


@pytest.fixture()
def done_job(tmp_path):
    store = kinemora.service.JobStore(tmp_path / "root")
    options = kinemora.PipelineOptions(collect_uploads=False, validate_sim=False)
    job = _finished(store.submit("arm.obj", arm_obj(), options))
    assert job.status == "done", job.error
    yield store, job
    store.shutdown()


def _joint_of(urdf, child):
    for j in ET.parse(urdf).getroot().findall("joint"):
        if j.find("child").get("link") == child:
            return j
    raise AssertionError(child)


def test_actions_on_a_finished_job(done_job):
    store, job = done_job
    urdf = job.workdir / "out" / "arm.urdf"
    store.add_sensor(job.id, {"link": "base", "type": "lidar"})
    text = (job.workdir / "out" / "user_sensors.json").read_text()
    sidecar = json.loads(text)
    assert json.dumps(sidecar, indent=2) == text
    assert sidecar == [{"link": "base", "type": "lidar", "name": "lidar_base",
                        "spec": {"update_rate": 10, "samples": 360, "min_range": 0.12, "max_range": 12.0,
                                 "topic": "scan"}}]

    store.set_joint(job.id, {"child": "forearm", "kind": "revolute", "axis": [0, 1, 0]})
    store.set_motion(job.id, [{"child": "forearm", "limits": ["1.2", -0.5]}])
    limit = _joint_of(urdf, "forearm").find("limit")
    assert (float(limit.get("lower")), float(limit.get("upper"))) == (-0.5, 1.2)
    assert urdf.read_text().count('<sensor name="lidar_base"') == 1
    subprocess.run(["/usr/bin/check_urdf", str(urdf)], check=True, capture_output=True)

    turned = store.reorient(job.id, "x", 180)
    assert turned.manual_rotation[1][1] == pytest.approx(-1.0)
    assert json.loads((job.workdir / "job.json").read_text())["manual_rotation"] == turned.manual_rotation
    assert store.bulk_edit(job.id, "set_wheels_continuous") == {"operator": "set_wheels_continuous", "changed": 0}
    assert store.review_doc(job.id)["robot_name"] == "arm"


def test_failures_carry_their_codes(done_job):
    store, job = done_job
    with pytest.raises(kinemora.errors.NotFoundError) as missing:
        store.set_joint("0123456789ab", {"child": "forearm"})
    assert (missing.value.code, missing.value.http_status) == ("not_found", 404)
    with pytest.raises(kinemora.errors.InvalidJobActionError) as bad:
        store.reorient(job.id, "w", 90)
    assert (bad.value.http_status, str(bad.value)) == (422, "axis must be one of x, y, z")
    doc = store.review_doc(job.id)
    doc["robot_name"] = "other"
    before = (job.workdir / "out" / "arm.review.json").read_bytes()
    with pytest.raises(kinemora.errors.InvalidJobActionError):
        store.apply(job.id, json.dumps(doc).encode())
    assert (job.workdir / "out" / "arm.review.json").read_bytes() == before
    with pytest.raises(kinemora.errors.JobConflictError) as conflict:
        store.apply_segmentation(job.id, {})
    assert conflict.value.http_status == 409
