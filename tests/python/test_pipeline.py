import xml.etree.ElementTree as ET

import pytest

import kinemora
from kinemora.errors import EmptyInputError, KinemoraError, UnsupportedInputError
from test_ingest import _box_obj


def _write_tower(path):
    # Three stacked boxes in millimetres, touching face to face.
    lines = []
    for i, name in enumerate(["base", "column", "head"]):
        lines += _box_obj(name, (0.0, 0.0, 40.0 * i), (60.0, 60.0, 40.0), 1 + 8 * i)
    path.write_text("\n".join(lines) + "\n")


def test_convert_writes_a_package_from_python(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    options = kinemora.PipelineOptions(robot_name="My Tower", write_zip=True)
    assert options.robot_name == "My Tower" and options.collision is True
    assert options.replace(collision=False).collision is False and options.collision is True

    out = tmp_path / "out"
    result = kinemora.convert(src, out, options)
    assert result.robot_name == "My_Tower"
    assert result.urdf_path.exists() and list(result.format_paths()) == ["urdf"]
    robot = ET.parse(result.urdf_path).getroot()
    assert robot.get("name") == "My_Tower"
    assert len(robot.findall("link")) == result.num_links
    assert kinemora.review_path_for(out, result.robot_name).exists()
    mobility = result.mobility_report
    assert list(mobility) == ["formula", "mobility", "n_links", "n_joints", "n_loops", "movable_joint_count",
                              "plausible"]
    assert mobility["n_joints"] == len(result.joints) + len(result.loop_joints)


@pytest.mark.parametrize("name, content, error", [
    ("empty.stl", b"", EmptyInputError),
    ("part.sldprt", b"x", UnsupportedInputError),
])
def test_convert_bad_input_raises_typed_error(tmp_path, name, content, error):
    src = tmp_path / name
    src.write_bytes(content)
    with pytest.raises(error) as err:
        kinemora.convert(src, tmp_path / "out")
    assert isinstance(err.value, KinemoraError) and err.value.message


def test_options_refuse_unknown_fields():
    with pytest.raises(ValueError):
        kinemora.PipelineOptions(no_such_field=1)
    # A format no writer has would be skipped silently and its file never written.
    with pytest.raises(ValueError, match="unknown format 'SDF'"):
        kinemora.PipelineOptions(formats=["SDF"])
    with pytest.raises(ValueError, match="unknown format 'gazebo'"):
        kinemora.PipelineOptions().replace(formats=["sdf", "gazebo"])
    assert kinemora.PipelineOptions(formats=["sdf", "world"]).formats == ["sdf", "world"]


@pytest.mark.parametrize("field, value", [
    ("max_faces", -5), ("max_file_mb", float("nan")), ("max_file_mb", float("inf")),
    ("coacd_threshold", float("nan")), ("subassembly_gate_max_confidence", float("nan")),
])
def test_options_refuse_values_out_of_range(field, value):
    # A NaN limit compares false and so would limit nothing.
    with pytest.raises(ValueError, match=f"PipelineOptions.{field}: expected"):
        kinemora.PipelineOptions(**{field: value})
    with pytest.raises(ValueError, match=f"PipelineOptions.{field}: expected"):
        kinemora.PipelineOptions().replace(**{field: value})
    with pytest.raises(ValueError, match=f"PipelineOptions.{field}: expected"):
        kinemora.PipelineOptions.from_dict({field: value})


@pytest.mark.parametrize("args, flag", [
    (["--max-faces=-5"], "--max-faces"), (["--max-input-mb=nan"], "--max-input-mb"),
])
def test_cli_refuses_option_values_out_of_range(tmp_path, args, flag):
    # The command line reads its options through the same check, which names the flag.
    from kinemora import cli

    src = tmp_path / "tower.obj"
    _write_tower(src)
    out = tmp_path / "out"
    with pytest.raises(ValueError, match=f"\\({flag} on the command line\\)"):
        cli.main(["convert", str(src), "-o", str(out), *args])
    assert not out.exists()


def test_cli_main_convert_and_apply_round_trip(tmp_path, capfd):
    import json
    from kinemora import cli

    src = tmp_path / "tower.obj"
    _write_tower(src)
    out = tmp_path / "out"
    assert cli.main(["convert", str(src), "-o", str(out)]) == 0
    assert "tower" in capfd.readouterr().out

    review = kinemora.review_path_for(out, "tower")
    doc = json.loads(review.read_text())
    row = doc["joints"][0]
    row["kind"] = "revolute"
    row["axis"] = [0.0, 0.0, 1.0]
    row["limits"] = [-0.5, 0.5]
    review.write_text(json.dumps(doc))
    applied = kinemora.apply_review(review, log=False)
    assert applied.num_joints_changed == 1
    child = row["child"]
    joint = ET.parse(applied.result.urdf_path).getroot().find(f"joint[@name='j_{child}']")
    assert joint.get("type") == "revolute"
    assert float(joint.find("limit").get("upper")) == pytest.approx(0.5)

    assert cli.main(["convert", str(tmp_path / "missing.stl"), "-o", str(out)]) == 2
    assert capfd.readouterr().err.startswith("error [")


def test_convert_with_exports_carries_the_round_trip_report(tmp_path):
    import json

    src = tmp_path / "tower.obj"
    _write_tower(src)
    options = kinemora.PipelineOptions(export_sdf=True, export_drake=True, write_zip=False, validate_sim=False,
                                       log_dataset=False, collect_uploads=False, write_review=False)
    result = kinemora.convert(src, tmp_path / "out", options)
    report = json.loads(json.dumps(result.roundtrip))
    assert report["schema"] == "kinemora.roundtrip/1"
    assert report["ok"] is True and report["notes"] == []
    assert [c["format"] for c in report["others"]] == ["sdf", "drake"]
    sdf_links = ET.parse(result.sdf_path).getroot().iter("link")
    assert report["others"][0]["num_links"] == report["reference"]["num_links"] == len(list(sdf_links))


def test_result_repr_and_text_report(tmp_path):
    import os
    import re

    src = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sample_mechanism.obj")
    out = tmp_path / "out"
    result = kinemora.convert(src, out, kinemora.PipelineOptions(collect_uploads=False, log_dataset=False,
                                                                 validate_sim=False))
    text = repr(result)
    assert text.startswith("ConversionResult(robot_name='sample_mechanism', urdf_path=")
    assert f"links={result.num_links}, joints={len(result.joints)} (2 movable)" in text and "outputs=[urdf" in text

    report = result.report()
    assert report.startswith(f"[OK] Converted 'sample_mechanism' -> {result.urdf_path}\n")
    # The total mass is the one the URDF states, with the density that made it.
    total = sum(float(m.get("value")) for m in ET.parse(result.urdf_path).getroot().iter("mass"))
    shown = re.search(r"\n  mass:    ([0-9.]+) kg, the sum of the URDF's \d+ link masses\n", report)
    assert shown and float(shown.group(1)) == pytest.approx(total, abs=5e-4)
    assert result.reports["mass"]["total_kg"] == pytest.approx(total, rel=1e-9)
    assert "at the default 2700 kg/m^3" in report
    assert f"  package: {out}/sample_mechanism.zip\n" in report
    assert f"then: tarvell-urdf apply {out}/sample_mechanism.review.json\n" in report
    # Both moving joints carry their limits as the URDF has them, the
    # prismatic one included (its range comes from the rail's length).
    shown = {m.group(1): (float(m.group(2)), float(m.group(3)))
             for m in re.finditer(r"-> (\S+)  \[\w+, [^\]]+\].* limits=\[([-0-9.e]+), ([-0-9.e]+)\]", report)}
    urdf = ET.parse(result.urdf_path).getroot()
    moving = [j for j in urdf.findall("joint") if j.get("type") in ("revolute", "prismatic")]
    assert len(moving) == 2
    for joint in moving:
        limit = joint.find("limit")
        lower, upper = shown[joint.find("child").get("link")]
        assert lower == pytest.approx(float(limit.get("lower")), abs=1e-6)
        assert upper == pytest.approx(float(limit.get("upper")), abs=1e-6)


def test_keep_frame_and_the_reported_transform(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    quiet = dict(write_zip=False, collect_uploads=False, log_dataset=False)
    placed = kinemora.convert(src, tmp_path / "placed", kinemora.PipelineOptions(**quiet))
    # Scaled to metres, then centred on the ground: a shift only, half the
    # tower's square footprint along X and Y.
    assert placed.rotation is None
    assert placed.transform["rotation"] == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    x, y, z = placed.transform["translation"]
    assert x < 0 and x == pytest.approx(y) and z == 0.0
    kept = kinemora.convert(src, tmp_path / "kept", kinemora.PipelineOptions(keep_frame=True, **quiet))
    assert kept.rotation is None and kept.transform is None
    assert kinemora.PipelineOptions(keep_frame=True).keep_frame is True
