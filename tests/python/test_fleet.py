"""kinemora.fleet from Python: the package surface, safe serials against a
python3 reference, calibration and registry files byte-identical to
json.dumps(indent=2) of the same objects, and a unit built without export."""
import json
import re

import pytest

from kinemora import fleet
from kinemora.errors import InvalidCalibrationError
from kinemora.fleet import twins


def _reference_safe(serial):
    s = re.sub(r"[^\w\-]", "_", str(serial))
    s = "".join(c if c.isalnum() or c in "-_" else "_" for c in s).strip("_")
    return s or "unit"


def _strict_loads(text):
    def refuse(token):
        raise ValueError("not JSON: " + token)
    assert text.isascii()
    return json.loads(text, parse_constant=refuse)


def test_package_exports_its_names():
    assert fleet.__all__ == ["UnitCalibration", "JointCalibration", "LinkCalibration", "apply_unit_calibration",
                             "Fleet", "UnitRecord", "UnitBuild", "build_unit", "rebuild_units", "stale_units",
                             "check_twin", "TwinCheckReport", "summarize_log"]


@pytest.mark.parametrize("serial", [
    "SN 7", "SN-17", "A/B 7", "../x", "_a_", "a__b", "-x-", "", "/", "..", "Größe 7", "ünit/ß", "序列号-42",
    "٣٤٥", "Ⅻ-½", "x²", "a\tb\nc", "日本/語", "ǅx", "ʰmod", "αβγ.δ", "a·b", "0x1F", "\u00a0nb\u00a0", "𝔘𝔫𝔦𝔱",
    "क्ष", "\u0301acc", 42,
])
def test_safe_serial_matches_python(serial):
    assert twins._safe(serial) == _reference_safe(serial)


