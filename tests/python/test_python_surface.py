"""What a Python user meets: typed errors for expected failures, and help()
that documents every public name."""
import inspect
import json
import pydoc

import pytest

import kinemora
from kinemora.errors import EmptyInputError, InputNotFoundError, KinemoraError, OutputDirError
from kinemora.ingest import IngestError
from test_pipeline import _write_tower

_QUIET = dict(write_zip=False, collect_uploads=False, log_dataset=False)


def test_output_folder_that_is_a_file_raises_a_typed_error(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    (tmp_path / "taken").write_text("a file")
    for out in (tmp_path / "taken", tmp_path / "taken" / "sub"):
        with pytest.raises(OutputDirError) as err:
            kinemora.convert(src, out, kinemora.PipelineOptions(**_QUIET))
        assert isinstance(err.value, KinemoraError)
        assert err.value.code == "output_dir_unusable" and "is a file" in err.value.message


def test_apply_review_with_a_missing_source_raises_a_typed_error(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    result = kinemora.convert(src, tmp_path / "out", kinemora.PipelineOptions(**_QUIET))
    review = kinemora.review_path_for(tmp_path / "out", result.robot_name)
    doc = json.loads(review.read_text())
    doc["source_input"] = str(tmp_path / "gone.obj")
    review.write_text(json.dumps(doc))
    with pytest.raises(EmptyInputError) as err:  # still caught as an empty input
        kinemora.apply_review(review, log=False)
    assert type(err.value) is InputNotFoundError
    assert err.value.code == "input_not_found" and "gone.obj" in err.value.message


def test_ingest_error_is_in_the_kinemora_family(tmp_path):
    assert issubclass(IngestError, KinemoraError) and issubclass(IngestError, RuntimeError)
    with pytest.raises(KinemoraError) as err:
        kinemora.load_assembly(tmp_path / "missing.obj")
    assert type(err.value) is IngestError and err.value.code == "ingest_failed"
    assert err.value.to_dict() == {"error": "ingest_failed", "message": err.value.message}


def _public_names():
    for module_name in ("errors", "ingest", "pipeline", "cli", "review", "determinism", "dotenv", "models", "export",
                        "search", "corpus", "render", "security", "security.sandbox", "security.upload",
                        "security.ratelimit", "security.paths", "ros2.model_from_urdf",
                        "ros2.generate", "ros2.generate.bringup", "ros2.generate.control",
                        "ros2.generate.stacks.nav2", "ros2.generate.stacks.slam", "ros2.generate.stacks.perception",
                        "ros2.generate.stacks.mobile_control", "ros2.generate.stacks.moveit", "ros2.bt",
                        "ros2.verify", "ros2.verify.live", "ros2.verify.executor", "ros2.verify.gate",
                        "ros2.verify.cloud_runner", "ros2.plan", "ros2.intake",
                        "ros2.intake.hitl", "ros2.orchestrator", "ros2.regression", "ros2.sim2real",
                        "ros2.sim2real.hardware_stub", "ros2.portability", "ros2.telemetry", "ros2.perform",
                        "service", "service.jobs", "service.simspec"):
        module = kinemora
        for part in module_name.split("."):
            module = getattr(module, part)
        for name in dir(module):
            obj = getattr(module, name)
            if name.startswith("_") or not (inspect.isclass(obj) or callable(obj)):
                continue
            yield "%s.%s" % (module_name, name), obj


def test_every_public_name_has_a_docstring():
    # pybind11 writes a bare signature line for a function without a text:
    # a real docstring says more than the signature.
    bare = []
    for label, obj in _public_names():
        doc = (obj.__doc__ or "").strip()
        lines = [line for line in doc.splitlines() if line.strip()]
        if not lines or (len(lines) == 1 and "(" in lines[0] and "->" in lines[0]):
            bare.append(label)
    # The list bindings are pybind11's generic sequence types.
    bare = [b for b in bare if not b.endswith("List")]
    assert bare == []


def test_help_lists_every_option_field_with_its_type_and_default():
    text = pydoc.render_doc(kinemora.PipelineOptions, renderer=pydoc.plaintext)
    defaults = kinemora.PipelineOptions().to_dict()
    for name in kinemora.PipelineOptions.field_names():
        assert "%s: " % name in text
        assert "= %r" % (defaults[name],) in text.split("%s: " % name, 1)[1].splitlines()[0]
    assert "collision: bool = True" in text and "robot_name: str | None = None" in text
    record = pydoc.render_doc(kinemora.JointPrediction, renderer=pydoc.plaintext)
    assert "confidence: float, default 1.0" in record


def test_hypothesis_search_demotes_an_uncertain_joint_and_keeps_the_input():
    models = kinemora.models
    weak = models.JointPrediction("base", "arm", kind=models.JointKind.REVOLUTE, confidence=0.2)
    sure = models.JointPrediction("base", "tool", kind=models.JointKind.REVOLUTE, confidence=0.95)
    best = kinemora.search.search_best([], [weak, sure])
    assert [j.kind for j in best.joints] == [models.JointKind.FIXED, models.JointKind.REVOLUTE]
    assert best.joints[0].source == "search:demoted" and weak.kind == models.JointKind.REVOLUTE
    assert best.n_movable == 1 and best.sim_pass is None
    assert kinemora.search.sim_plausibility([], [sure.__class__("a", "b")]) in (1.0, None)
