"""The ROS 2 description and MoveIt package writers of kinemora.export, called
directly: they must write what a conversion writes, and refuse bad input
before writing anything."""
import py_compile
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
import yaml

import kinemora
import kinemora.export as ex
from kinemora import cli
from kinemora.errors import InvalidNameError
from kinemora.models import JointPrediction

SAMPLE = Path(__file__).resolve().parents[2] / "examples" / "sample_mechanism.obj"
PACKAGES = ("sample_mechanism_description", "sample_mechanism_moveit_config")
_DATE = re.compile(rb"Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")


def _tree(root):
    """Every file under root, relative path -> bytes with the generation date masked."""
    return {p.relative_to(root).as_posix(): _DATE.sub(b"Date: <masked>", p.read_bytes())
            for p in sorted(root.rglob("*")) if p.is_file()}


def _read_back(path, scratch):
    """Parses one written file with the reader its consumer uses."""
    if path.name.endswith(".launch.py"):
        py_compile.compile(str(path), cfile=str(scratch / (path.name + "c")), doraise=True)
    elif path.suffix in (".urdf", ".srdf", ".xml", ".xacro"):
        ET.parse(path)
        if path.suffix == ".urdf" and shutil.which("check_urdf"):
            run = subprocess.run(["check_urdf", str(path)], capture_output=True, text=True)
            assert run.returncode == 0, run.stdout + run.stderr
    elif path.suffix in (".yaml", ".rviz"):
        yaml.safe_load(path.read_text(encoding="utf-8"))
    elif path.suffix == ".stl":
        assert path.stat().st_size > 0
    else:
        return False
    return True


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """The sample converted once by the command line with both packages, and
    once by the module: the module's result supplies the joints and URDF."""
    base = tmp_path_factory.mktemp("convert")
    quiet = ["--no-zip", "--no-log", "--no-upload-corpus"]
    assert cli.main(["convert", str(SAMPLE), "-o", str(base / "cli"), "--ros2", "--moveit", "true", *quiet]) == 0
    result = kinemora.convert(SAMPLE, base / "module", kinemora.PipelineOptions(
        export_ros2=True, export_moveit=True, write_zip=False, log_dataset=False, collect_uploads=False))
    return base, result


def test_package_writers_write_what_the_command_line_writes(converted, tmp_path):
    base, result = converted
    name = result.robot_name
    out = tmp_path / "direct"
    root = ex.export_ros2_package(out, name, result.urdf_path, result.urdf_path.parent / "meshes", result.joints)
    assert root == out / f"{name}_description"
    copy_text = (root / "urdf" / result.urdf_path.name).read_text(encoding="utf-8")
    moveit = ex.export_moveit_config(name, result.joints, out, urdf_text=copy_text, urdf_path=result.urdf_path)
    assert moveit == out / f"{name}_moveit_config"

    read = 0
    for pkg in PACKAGES:
        cli_files = _tree(base / "cli" / pkg)
        assert _tree(out / pkg) == cli_files, pkg
        assert _tree(base / "module" / pkg) == cli_files, pkg
        read += sum(_read_back(out / pkg / rel, tmp_path) for rel in cli_files)
    assert read >= 30  # every launch file, XML, YAML and mesh of both packages

    # The SRDF is the one generate_srdf makes from the groups, pairs and poses.
    groups = ex.build_planning_groups(result.joints)
    assert groups[0]["name"] == "all_joints" and all(set(g) <= {"name", "joints", "endEffectorLink", "parentGroup", "parentLink"} for g in groups)
    srdf = ex.generate_srdf(name, groups, ex.disabled_collision_pairs(result.joints),
                            group_states=ex.build_group_states(groups, result.joints))
    assert srdf == (moveit / "config" / f"{name}.srdf").read_text(encoding="utf-8")
    assert "<group_state" not in ex.generate_srdf(name, groups, ex.disabled_collision_pairs(result.joints))


