"""kinemora.kinematics and kinemora.service.app: inverse kinematics of a URDF
chain, and the web application served on loopback and asked over HTTP."""
import json
import math
import threading
import urllib.request

import pytest

import kinemora
import kinemora.kinematics
import kinemora.service
import kinemora.service.app

ARM = """<robot name="arm">
  <link name="base"/>
  <link name="upper"><inertial><origin xyz="0.2 0 0"/><mass value="1"/>
    <inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <link name="fore"><inertial><origin xyz="0.15 0 0"/><mass value="1"/>
    <inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <axis xyz="0 0 1"/><limit lower="-3" upper="3" effort="1" velocity="1"/></joint>
  <joint name="elbow" type="revolute"><parent link="upper"/><child link="fore"/>
    <origin xyz="0.3 0 0"/><axis xyz="0 0 1"/><limit lower="-3" upper="3" effort="1" velocity="1"/></joint>
</robot>
"""


def _tip(q1, q2):
    # The forearm's centre of mass, 0.15 m past the elbow, for the planar arm above.
    return (0.3 * math.cos(q1) + 0.15 * math.cos(q1 + q2), 0.3 * math.sin(q1) + 0.15 * math.sin(q1 + q2), 0.0)


def test_solve_ik_reaches_a_point_of_the_planar_arm(tmp_path):
    urdf = tmp_path / "arm.urdf"
    urdf.write_text(ARM)
    assert kinemora.kinematics.ik_available() is True
    target = _tip(0.4, 1.1)
    q = kinemora.kinematics.solve_ik(urdf, target)
    assert len(q) == 2
    assert math.dist(_tip(*q), target) < 1e-6
    with pytest.raises(ValueError):
        kinemora.kinematics.solve_ik(urdf, [0.1, 0.2])
    with pytest.raises(ValueError):
        kinemora.kinematics.solve_ik(urdf, target, base_elements=["nowhere"])


def test_the_service_package_exports_the_factory():
    assert kinemora.service.__all__ == ("Job", "JobStore", "create_app")
    assert kinemora.service.create_app is kinemora.service.app.create_app


def test_an_app_serves_health_and_lookups_on_loopback(tmp_path, monkeypatch):
    monkeypatch.delenv("KINEMORA_WORK_ROOT", raising=False)
    app = kinemora.service.app.create_app(tmp_path / "jobs", max_workers=1)
    assert isinstance(app.store, kinemora.service.JobStore)
    assert app.routes[0] == ("GET", "/health", 200)
    assert ("POST", "/jobs/{job_id}/ik", 200) in app.routes
    port = app.bind("127.0.0.1", 0)
    server = threading.Thread(target=app.listen)
    server.start()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=30) as res:
            health = json.loads(res.read())
        assert list(health) == ["status", "jobs", "cloud", "db", "db_ephemeral", "work_root_persistent", "ml",
                                "commit"]
        assert health["jobs"] == 0
        with urllib.request.urlopen("http://127.0.0.1:%d/classify?q=robot+arm" % port, timeout=30) as res:
            assert json.loads(res.read())["robot_class"] == "arm"
    finally:
        app.stop()
        server.join()


def test_the_default_app_is_made_on_first_access(tmp_path, monkeypatch):
    monkeypatch.setenv("KINEMORA_WORK_ROOT", str(tmp_path / "root"))
    first = kinemora.service.app.app
    assert first is kinemora.service.app.app
    assert first.store.root == tmp_path / "root"


def test_every_public_name_has_a_docstring():
    for module in (kinemora.kinematics, kinemora.service.app):
        for name in dir(module):
            obj = getattr(module, name)
            if name.startswith("_") or not callable(obj):
                continue
            lines = [line for line in (obj.__doc__ or "").splitlines() if line.strip()]
            assert len(lines) > 1 or (lines and "->" not in lines[0]), "%s.%s" % (module.__name__, name)
