"""Composition and the free-text intake as Python sees them."""
import pathlib

import pytest

from kinemora.ros2 import compose
from kinemora.ros2.compose import defaults, text_intake
from kinemora.ros2.schema import MissionSpec


def test_compose_writes_the_file_and_keeps_the_directory_as_given(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    mission = MissionSpec.from_dict({"robot": {"class": "diff_drive", "drive": "diff_drive"},
                                     "sensors": [{"type": "lidar_2d", "mount": "top"}]})
    urdf_path, mesh_dir, joints = compose.compose_from_mission(mission, "out/deep")
    assert mesh_dir == pathlib.Path("out/deep") and urdf_path == mesh_dir / "composed.urdf"
    assert (tmp_path / "out/deep/composed.urdf").read_text().startswith('<?xml version="1.0"?>\n<robot name="diffdrive_bot">')
    assert [(j.parent, j.child, j.source) for j in joints] == [
        ("base_link", "left_wheel", "composed:drive"), ("base_link", "right_wheel", "composed:drive")]
    assert compose.__all__ == ("compose_from_mission", "ComposeError")
    bad = MissionSpec.from_dict({"robot": {"class": "diff_drive", "payload": {"class": "arm", "mount": "mast"}}})
    with pytest.raises(compose.ComposeError):
        compose.compose_from_mission(bad, tmp_path / "bad")


def test_defaults_and_text_intake(monkeypatch):
    assert defaults.defaults_for("arm", {"dof": 0, "reach_m": 1.2}) == {"dof": 6, "reach_m": 1.2, "payload_kg": 5.0}
    assert defaults.CLASS_DRIVE["diff_drive"] == "diff_drive"
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)
    spec, label = text_intake.spec_from_text("a farm rover with a camera")
    assert label == "heuristic" and spec["robot"]["class"] == "diff_drive"
    with pytest.raises(ValueError, match="empty description"):
        text_intake.spec_from_text(None)