def test_ros2_control_block_in_the_package_copy(converted, tmp_path):
    _, result = converted
    name = result.robot_name
    block = ex.generate_ros2_control_block(result.joints, robot_name=name)
    assert block.startswith('<ros2_control name="GazeboSystem" type="system">') and not block.endswith("\n")
    assert f"$(find {name}_description)/config/controllers.yaml" in block
    gz = ex.generate_ros2_control_block(result.joints, name, "gz", "arm_control")
    assert "gz_ros2_control" in gz and "$(find arm_control)/config/controllers.yaml" in gz

    root = ex.export_ros2_package(tmp_path, name, result.urdf_path, result.urdf_path.parent / "meshes",
                                  result.joints, gazebo_control=True)
    copy = root / "urdf" / result.urdf_path.name
    assert block in copy.read_text(encoding="utf-8") and _read_back(copy, tmp_path)

    urdf = result.urdf_path.read_text(encoding="utf-8")
    spliced = ex.inject_ros2_control(urdf, result.joints, name)
    assert spliced == urdf.replace("</robot>", block + "\n</robot>")
    assert ex.inject_ros2_control(spliced, result.joints, name) == spliced  # never a second block
    fixed = [JointPrediction("a", "b")]
    assert ex.generate_ros2_control_block(fixed) == "" and ex.inject_ros2_control(urdf, fixed) == urdf
    with pytest.raises(InvalidNameError, match="ignition"):
        ex.generate_ros2_control_block(result.joints, sim="ignition")


def test_the_grippers_group_is_the_end_effector_of_its_arm():
    # MoveIt refuses an end effector that is its own parent group: the groups
    # carry the gripper's arm through to the SRDF.
    arm = [JointPrediction("base", "link1", kind="revolute"), JointPrediction("link1", "link2", kind="revolute"),
           JointPrediction("link2", "jaw_a", kind="prismatic"), JointPrediction("link2", "jaw_b", kind="prismatic")]
    groups = ex.build_planning_groups(arm)
    assert [(g.get("parentGroup"), g.get("parentLink")) for g in groups] == [(None, None), (None, None), ("arm", "link2")]
    srdf = ET.fromstring(ex.generate_srdf("bot", groups, []))
    assert [e.attrib for e in srdf.iter("end_effector")] == [
        {"name": "arm_eef", "parent_link": "link2", "group": "gripper", "parent_group": "arm"}]
    # A caller's groups keep the link the gripper hangs from.
    mounted = ET.fromstring(ex.generate_srdf("bot", groups[:2] + [dict(groups[2], parentLink="link1")], []))
    assert [e.get("parent_link") for e in mounted.iter("end_effector")] == ["link1"]
    for key in ("parentGroup", "parentLink"):
        with pytest.raises(ValueError, match=f"planning_groups\\[2\\]\\['{key}'\\]"):
            ex.generate_srdf("bot", groups[:2] + [dict(groups[2], **{key: 3})], [])


def test_links_touching_in_the_home_pose_have_their_collisions_disabled(tmp_path):
    # An arm drawn hanging against the leg beside it: no joint joins them, yet
    # MoveIt would find the home pose in self-collision.
    def link(name, x):
        return (f'<link name="{name}"><inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" '
                f'ixy="0" ixz="0" iyz="0"/></inertial><collision><origin xyz="{x} 0 -0.15"/><geometry>'
                f'<box size="0.04 0.04 0.3"/></geometry></collision></link>')

    def hinge(child):
        return (f'<joint name="j_{child}" type="revolute"><parent link="base"/><child link="{child}"/>'
                '<axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>')

    urdf = tmp_path / "body.urdf"
    urdf.write_text('<robot name="body"><link name="base"/>' + link("leg", 0.2) + link("arm", 0.23)
                    + hinge("leg") + hinge("arm") + "</robot>", encoding="utf-8")
    joints = [JointPrediction("base", child, kind="revolute", axis=(0.0, 1.0, 0.0), limits=(-1.0, 1.0))
              for child in ("leg", "arm")]
    root = ex.export_moveit_config("body", joints, tmp_path / "out", urdf_path=urdf)
    srdf = (root / "config" / "body.srdf").read_text(encoding="utf-8")
    groups = ex.build_planning_groups(joints)
    assert srdf == ex.generate_srdf("body", groups, ex.disabled_collision_pairs(joints),
                                    group_states=ex.build_group_states(groups, joints), home_pairs=[("arm", "leg")])
    assert srdf.endswith('<disable_collisions link1="arm" link2="leg" reason="Default" />\n</robot>')


