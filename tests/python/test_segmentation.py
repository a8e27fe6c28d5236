"""The fused-mesh entries from Python: the segmentation proposal, a confirmed
plan (as a dict or a SegmentationPlan), painted labels, and the learned
segmenter reported unavailable."""
import json
import xml.etree.ElementTree as ET

import pytest

import kinemora
from kinemora.ingest import SegmentationPlan
from test_pipeline import _write_tower

_QUIET = dict(write_zip=False, collect_uploads=False, log_dataset=False)


def _links(urdf):
    return [link.get("name") for link in ET.parse(urdf).getroot().findall("link")]


def test_proposal_plan_and_confirmed_conversion(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    parts = kinemora.load_assembly(src)
    proposal = kinemora.ingest.propose_segmentation(parts, tmp_path / "out" / "segmentation")
    assert json.loads(json.dumps(proposal)) == proposal
    assert [p["name"] for p in proposal["parts"]] == ["base", "column", "head"]
    assert proposal["suggested_unit_scale"] == 0.01 and proposal["is_monolith"] is False
    assert (tmp_path / "out" / proposal["parts"][2]["preview"]).exists()

    plan = {"groups": [{"name": "body", "members": [0, 1]}, {"name": "head", "members": [2]}],
            "unit_scale": "0.001", "up_axis": None}
    final = kinemora.ingest.apply_segmentation_plan(parts, plan)
    assert [p.mesh.name for p in final] == ["body", "head"]
    assert list(final[0].mesh.merged_from) == ["base", "column"]
    assert final[1].mesh.vertices.max() == pytest.approx(0.12)
    assert parts[2].mesh.vertices.max() == pytest.approx(120.0)  # the proposed parts are untouched

    result = kinemora.convert_confirmed_segmentation(src, plan, tmp_path / "out", kinemora.PipelineOptions(**_QUIET))
    assert sorted(_links(result.urdf_path)) == ["body", "head"]
    assert (tmp_path / "out" / "tower.confirmed.glb").exists()
    again = kinemora.pipeline.convert_confirmed_segmentation(
        src, SegmentationPlan.from_dict(plan), tmp_path / "again", kinemora.PipelineOptions(**_QUIET))
    assert _links(again.urdf_path) == _links(result.urdf_path)


def test_plan_records_and_their_refusals(tmp_path):
    plan = SegmentationPlan(groups=[{"members": [1, 0], "name": "a"}], unit_scale=0.01, up_axis="Y")
    assert plan.groups == [{"name": "a", "members": [1, 0]}] and plan.unit_scale == 0.01 and plan.up_axis == "Y"
    assert SegmentationPlan.from_dict(plan.to_dict()) == plan
    from kinemora.ingest.segmentation_review import SegmentationPlan as same
    assert same is SegmentationPlan
    assert SegmentationPlan.identity(2).groups == [{"name": "part_0", "members": [0]},
                                                   {"name": "part_1", "members": [1]}]
    for bad in ({"unit_scale": "mm"}, {"unit_scale": -2}, {"groups": [{"members": None}]}):
        with pytest.raises(ValueError):
            SegmentationPlan.from_dict(bad)
    src = tmp_path / "tower.obj"
    _write_tower(src)
    parts = kinemora.load_assembly(src)
    with pytest.raises(ValueError, match=r"every group empty"):
        kinemora.ingest.apply_segmentation_plan(parts, {"groups": [{"members": [7]}]})
    with pytest.raises(ValueError, match=r"in two groups"):
        kinemora.ingest.apply_segmentation_plan(parts, {"groups": [{"members": [0, 1]}, {"members": [1]}]})

    scene = kinemora.ingest.write_parts_as_scene(parts, tmp_path / "new" / "tower.original.glb")
    back = kinemora.load_assembly(scene)
    assert [p.mesh.name for p in back] == [p.mesh.name for p in parts]


def test_painted_labels_and_the_exactly_one_rule(tmp_path):
    src = tmp_path / "tower.obj"
    _write_tower(src)
    with pytest.raises(ValueError, match=r"exactly one of labels= or planes="):
        kinemora.convert_boundary_painted(src, tmp_path / "none", labels=[0] * 36, planes=[])
    assert not (tmp_path / "none").exists()
    labels = [0] * 12 + [1] * 12 + [2] * 12
    result = kinemora.convert_boundary_painted(src, tmp_path / "out", kinemora.PipelineOptions(**_QUIET),
                                               labels=labels)
    assert len(_links(result.urdf_path)) == 3
    assert (tmp_path / "out" / "tower.painted.glb").exists()


def test_learned_segmenter_is_reported_unavailable(tmp_path):
    assert kinemora.ingest.segment_model_available(str(tmp_path)) is False
    reason = kinemora.ingest.segment_model_unavailable_reason(str(tmp_path))
    assert "learned segmentation is unavailable" in reason and "segment_gnn.pt" in reason
    # By default the shipped network is found; a reason is given exactly when it cannot be used.
    assert kinemora.ingest.segment_model_available() is (kinemora.ingest.segment_model_unavailable_reason() == "")
