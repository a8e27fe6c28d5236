"""kinemora.rodudevere from Python: the package surface, a project
registered, loaded and recorded, and matching, diffing and carrying over
review rows given as dicts."""
import json

import pytest

from kinemora import rodudevere
from kinemora.errors import InvalidProjectError, ProjectExistsError


def _row(parent, child, kind="revolute", at=(0.0, 0.0, 0.0)):
    inferred = {"kind": kind, "axis": [0.0, 0.0, 1.0], "origin_xyz": list(at), "origin_rpy": [0.0, 0.0, 0.0],
                "limits": [-1.0, 1.0], "actuated": None, "parent": parent, "source": "geom:contact"}
    return {"parent": parent, "child": child, "kind": kind, "axis": [0.0, 0.0, 1.0], "origin_xyz": list(at),
            "origin_rpy": [0.0, 0.0, 0.0], "limits": [-1.0, 1.0], "actuated": None, "confidence": 0.5,
            "source": "geom:contact", "flags": [], "notes": "", "limits_source": None, "_inferred": inferred}


def test_package_exports_its_nine_names():
    assert rodudevere.__all__ == ["SyncProject", "SyncEntry", "sync", "SyncResult", "carry_forward",
                                  "match_joints", "MatchResult", "diff_matches", "DiffReport"]


def test_project_init_load_and_record(tmp_path):
    doc = {"robot_name": "bot", "source_input": "/cad/bot.stl", "joints": [_row("base", "arm")]}
    (tmp_path / "bot.review.json").write_text(json.dumps(doc))
    p = rodudevere.SyncProject.init(tmp_path, tmp_path / "bot.review.json")
    assert (p.name, p.version, p.versions()) == ("bot", 1, [1])
    p.record_sync("", "0 added, 0 removed, 0 modified joint(s)", 0, 0)
    text = (tmp_path / "bot.rodudevere.json").read_text()
    assert text == json.dumps(json.loads(text), indent=2)
    loaded = rodudevere.SyncProject.load(tmp_path)
    assert loaded.version == 2 and loaded.history[1].source_input == "/cad/bot.stl"
    assert loaded.review_doc()["robot_name"] == "bot"
    with pytest.raises(ProjectExistsError):
        rodudevere.SyncProject.init(tmp_path, tmp_path / "bot.review.json")
    (tmp_path / "bot.rodudevere.json").write_text('{"name": "../x"}')
    with pytest.raises(InvalidProjectError):
        rodudevere.SyncProject.load(tmp_path)


def test_match_diff_and_carry_keep_the_callers_rows():
    stored = {"robot_name": "bot", "joints": [_row("base", "arm"), _row("arm", "gone", at=(5.0, 0.0, 0.0))]}
    stored["joints"][0]["kind"] = "prismatic"
    stored["joints"][1]["kind"] = "continuous"
    fresh = {"robot_name": "bot", "joints": [_row("base", "arm", at=(0.0, 0.0, 0.005))]}
    m = rodudevere.match_joints(stored["joints"], fresh["joints"])
    assert m.pairs[0].old is stored["joints"][0] and m.pairs[0].new is fresh["joints"][0]
    assert m.new_for_old(stored["joints"][0]) is fresh["joints"][0]
    assert m.new_for_old(dict(stored["joints"][0])) is None
    assert m.removed == [stored["joints"][1]]
    report = rodudevere.diff_matches(m)
    assert report.summary() == "0 added, 1 removed, 1 modified joint(s)"
    assert report.to_dict()["modified"][0]["changes"]["origin_xyz"]["moved_m"] == 0.005
    row = fresh["joints"][0]
    carried, dropped = rodudevere.carry_forward(stored, fresh, m)
    assert carried == 1 and [d["child"] for d in dropped] == ["gone"]
    assert row["kind"] == "prismatic" and row["_inferred"]["kind"] == "revolute"


def test_sync_without_a_project_names_the_folder(tmp_path):
    with pytest.raises(Exception, match="no RodudeVere project"):
        rodudevere.sync(tmp_path)