def test_safe_serial_keeps_exactly_what_isalnum_keeps():
    # Every code point but the surrogates, which UTF-8 cannot carry.
    wrong = [hex(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF
             and twins._safe("a" + chr(c) + "a") != _reference_safe("a" + chr(c) + "a")]
    assert wrong == []


def test_calibration_file_is_json_dumps_of_its_dict(tmp_path):
    cal = fleet.UnitCalibration("SN-ü 1", notes="homed, 2026-07-20 — rig B")
    cal.set_joint("shoulder_link->upper_arm", fleet.JointCalibration(
        zero_offset=0.0123, origin_xyz_offset=[0, 0, 0.0004], limits=(-1.5, 1.5), axis=[0, 0, 1]))
    cal.set_joint("j_wrist", fleet.JointCalibration())
    cal.set_link("upper_arm", fleet.LinkCalibration(mass=1.83, mass_scale=1e-05))
    path = cal.save(tmp_path / "u" / "calibration.json")
    text = path.read_text(encoding="utf-8")
    assert text == json.dumps(cal.to_dict(), indent=2)
    assert text == json.dumps(_strict_loads(text), indent=2)
    assert fleet.UnitCalibration.load(path) == cal
    assert cal.for_joint("base", "wrist").empty
    with pytest.raises(InvalidCalibrationError):
        fleet.UnitCalibration.from_dict({"joints": {"a": {"limits": ["x", 1]}}})


def test_registry_file_is_json_dumps_of_its_dict(tmp_path):
    f = fleet.Fleet(tmp_path, "arm", [fleet.UnitRecord("A_1", 2, "2026-01-01T00:00:00Z", 3, "naïve ✓"),
                                      fleet.UnitRecord("B", 1)])
    text = f.save().read_text(encoding="utf-8")
    expected = {"schema": "kinemora.fleet.registry/1", "master_name": "arm",
                "units": [{"serial": "A_1", "master_version": 2, "updated": "2026-01-01T00:00:00Z",
                           "calibrated_joints": 3, "notes": "naïve ✓"},
                          {"serial": "B", "master_version": 1, "updated": "", "calibrated_joints": 0, "notes": ""}]}
    assert text == json.dumps(expected, indent=2) == json.dumps(_strict_loads(text), indent=2)
    assert fleet.Fleet.load(tmp_path).units == f.units


def _row(parent, child, kind):
    return {"parent": parent, "child": child, "kind": kind, "axis": [0.0, 0.0, 1.0], "origin_xyz": [0.0, 0.0, 0.0],
            "origin_rpy": [0.0, 0.0, 0.0], "limits": [-1.0, 1.0], "actuated": None, "confidence": 0.5,
            "source": "geom:contact", "flags": [], "notes": "", "limits_source": None}


def test_unit_built_without_export(tmp_path):
    from kinemora import rodudevere
    doc = {"robot_name": "bot", "source_input": "", "joints": [_row("base", "arm", "revolute")]}
    (tmp_path / "bot.review.json").write_text(json.dumps(doc))
    rodudevere.SyncProject.init(tmp_path, tmp_path / "bot.review.json")
    cal = fleet.UnitCalibration("", joints={"arm": fleet.JointCalibration(zero_offset=0.01)})
    b = fleet.build_unit(tmp_path, cal, export=False)
    assert (b.serial, b.urdf_path, b.applied) == ("unit", None, ["base->arm: zero_offset=+0.01"])
    assert b.summary() == "unit unit: 1 calibrated joint(s) -> (no urdf)"
    assert cal.unit_id == "unit"
    unit_doc = twins.load_unit_review(tmp_path, "unit")
    assert unit_doc["robot_name"] == "bot_unit" and unit_doc["joints"][0]["limits"] == pytest.approx([-0.99, 1.01])
    assert [u.serial for u in fleet.Fleet.load(tmp_path).units] == ["unit"]
    assert fleet.stale_units(tmp_path) == []
    assert [r.serial for r in fleet.rebuild_units(tmp_path, export=False)] == ["unit"]
    master, applied = fleet.apply_unit_calibration(doc, cal)
    assert applied == b.applied and doc["joints"][0]["limits"] == [-1.0, 1.0]
    masses = {"arm": 2.0}
    cal.set_link("arm", fleet.LinkCalibration(mass_scale=1.5))
    assert fleet.calibration.apply_link_calibration(masses, cal) == ["arm: mass x1.5"] and masses == {"arm": 3.0}


_ARM = """<robot name="arm"><link name="a"/><link name="b"/><link name="c"/>
<joint name="j_b" type="revolute"><parent link="a"/><child link="b"/><limit lower="-1" upper="1"/></joint>
<joint name="j_c" type="continuous"><parent link="b"/><child link="c"/></joint></robot>"""


def test_telemetry_reads_lazily_and_checks_a_twin(tmp_path):
    from kinemora.errors import JointLogNotFoundError
    from kinemora.fleet import telemetry

    stream = telemetry.read_joint_states(tmp_path / "none.jsonl")  # nothing opened yet
    with pytest.raises(JointLogNotFoundError, match="joint-state log not found: "):
        next(stream)
    log = tmp_path / "run.csv"
    log.write_text("time,j_b\n0,-1.1\n1,0.5\n", encoding="utf-8")
    assert list(telemetry.read_joint_states(str(log))) == [(["j_b"], [-1.1]), (["j_b"], [0.5])]
    traces = fleet.summarize_log(log)
    assert list(traces) == ["j_b"] and traces["j_b"].samples == 2 and traces["j_b"].span == pytest.approx(1.6)
    urdf = tmp_path / "arm.urdf"
    urdf.write_text(_ARM, encoding="utf-8")
    report = fleet.check_twin(urdf, log, unit_id="SN-1")
    assert [f.code for f in report.findings] == ["limit_violation", "never_observed"]
    assert not report.ok and report.suggested.unit_id == "SN-1"
    assert report.suggested.joints["j_b"].zero_offset == pytest.approx(-0.1)
    with pytest.raises(TypeError):
        fleet.check_twin(urdf, log, None)  # topic is keyword-only
    out = tmp_path / "report.json"
    out.write_text(json.dumps(report.to_dict(), ensure_ascii=True), encoding="ascii")
    assert _strict_loads(out.read_text(encoding="ascii"))["schema"] == "kinemora.fleet.twin_check/1"
