"""kinemora.ros2.retrieval_adapt and the drive detectors from Python: URDF
text or an ElementTree element in, mappings for dimensions, a mission robot
with `dimensions` and `drive`, and the written file read back."""
import types
import xml.etree.ElementTree as ET

from kinemora.ros2 import model_from_urdf as mfu
from kinemora.ros2 import retrieval_adapt as ra

CAR = """<robot name="car"><link name="base"/>{}</robot>"""
WHEEL = ("<link name='{n}'><collision><geometry><cylinder radius='0.05' length='0.02'/></geometry></collision></link>"
         "<joint name='{n}_j' type='continuous'><parent link='base'/><child link='{n}'/>"
         "<origin xyz='{x} {y} 0'/><axis xyz='0 1 0'/></joint>")


def car(corners):
    return CAR.format("".join(WHEEL.format(n=n, x=x, y=y) for n, x, y in corners))


def test_detectors_take_text_or_element():
    text = car([("wheel_fl", 0.3, 0.2), ("wheel_fr", 0.3, -0.2), ("wheel_rl", -0.3, 0.2), ("wheel_rr", -0.3, -0.2)])
    joints = mfu.joints_from_urdf(text)
    wheels = mfu.detect_diff_drive_wheels(ET.fromstring(text), joints)
    assert wheels == mfu.DiffDriveWheels(["wheel_fl", "wheel_rl"], ["wheel_fr", "wheel_rr"], 0.4, 0.05)
    assert mfu._cylinder_radius(text, "wheel_fl") == 0.05 and mfu._cylinder_radius(text, "base") is None
    assert mfu.detect_diff_drive_wheels(car([("a", 0, 0.2)]), mfu.joints_from_urdf(car([("a", 0, 0.2)]))) is None
    assert mfu.bounding_box_extents(text) == (0.7, 0.5, 0.02)
    assert mfu.world_aabb("<robot name='r'><link name='a'/></robot>") is None


def test_scale_rescale_and_steering_in_place():
    assert ra.resolve_scale_factors({"bbox_m": (2.0, 1.0, 0.5)}, {"length_m": 3.0}) == (1.5, 1.0, 1.0)
    assert ra.resolve_scale_factors(None, None) == (1.0, 1.0, 1.0)
    root = ET.fromstring(car([("wheel_fl", 0.3, 0.2), ("wheel_fr", 0.3, -0.2),
                              ("wheel_rl", -0.3, 0.2), ("wheel_rr", -0.3, -0.2)]))
    assert ra.rescale_urdf(root, (2.0, 1.0, 1.0)) is None
    assert root.find("joint/origin").get("xyz") == "0.6 0.2 0"
    axles = mfu.detect_ackermann_axles(root, mfu.joints_from_urdf(root))
    assert axles == mfu.AckermannAxles("wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr", 1.2, 0.4, 0.075)
    ra.synthesize_ackermann_steering(root, axles)
    steer = [j for j in root.findall("joint") if j.get("name").endswith("_steer_knuckle_joint")]
    assert [j.find("axis").get("xyz") for j in steer] == ["0.0 0.0 1.0", "0.0 0.0 1.0"]
    assert ra._STEER_LIMIT_RAD == 0.6 and ra._KNUCKLE_INERTIA == 4e-06


def test_adapt_writes_one_flat_file(tmp_path):
    src = tmp_path / "repo" / "base.urdf"
    src.parent.mkdir()
    src.write_text(car([("wheel_l", 0, 0.2), ("wheel_r", 0, -0.2)]))
    spec = types.SimpleNamespace(dimensions={"width_m": 0.8}, drive="diff_drive")
    out = ra.adapt_retrieved_urdf({"resolved_path": str(src), "repo": "fleet"}, spec, tmp_path / "out")
    assert out.name == "fleet_base.adapted.urdf"
    text = out.read_text()
    assert text.startswith('<?xml version="1.0"?>\n<robot name="car">\n  <') and text.endswith("</robot>")
    wheels = mfu.detect_diff_drive_wheels(text, mfu.joints_from_urdf(text))
    assert abs(wheels.separation - 0.8 * 0.4 / 0.5) < 1e-9