def test_moveit_writes_nothing_without_a_movable_joint(tmp_path):
    fixed = [JointPrediction("base", "plate")]
    assert ex.build_planning_groups(fixed) == []
    assert ex.export_moveit_config("plate", fixed, tmp_path / "out") is None
    assert not (tmp_path / "out").exists()


def test_bad_input_is_refused_before_anything_is_written(tmp_path):
    missing = tmp_path / "gone" / "bot.urdf"
    hinge = [JointPrediction("base", "arm", kind="revolute", axis=(0.0, 0.0, 1.0), limits=(-1.0, 1.0))]
    calls = [
        ("drake", lambda out: ex.export_drake(missing, out / "bot.dmd.yaml")),
        ("mjcf", lambda out: ex.export_mjcf(missing, out / "bot.mjcf.xml")),
        ("sdf", lambda out: ex.export_sdf("bot", [], hinge, out / "meshes", out / "bot.sdf", urdf_path=missing)),
        ("ros2", lambda out: ex.export_ros2_package(out, "bot", missing, out / "meshes", hinge)),
        ("moveit", lambda out: ex.export_moveit_config("bot", hinge, out, urdf_path=missing)),
    ]
    for what, call in calls:
        out = tmp_path / what
        with pytest.raises(FileNotFoundError, match=re.escape(str(missing))) as raised:
            call(out)
        assert raised.value.filename == str(missing), what
        assert not out.exists(), what

    groups = ex.build_planning_groups(hinge)
    bad = [
        (ValueError, "group_states\\[0\\]", lambda: ex.generate_srdf("bot", groups, [], [{"name": "home"}])),
        (ValueError, "group_states\\[0\\]",
         lambda: ex.generate_srdf("bot", groups, [], [{"name": "home", "group": "arm", "values": {"j_arm": "up"}}])),
        (ValueError, "planning_groups\\[0\\]\\['joints'\\]",
         lambda: ex.generate_srdf("bot", [{"name": "arm", "joints": "j_arm"}], [])),
        (KeyError, "name", lambda: ex.build_group_states([{"joints": ["j_arm"]}], hinge)),
        (ValueError, "urdf_text: .*not well-formed",
         lambda: ex.export_moveit_config("bot", hinge, tmp_path / "broken", urdf_text='<robot name="bot">')),
    ]
    for error, message, call in bad:
        with pytest.raises(error, match=message):
            call()
    with pytest.raises(InvalidNameError):
        ex.export_moveit_config("bad name!", hinge, tmp_path / "named")
    assert not (tmp_path / "named").exists() and not (tmp_path / "broken").exists()


def test_a_package_never_declares_joints_its_urdf_lacks(tmp_path):
    from kinemora.ros2 import model_from_urdf as mfu
    def urdf(joint):
        return ('<robot name="bot"><link name="base"/><link name="arm"/>'
                f'<joint name="{joint}" type="revolute"><parent link="base"/><child link="arm"/>'
                '<axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>')
    authored = tmp_path / "authored.urdf"
    authored.write_text(urdf("shoulder"))
    with pytest.raises(InvalidNameError, match="'shoulder' \\(would be 'j_arm'\\)"):
        ex.export_ros2_package(tmp_path / "out", "bot", authored, tmp_path, mfu.joints_from_urdf(urdf("shoulder")),
                               gazebo_control=True)
    assert not (tmp_path / "out").exists()

    normalised = tmp_path / "normalised.urdf"
    normalised.write_text(urdf("j_arm"))
    root = ex.export_ros2_package(tmp_path / "ok", "bot", normalised, tmp_path, mfu.joints_from_urdf(urdf("j_arm")),
                                  gazebo_control=True)
    assert "j_arm" in (root / "config" / "controllers.yaml").read_text()
