"""kinemora.ros2.perform from Python: a generated humanoid made into a
performance package whose files their own readers accept, and the motion
library the package's players follow."""
import ast
import json
import xml.etree.ElementTree as ET

import pytest
import yaml

from kinemora.errors import InvalidNameError
from kinemora.ros2.compose import library
from kinemora.ros2 import perform


def _humanoid_export(folder):
    body = library.build_humanoid()
    folder.mkdir()
    (folder / "humanoid.urdf").write_text(
        '<?xml version="1.0"?>\n<robot name="humanoid">\n%s%s</robot>\n' % (body.links_xml, body.joints_xml))
    return body


def test_package_from_a_generated_humanoid_is_read_by_each_files_reader(tmp_path):
    body = _humanoid_export(tmp_path / "export")
    made = perform.generate_performance_package(tmp_path / "export", tmp_path / "out")
    pkg = tmp_path / "out" / "humanoid_perform"
    assert made.path == pkg and made.package_name == "humanoid_perform"
    assert made.joints == [j.name for j in body.movable] and made.motions == perform.known_motions()

    robot = ET.parse(pkg / "urdf" / "humanoid.urdf").getroot()
    assert robot.get("name") == "humanoid"
    world_joint = [j for j in robot.findall("joint") if j.find("parent").get("link") == "world"]
    assert len(world_joint) == 1 and world_joint[0].find("child").get("link") == "base_link"
    assert robot.find("ros2_control") is not None
    assert ET.parse(pkg / "worlds" / "humanoid_world.sdf").getroot().tag == "sdf"
    assert ET.parse(pkg / "package.xml").getroot().find("name").text == "humanoid_perform"
    controllers = yaml.safe_load((pkg / "config" / "controllers.yaml").read_text())
    assert isinstance(controllers, dict) and controllers
    motions = json.loads((pkg / "config" / "motions.json").read_text())
    assert motions == {"motions": perform.motions(), "default": perform.DEFAULT_MOTION}
    ast.parse((pkg / "launch" / "perform.launch.py").read_text())
    players = list((pkg / "scripts").iterdir())
    assert players and all(ast.parse(p.read_text()) for p in players)

    gz = perform.generate_performance_package(
        tmp_path / "export", tmp_path / "gz", perform.PerformanceOptions(driver="gz", robot_name="hb", walk=True))
    gz_robot = ET.parse(gz.path / "urdf" / "hb.urdf").getroot()
    assert perform.WALK_RAIL_JOINT in gz.joints
    assert not (gz.path / "config" / "controllers.yaml").exists() and gz_robot.find("ros2_control") is None


@pytest.mark.parametrize("make, error", [
    (lambda d: None, ValueError),                                               # no URDF at all
    (lambda d: (d / "r.urdf").write_text('<robot name="r"><link name="a"/></robot>'), ValueError),
    (lambda d: (d / "bad-name.urdf").write_text(
        '<robot name="x"><link name="a"/><link name="b"/><joint name="j" type="revolute"><parent link="a"/>'
        '<child link="b"/><limit lower="-1" upper="1"/></joint></robot>'), InvalidNameError),
])
def test_refused_exports_write_nothing(tmp_path, make, error):
    (tmp_path / "export").mkdir()
    make(tmp_path / "export")
    with pytest.raises(error):
        perform.generate_performance_package(tmp_path / "export", tmp_path / "out")
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_motion_rules():
    assert perform.known_motions() == ["arms_up_down", "wave", "squat", "march", "walk"]
    assert perform.sample_track([[0.5, 1.0], [0.0, 0.0]], 1.25) == 0.5
    assert perform.base_side("j_left_knee") == ("knee", "left") and perform.base_side("torso") == ("torso", "center")
    march = perform.motions()["march"]
    roles = [perform.JointRole(n, *perform.base_side(n)) for n in ("j_left_hip_pitch", "j_right_hip_pitch", "j_x")]
    angles = perform.joint_angles(march, roles, 0.25)
    assert [n for n, _ in angles] == ["j_left_hip_pitch", "j_right_hip_pitch", "j_x"] and angles[2][1] == 0.0
    assert perform.cmd_topic("r", "j") in perform.joint_position_controllers(["j"], "r")
    pinned = perform.pin_base_to_world('<robot name="r"><link name="base"/></robot>', "base", 0.5)
    assert ET.fromstring(pinned).find("link[@name='world']") is not None
    assert perform.pin_base_to_world(pinned, "base", 0.9) == pinned


def test_cli_warns_of_meshes_the_export_lacks(tmp_path, capfd):
    # The package would point package:// at meshes it never received.
    from kinemora import cli

    body = _humanoid_export(tmp_path / "export")
    urdf = tmp_path / "export" / "humanoid.urdf"
    first_link = body.links_xml.index("</link>")
    mesh = '<visual><geometry><mesh filename="meshes/shell.stl"/></geometry></visual>'
    urdf.write_text('<?xml version="1.0"?>\n<robot name="humanoid">\n%s%s</robot>\n' % (
        body.links_xml[:first_link] + mesh + body.links_xml[first_link:], body.joints_xml))
    assert perform.generate_performance_package(tmp_path / "export", tmp_path / "a").missing_meshes == [
        "meshes/shell.stl"]
    assert cli.main(["perform", str(tmp_path / "export"), "-o", str(tmp_path / "b")]) == 0
    err = capfd.readouterr().err
    assert "1 mesh file(s) the URDF names are not among the files directly in " in err
    assert "(first: meshes/shell.stl)" in err
