"""kinemora.corpus.mine_schema and .ground_archetypes from Python: the worked
quadruped refined through apply_proposals, and both commands' reports read by
the json module."""
import json

import kinemora.corpus.ground_archetypes as ground
import kinemora.corpus.mine_schema as mine


def _tables(tmp_path):
    counts = [8] * 4 + [12] * 8 + [14] * 14 + [16] * 10 + [20] * 4
    robots = [{"robot": "dog%d" % i, "repo": "zoo", "robot_class": "quadruped",
               "dof": {"movable": c, "revolute": c, "prismatic": 0, "continuous": 0}, "tokens": []}
              for i, c in enumerate(counts)]
    (tmp_path / "robots.jsonl").write_text("".join(json.dumps(r) + "\n" for r in robots))
    (tmp_path / "joints.jsonl").write_text(json.dumps({"robot": "dog0", "repo": "zoo", "type": "revolute",
                                                       "parent": "body", "child": "hip"}) + "\n")
    library = {"version": 1, "archetypes": [{"id": "quadruped", "names": ["quadruped"], "dof": {"movable": [8, 18]}}]}
    (tmp_path / "archetypes.json").write_text(json.dumps(library, indent=2) + "\n")


def test_proposals_apply_and_reports(tmp_path):
    _tables(tmp_path)
    proposals = ground.build_proposals(tmp_path / "robots.jsonl", tmp_path / "archetypes.json")
    assert proposals[0]["keys"]["movable"]["status"] == "refine"
    assert proposals[0]["keys"]["movable"]["measured_apply"] == [12, 16]
    assert ground.apply_proposals(proposals, tmp_path / "archetypes.json") == (1, 1)
    refined = json.loads((tmp_path / "archetypes.json").read_text())["archetypes"][0]
    assert refined["dof"] == {"movable": [12, 16]}
    assert refined["dof_provenance"] == {"source": "measured:corpus_v2", "support": 40, "keys": ["movable"]}

    report = mine.build_report(tmp_path / "robots.jsonl", tmp_path / "joints.jsonl", tmp_path / "archetypes.json")
    assert report["by_class"]["quadruped"]["n_robots"] == 40
    assert mine.main(["--robots", str(tmp_path / "robots.jsonl"), "--joints", str(tmp_path / "joints.jsonl"),
                      "--out", str(tmp_path / "rep")]) == 0
    assert ground.main(["--robots", str(tmp_path / "robots.jsonl"), "--archetypes", str(tmp_path / "archetypes.json"),
                        "--out", str(tmp_path / "rep")]) == 0
    for name in ("schema_report.json", "archetype_grounding.json"):
        text = (tmp_path / "rep" / name).read_text(encoding="ascii")
        assert json.dumps(json.loads(text), indent=2) == text
