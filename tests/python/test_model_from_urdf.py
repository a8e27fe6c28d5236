"""kinemora.ros2.model_from_urdf from Python: records that are values, the
catalogue, joints read from an ElementTree element, and renaming in place."""
import xml.etree.ElementTree as ET

import pytest

from kinemora.errors import KinemoraError
from kinemora.models import JointKind
from kinemora.ros2 import model_from_urdf as mfu


def test_records_are_hashable_values():
    a = mfu.AckermannAxles("fl", "fr", "rl", "rr", 1.2, 0.8, 0.1)
    assert a == mfu.AckermannAxles("fl", "fr", "rl", "rr", 1.2, 0.8, 0.1) and hash(a) == hash(
        mfu.AckermannAxles("fl", "fr", "rl", "rr", 1.2, 0.8, 0.1))
    skid = mfu.DiffDriveWheels(["fl", "rl"], ["fr", "rr"], 0.5, 0.1)
    assert skid.left_children == ("fl", "rl") and len({skid, mfu.DiffDriveWheels(["fl", "rl"], ["fr", "rr"], 0.5, 0.1)}) == 1
    for record, field in ((a, "track"), (skid, "radius"), (mfu.TEMPLATE_ROBOTS["turtlebot3_burger"], "package")):
        with pytest.raises(AttributeError):
            setattr(record, field, "changed")
    assert list(mfu.TEMPLATE_ROBOTS) == ["turtlebot3_burger", "turtlebot3_waffle", "turtlebot3_waffle_pi"]
    assert mfu.TEMPLATE_ROBOTS["turtlebot3_waffle_pi"].urdf_relpath == "urdf/turtlebot3_waffle_pi.urdf"
    assert mfu._URDF_TYPE_TO_KIND["planar"] is JointKind.PLANAR and JointKind.PLANAR not in mfu._MOVABLE_KINDS
    assert "floating" not in mfu._URDF_TYPE_TO_KIND


def test_error_is_typed_and_unknown_templates_are_named():
    with pytest.raises(mfu.ModelFromUrdfError) as err:
        mfu.resolve_template_urdf("TurtleBot3_Burger")
    assert isinstance(err.value, KinemoraError)
    assert err.value.code == "model_from_urdf_failed" and err.value.http_status == 422
    assert err.value.to_dict() == {"error": "model_from_urdf_failed", "message": str(err.value)}
    assert str(err.value).startswith("unknown template robot 'TurtleBot3_Burger' -- known templates: [")


def test_joints_read_and_renamed_in_place(tmp_path):
    root = ET.fromstring(
        "<robot name='g'><link name='palm'/><link name='finger_left'/><link name='finger_right'/>"
        "<joint name='finger_joint' type='revolute'><parent link='palm'/><child link='finger_left'/>"
        "<limit lower='0' upper='0.8'/></joint>"
        "<joint name='follower' type='revolute'><parent link='palm'/><child link='finger_right'/>"
        "<origin xyz='0 0.1'/><limit lower='0' upper='0.8'/><mimic joint='finger_joint' multiplier='-1'/></joint>"
        "<transmission name='t'><joint name='finger_joint'/></transmission></robot>")
    assert mfu.normalize_joint_names(root) == {"finger_joint": "j_finger_left", "follower": "j_finger_right"}
    assert root.find("joint/mimic").get("joint") == "j_finger_left"
    assert root.find("transmission/joint").get("name") == "j_finger_left"
    joints = mfu.joints_from_urdf(root)
    assert [j.actuated for j in joints] == [True, False]
    assert joints[1].mimic == ("finger_left", -1.0) and tuple(joints[1].origin_xyz) == (0.0, 0.1, 0.0)
    assert [j.actuated for j in mfu.joints_from_urdf(root, infer_intent=False)] == [None, None]
    assert mfu._link_world_transforms(root, joints)["finger_right"][1, 3] == pytest.approx(0.1)
    with pytest.raises(ValueError):
        mfu._floats("1,2,3", 3)

    src = tmp_path / "g.urdf"
    src.write_text(ET.tostring(root, encoding="unicode"))
    out = mfu.prepare_urdf_for_doctor(str(src), tmp_path / "out")
    assert out == tmp_path / "out" / "g.prepared.urdf"
    assert out.read_text().startswith('<?xml version="1.0"?>\n<robot name="g">\n  <link')
