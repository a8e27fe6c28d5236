"""kinemora.rl from Python: the package surface, a spec built from a result
made in Python, and the files written."""
import json

import kinemora
from kinemora import rl


def _result():
    r = kinemora.ConversionResult("arm-v2_x", "arm.urdf", "meshes", 2, 1)
    r.joints = [kinemora.JointPrediction(parent="base", child="elbow", kind="revolute", limits=(-1.57, 1.57),
                                         limits_source="corpus:prior", confidence=0.6)]
    return r


def test_package_exports_its_six_names():
    assert rl.__all__ == ["build_randomization", "RandomizationSpec", "export_isaac_lab_env",
                          "build_teleop_mapping", "TeleopMapping", "export_teleop"]


def test_spec_and_files(tmp_path):
    spec = rl.build_randomization(_result())
    assert spec.joints[0]["uncertainty_frac"] == 0.29
    files = rl.export_isaac_lab_env(_result(), "arm.usd", tmp_path / "rl", spec)
    assert json.loads(open(files["randomization"]).read()) == spec.to_dict()
    teleop = rl.export_teleop(_result(), tmp_path / "rl")
    assert json.loads(open(teleop["mapping"]).read())["joints"][0]["keys"] == {"decrease": "q", "increase": "a"}
    assert str(files["env_cfg"]).endswith("arm-v2_x_env_cfg.py")
