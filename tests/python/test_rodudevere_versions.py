"""kinemora.rodudevere.versions and .change_gate from Python: a diff of two
URDFs, and a change gated, approved from its frozen copy and listed."""
import json

import pytest

from kinemora.errors import ChangeRefusedError, InvalidChangeError, SnapshotMissingError
from kinemora.rodudevere import SyncProject, change_gate, versions

ARM = """<robot name="bot">
  <link name="base"><inertial><mass value="{mass}"/><inertia ixx="0.01" iyy="0.01" izz="0.01"/></inertial></link>
  <link name="arm"><inertial><mass value="0.5"/><inertia ixx="0.002" iyy="0.002" izz="0.002"/></inertial></link>
  <joint name="j_arm" type="revolute"><parent link="base"/><child link="arm"/>
    <origin xyz="0 0 0.1"/><axis xyz="{axis}"/><limit lower="-1.57" upper="1.57" effort="1" velocity="1"/></joint>
</robot>
"""


def _project(tmp_path):
    doc = {"robot_name": "bot", "source_input": "/cad/bot.stl", "joints": []}
    (tmp_path / "bot.review.json").write_text(json.dumps(doc))
    (tmp_path / "bot.urdf").write_text(ARM.format(mass="1.0", axis="0 0 1"))
    return SyncProject.init(tmp_path, tmp_path / "bot.review.json")


def test_diff_urdfs_reports_mass_in_percent(tmp_path):
    (tmp_path / "a.urdf").write_text(ARM.format(mass="1.0", axis="0 0 1"))
    (tmp_path / "b.urdf").write_text(ARM.format(mass="1.002", axis="0 0.02 1"))
    diff = versions.diff_urdfs(tmp_path / "a.urdf", str(tmp_path / "b.urdf"))
    assert diff.link_changes == [{"link": "base", "changes": {"mass": {"from": 1.0, "to": 1.002, "pct": 0.2}}}]
    assert diff.joint_changes[0]["changes"]["axis"]["angle_deg"] == 1.15
    assert diff.changed and diff.kinematic_changed
    assert list(diff.to_dict()) == ["schema", "changed", "kinematic_changed", "summary", "mass_before",
                                    "mass_after", "links", "joints"]
    desc = versions.Description.from_urdf(tmp_path / "a.urdf")
    assert list(desc.links) == ["base", "arm"] and desc.joints["j_arm"].limits == (-1.57, 1.57)


def test_a_link_built_by_hand_reads_as_unscaled():
    read = versions.Description.from_text(
        '<robot><link name="a"><visual><geometry><mesh filename="a.stl"/></geometry></visual></link></robot>')
    by_hand = versions.Description("", {"a": versions.LinkInfo("a", meshes=["a.stl"])})
    assert not versions.diff_descriptions(by_hand, read).changed
    scaled = versions.Description.from_text(
        '<robot><link name="a"><visual><geometry><mesh filename="a.stl" scale="2 2 2"/></geometry></visual></link>'
        '</robot>')
    assert versions.diff_descriptions(by_hand, scaled).link_changes == [
        {"link": "a", "changes": {"mesh_scales": {"from": [[1.0, 1.0, 1.0]], "to": [[2.0, 2.0, 2.0]]}}}]


def test_gate_approve_and_list(tmp_path):
    _project(tmp_path)
    cand = tmp_path / "cand.urdf"
    cand.write_text(ARM.format(mass="1.0", axis="0 1 0"))
    cr = change_gate.gate_change(tmp_path, cand, run_sim=False, title="turn the axis")
    assert (cr.change_id, cr.status, cr.base_version) == ("c0001", "needs_approval", 1)
    cand.write_text("edited")
    done = change_gate.approve_change(tmp_path, cr.change_id, who="ana")
    assert done.status == "approved" and [d["action"] for d in done.decisions] == ["approved", "promoted"]
    assert (tmp_path / "versions" / "v2" / "robot.urdf").read_text() == ARM.format(mass="1.0", axis="0 1 0")
    listed = change_gate.list_changes(tmp_path)
    assert [c.change_id for c in listed] == ["c0001"] and listed[0].diff is None
    text = (tmp_path / "changes" / "c0001.json").read_text()
    assert text == json.dumps(json.loads(text), indent=2)
    with pytest.raises(InvalidChangeError):
        change_gate.load_change(tmp_path, "../x")
    with pytest.raises(ChangeRefusedError, match="already approved") as err:
        change_gate.approve_change(tmp_path, cr.change_id, who="ana")
    assert err.value.to_dict()["error"] == "change_refused"
    _, old, new, diff = versions.diff_versions(tmp_path)
    assert (old, new, diff.kinematic_changed) == (1, 2, True)
    with pytest.raises(SnapshotMissingError, match="v9"):
        versions.diff_versions(tmp_path, 1, 9)
