"""kinemora.corpus.catalog from Python: the written files are exactly what
Python's json module writes for the same data, runs are byte-stable, and
dedup marks the caller's records in place."""
import json
import os
import pathlib

import pytest

from kinemora.corpus import catalog

ROBOT = ("<robot name='r'><link name='a'/><link name='b'/>"
         "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>")


def _corpus_roots():
    env = os.environ.get("KINEMORA_CORPUS_DIR")
    here = pathlib.Path(__file__).resolve().parents[2]
    for candidate in ([pathlib.Path(env)] if env else []) + [here.parent / "shared" / "corpus",
                                                            here.parent.parent / "shared" / "corpus"]:
        if (candidate / "INDEX.tsv").is_file():
            return sorted(str(p) for p in candidate.iterdir())
    return None


def _small_roots(tmp_path):
    src = tmp_path / "src"
    (src / "M\u00fcller").mkdir(parents=True)
    (src / "M\u00fcller" / "a.urdf").write_text(ROBOT)
    (src / "zz").mkdir()
    (src / "zz" / "a.urdf").write_text(ROBOT)
    (src / "zz" / "LICENSE").write_text("MIT")
    return [str(src)]


@pytest.mark.parametrize("which", ["small", "corpus"])
def test_files_are_pythons_json(tmp_path, which):
    roots = _small_roots(tmp_path) if which == "small" else _corpus_roots()
    if roots is None:
        pytest.skip("no harvested corpus")
    out = tmp_path / "out"
    stats = catalog.build(roots, str(out))
    text = (out / "catalog.json").read_text(encoding="ascii")
    assert text == json.dumps(json.loads(text), indent=1)
    stats_text = (out / "catalog_stats.json").read_text(encoding="ascii")
    assert stats_text == json.dumps(stats, indent=2)
    md = (out / "CATALOG.md").read_bytes()
    catalog.build(roots, str(out))
    assert (out / "CATALOG.md").read_bytes() == md
    assert (out / "catalog.json").read_text(encoding="ascii") == text
    if which == "corpus":
        formats = {}
        for record in json.loads(text):
            formats[record["fmt"]] = formats.get(record["fmt"], 0) + 1
        assert formats == {"urdf": 105, "xacro": 187, "mjcf": 34, "sdf": 6}


def test_records_and_dedup_in_place(tmp_path):
    roots = _small_roots(tmp_path)
    records = catalog.discover(roots)
    assert [r.id for r in records] == ["src/M\u00fcller/a.urdf", "src/zz/a.urdf"]
    assert records[1].license_src == "LICENSE" and records[1].joint_types == {"revolute": 1}
    catalog.dedup(records)
    # The permissive copy is canonical, the other points at it.
    assert records[1].is_unique and records[0].duplicate_of == "src/zz/a.urdf"
    assert catalog.aggregate(records)["duplicates_collapsed"] == 1
    assert list(records[0].to_dict())[:3] == ["id", "source", "repo"]
    with pytest.raises(ValueError):
        catalog.analyze_file(str(tmp_path / "src/zz/a.urdf"), "s", "r", str(tmp_path / "elsewhere"))


def test_main_summary(tmp_path, capfd):
    roots = _small_roots(tmp_path)
    assert catalog.main(["--roots", *roots, "--out", str(tmp_path / "o") + "/"]) == 0
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == "[catalog] 2 model files -> 1 unique (1 dups collapsed)"
    assert lines[-1].endswith("-> " + str(tmp_path / "o"))
    assert catalog.main([]) == 2


@pytest.mark.parametrize("text,cls", [("CC-BY-SA-4.0", "nonpermissive"), ("LGPL-3.0", "nonpermissive"),
                                      ("BSD (per-robot README)", "permissive"), ("Apache2", "permissive"),
                                      (" ", "unknown"), (None, "unknown"), ("see-file", "unknown")])
def test_classify_license(text, cls):
    assert catalog.classify_license(text) == cls
