import pathlib

import numpy as np
import pytest

import kinemora
from kinemora import AssemblyPart, ConversionResult, JointKind, JointPrediction
from kinemora.errors import (
    EmptyInputError,
    IngestFailedError,
    InputNotFoundError,
    InputTooLargeError,
    KinemoraError,
    UnsupportedInputError,
)
from kinemora.models import PartMesh, PrimitiveCollision


def cube_mesh(name="cube"):
    v = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
    f = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], dtype=np.int64)
    return PartMesh(name, v, f)


def test_version():
    assert kinemora.__version__ == "0.1.0"


def test_joint_kind_is_a_string_enumeration():
    assert JointKind.REVOLUTE == "revolute"
    assert JointKind("screw") is JointKind.SCREW
    assert [k.value for k in JointKind] == [
        "fixed", "revolute", "continuous", "prismatic", "spherical", "planar", "screw"]
    for bad in ("floating", "Revolute"):
        with pytest.raises(ValueError):
            JointKind(bad)
    j = JointPrediction("a", "b", "prismatic")
    assert j.kind is JointKind.PRISMATIC
    j.kind = JointKind.REVOLUTE
    assert j.kind == "revolute"


def test_list_fields_mutate_in_place_and_are_not_shared():
    part = AssemblyPart(cube_mesh())
    other = AssemblyPart(cube_mesh("other"))
    part.mesh.collision_paths.append("meshes/cube_hull.stl")
    part.mesh.collision_primitives.append(PrimitiveCollision("sphere", [0.1]))
    assert list(part.mesh.collision_paths) == ["meshes/cube_hull.stl"]
    assert part.mesh.collision_primitives[0].shape == "sphere"
    assert len(other.mesh.collision_paths) == 0
    result = ConversionResult("bot", "bot.urdf", "meshes", 1, 0)
    result.joints.append(JointPrediction("a", "b"))
    result.joints[0].confidence = 0.25
    result.validation_warnings.append("[INFO] x")
    assert result.joints[0].confidence == 0.25
    assert list(result.validation_warnings) == ["[INFO] x"]


def test_records_construct_by_position_and_keyword():
    by_position = JointPrediction("base", "arm", JointKind.REVOLUTE, (0.0, 0.0, 1.0))
    by_keyword = JointPrediction(parent="base", child="arm", kind="revolute", axis=[0, 0, 1])
    assert by_position == by_keyword
    default = JointPrediction("p", "c")
    assert default.kind is JointKind.FIXED and default.axis is None
    assert default.confidence == 1.0 and default.source == "default"
    assert default.to_dict()["origin_xyz"] == [0.0, 0.0, 0.0]
    mesh = cube_mesh()
    assert mesh.num_triangles == 4 and mesh.color is None and mesh.is_watertight is None
    assert AssemblyPart(mesh).parent_index == -1
    assert AssemblyPart(mesh=mesh, parent_index=3).parent_index == 3
    with pytest.raises(TypeError):
        JointPrediction("only-parent")
    with pytest.raises(TypeError):
        JointPrediction("p", "c", colour=1)
    with pytest.raises(TypeError):
        JointPrediction("p", "c", parent="x")


def test_format_paths(tmp_path):
    result = ConversionResult("bot", tmp_path / "bot.urdf", tmp_path / "meshes", 1, 0)
    (tmp_path / "bot.sdf").write_text("x")
    result.sdf_path = tmp_path / "bot.sdf"
    result.usd_path = tmp_path / "gone.usd"
    paths = result.format_paths()
    assert list(paths) == ["urdf", "sdf"]
    assert paths["urdf"] == pathlib.Path(tmp_path / "bot.urdf")


@pytest.mark.parametrize("cls, code, status", [
    (KinemoraError, "error", 400),
    (UnsupportedInputError, "unsupported_input", 415),
    (EmptyInputError, "empty_input", 422),
    (InputNotFoundError, "input_not_found", 422),  # an EmptyInputError: callers catching that still do
    (InputTooLargeError, "input_too_large", 413),
    (IngestFailedError, "ingest_failed", 422),
])
def test_error_classes_form_a_chain(cls, code, status):
    err = cls("the message")
    assert isinstance(err, KinemoraError) and isinstance(err, Exception)
    assert err.code == code and cls.http_status == status
    assert err.message == "the message" and str(err) == "the message"
    assert err.to_dict() == {"error": code, "message": "the message"}
    assert list(err.to_dict()) == ["error", "message"]


def test_area_errors_join_the_chain():
    from kinemora.errors import InvalidReviewError
    assert issubclass(InvalidReviewError, KinemoraError)
    assert InvalidReviewError("x").to_dict() == {"error": "invalid_review", "message": "x"}
    from kinemora.errors import InvalidNameError, UnrepresentableTextError, UnsafePathError
    assert [(e.code, e.http_status) for e in (InvalidNameError, UnrepresentableTextError, UnsafePathError)] == [
        ("invalid_name", 422), ("unrepresentable_text", 422), ("unsafe_path", 422)]
    assert all(issubclass(e, KinemoraError) for e in (InvalidNameError, UnrepresentableTextError, UnsafePathError))


@pytest.mark.parametrize("name, code, status", [
    ("DescriptionReadError", "invalid_description", 422),
    ("VersionDiffError", "version_diff_failed", 422),
    ("SnapshotMissingError", "snapshot_missing", 404),
    ("ChangeNotFoundError", "change_not_found", 404),
    ("InvalidChangeError", "invalid_change", 422),
    ("ChangeRefusedError", "change_refused", 409),
    ("ExportError", "export_failed", 422),
    ("InvalidSensorError", "invalid_sensor", 422),
    ("InvalidModuleNameError", "invalid_module_name", 422),
    ("DockerRunnerError", "docker_runner_unavailable", 503),
])
def test_area_errors_are_importable_before_first_raise(name, code, status):
    import kinemora.errors
    cls = getattr(kinemora.errors, name)
    assert issubclass(cls, KinemoraError) and cls.__module__ == "kinemora.errors"
    assert (cls.code, cls.http_status) == (code, status)


def test_a_missing_input_is_caught_as_an_empty_input():
    with pytest.raises(EmptyInputError) as err:
        raise InputNotFoundError("Input file not found: a.stl")
    assert err.value.to_dict() == {"error": "input_not_found", "message": "Input file not found: a.stl"}


def test_sibling_errors_do_not_catch_each_other():
    with pytest.raises(EmptyInputError):
        try:
            raise EmptyInputError("")
        except IngestFailedError:
            pytest.fail("sibling caught")


def test_dotenv_parse_and_seed():
    from kinemora import determinism, dotenv
    assert dotenv._parse("export A='x y'\nB=1=2") == {"A": "x y", "B": "1=2"}
    assert determinism.parse_seed(" -3 ") == -3
    assert isinstance(determinism.SAMPLE_SEED, int)
    with pytest.raises(Exception):
        determinism.parse_seed("1.5")
