"""The corpus-table and prior-table commands chained in one interpreter, as
the retraining program runs them: catalog -> multi-format tables -> both
prior tables, each file read back by Python's json module with non-finite
constants refused."""
import json

from kinemora.corpus import build_catalog, priors, train_priors

ARM = ("<robot name='r'><link name='a'/><link name='b'/>"
       "<joint name='elbow_joint' type='revolute'><parent link='a'/><child link='b'/>"
       "<limit lower='-1' upper='2' effort='3' velocity='4'/></joint></robot>")


def _strict(path):
    def refuse(constant):
        raise ValueError(constant)
    return json.loads(path.read_text(encoding="ascii"), parse_constant=refuse)


def test_chained_commands(tmp_path, capfd):
    catalog = []
    for i in range(6):
        (tmp_path / ("arm%d.urdf" % i)).write_text(ARM)
        catalog.append({"kind": "robot", "path": str(tmp_path / ("arm%d.urdf" % i)), "fmt": "urdf", "repo": "kit",
                        "license_class": "permissive" if i else "unknown", "duplicate_of": None})
    (tmp_path / "catalog.json").write_text(json.dumps(catalog))
    v2 = tmp_path / "v2"
    assert build_catalog.main(["--catalog", str(tmp_path / "catalog.json"), "--out", str(v2), "--permissive-only"]) == 0
    report = _strict(v2 / "build_report.json")
    assert (report["robots"], report["skipped_nonpermissive"]) == (5, 1)
    rows = [json.loads(line) for line in (v2 / "joints.jsonl").read_text().splitlines()]
    assert rows[0]["limit"] == {"lower": -1.0, "upper": 2.0, "effort": 3.0, "velocity": 4.0}
    assert rows[0]["tokens"] == ["elbow"]

    assert priors.main(["--joints", str(v2 / "joints.jsonl"), "--out", str(tmp_path / "jp.json"),
                        "--permissive-only"]) == 0
    lexical = _strict(tmp_path / "jp.json")
    assert lexical["tokens"]["elbow"] == {"limits": {"revolute": {"lower": -1.0, "n": 5, "upper": 2.0}},
                                          "n": 5, "types": {"revolute": 5}}
    assert lexical == priors.build_priors(v2 / "joints.jsonl", permissive_only=True)

    (tmp_path / "six.jsonl").write_text((v2 / "joints.jsonl").read_text() * 2)
    assert train_priors.main(["--joints", str(tmp_path / "six.jsonl"), "--out", str(tmp_path / "mp.json")]) == 0
    motion = _strict(tmp_path / "mp.json")
    assert motion["n_rows"] == 10 and "seed" not in motion
    assert motion["kind"]["revolute"]["limits"]["revolute"]["upper_p90"] == 2.0
    assert motion == train_priors.build_motion_priors(tmp_path / "six.jsonl")
    assert train_priors.main(["--joints", str(tmp_path / "none.jsonl")]) == 1
    out = capfd.readouterr().out
    assert "[build_catalog] 5 robots / 5 joints -> " in out and "[train_priors] joints not found: " in out
