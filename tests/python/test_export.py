"""The export package: every format writer from one place, loadable without
any optional simulator library."""
import math

import numpy as np
import pytest
import yaml

import kinemora.export as ex
from kinemora.models import AssemblyPart, JointPrediction, PartMesh


def _box(name, lo, hi):
    v = np.array([[hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2]]
                  for i in range(8)], dtype=float)
    f = np.array([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                  [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]], dtype=np.int64)
    return AssemblyPart(PartMesh(name, v, f))


def test_package_names_and_availability():
    # The package's names in its order, then what this build adds.
    assert ex.__all__ == ["export_ros2_package", "export_mjcf", "mjcf_available", "export_sdf", "export_usd",
                          "usd_available", "export_drake", "drake_available", "export_world", "WorldOptions",
                          "Obstacle", "generate_ros2_control_block", "inject_ros2_control", "build_planning_groups",
                          "export_moveit_config", "generate_srdf", "closing_loops", "write_diff_drive_config",
                          "MultirotorSizing", "size_motors", "inject_multirotor_gazebo", "write_flight_files",
                          "disabled_collision_pairs", "build_group_states"]
    for name in ex.__all__:
        assert hasattr(ex, name), name
    assert ex.mjcf_available() is True and ex.usd_available() is True and ex.drake_available() is False


def test_writers_chain_from_parts_to_every_format(tmp_path):
    parts = [_box("base", (0, 0, 0), (0.2, 0.2, 0.05)), _box("arm", (0.08, 0.08, 0.05), (0.12, 0.12, 0.4))]
    hinge = JointPrediction("base", "arm", kind="revolute", axis=(0.0, 1.0, 0.0), origin_xyz=(0.1, 0.1, 0.05),
                            limits=(-math.pi / 4, math.pi / 4))
    sdf = ex.export_sdf("bot", parts, [hinge], tmp_path / "meshes", tmp_path / "bot.sdf")
    world = ex.export_world(sdf, tmp_path / "bot.world.sdf",
                            ex.WorldOptions(obstacles=[ex.Obstacle("box", [1.0, 1.0, 1.0], (2.0, 0.0, 0.5))]))
    assert "<world" in world.read_text()
    usd = ex.export_usd("bot", parts, [hinge], tmp_path / "bot.usd")
    text = usd.read_text()
    assert text.startswith("#usda 1.0\n") and 'def PhysicsRevoluteJoint "j_arm"' in text
    assert "physics:lowerLimit = -45" in text

    (tmp_path / "bot.urdf").write_text('<robot name="bot"><link name="base"/></robot>')
    drake = ex.export_drake(tmp_path / "bot.urdf", robot_name="bot", base_link="base", weld_base=True)
    assert drake == tmp_path / "bot.dmd.yaml"
    doc = yaml.safe_load(drake.read_text(encoding="utf-8"))
    assert doc == {"directives": [{"add_model": {"name": "bot", "file": "bot.urdf"}},
                                  {"add_weld": {"parent": "world", "child": "bot::base"}}]}


def _hinge_urdf(welded):
    world = ('<link name="world"/><joint name="j_base" type="fixed"><parent link="world"/>'
             '<child link="base"/></joint>') if welded else ""
    inertial = ('<inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/>'
                '</inertial><collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision>')
    return (f'<robot name="bot">{world}<link name="base">{inertial}</link><link name="arm">{inertial}</link>'
            '<joint name="j_arm" type="revolute"><parent link="base"/><child link="arm"/>'
            '<origin xyz="0.1 0.1 0.05"/><axis xyz="0 1 0"/>'
            '<limit lower="-0.7" upper="0.7" effort="7.5" velocity="2.25"/>'
            '<dynamics damping="0.3" friction="0.125"/></joint></robot>')


def test_direct_writers_take_drive_and_weld_from_the_urdf(tmp_path):
    # Called on the URDF a conversion wrote, the writers must write what the
    # conversion wrote beside it: the joint's drive and the base as the URDF has it.
    parts = [_box("base", (0, 0, 0), (0.2, 0.2, 0.05)), _box("arm", (0.08, 0.08, 0.05), (0.12, 0.12, 0.4))]
    hinge = JointPrediction("base", "arm", kind="revolute", axis=(0.0, 1.0, 0.0), origin_xyz=(0.1, 0.1, 0.05),
                            limits=(-0.7, 0.7))
    for welded in (True, False):
        urdf = tmp_path / f"bot_{welded}.urdf"
        urdf.write_text(_hinge_urdf(welded))
        sdf = ex.export_sdf("bot", parts, [hinge], tmp_path / "meshes", tmp_path / f"bot_{welded}.sdf",
                            urdf_path=urdf).read_text()
        assert "<effort>7.5</effort>" in sdf and "<velocity>2.25</velocity>" in sdf, welded
        assert "<damping>0.3</damping>" in sdf and "<friction>0.125</friction>" in sdf, welded
        assert ("<parent>world</parent>" in sdf) == welded
        mjcf = ex.export_mjcf(urdf, tmp_path / f"bot_{welded}.mjcf.xml", floating_base=not welded).read_text()
        assert ("<freejoint" in mjcf) == (not welded)
    # Without the switch the root stays fixed, as MuJoCo reads a URDF.
    assert "<freejoint" not in ex.export_mjcf(tmp_path / "bot_False.urdf", tmp_path / "fixed.mjcf.xml").read_text()
    assert "<parent>world</parent>" in ex.export_sdf("bot", parts, [hinge], tmp_path / "meshes",
                                                     tmp_path / "anchored.sdf", anchored=True).read_text()
    usd = ex.export_usd("bot", parts, [hinge], tmp_path / "bot.usd", anchored=True).read_text()
    assert 'def PhysicsFixedJoint "j_base"' in usd
    # A part the joints do not reach is left out of the model; the caller hears of it.
    with pytest.warns(UserWarning, match="left out of the SDF model: 'loose'"):
        ex.export_sdf("bot", parts + [_box("loose", (1, 1, 1), (1.1, 1.1, 1.1))], [hinge], tmp_path / "meshes",
                      tmp_path / "loose.sdf")


def _rpy_matrix(r, p, y):
    cr, sr, cp, sp, cy, sy = math.cos(r), math.sin(r), math.cos(p), math.sin(p), math.cos(y), math.sin(y)
    return np.array([[cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr],
                     [sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr],
                     [-sp, cp * sr, cp * cr]])


def test_a_caller_reads_and_writes_what_a_turned_frame_carries(tmp_path):
    # A frame re-oriented in review carries nothing (child_turn zero): the
    # arm's mesh stays where the CAD put it; left to carry the whole turn
    # (None) it turns about the hinge. The stage says so in world terms.
    assert JointPrediction("a", "b").child_turn is None and JointPrediction("a", "b").origin_placed is False
    parts = [_box("base", (0, 0, 0), (0.2, 0.2, 0.05)), _box("arm", (0.08, 0.08, 0.05), (0.12, 0.12, 0.4))]
    rpy = (0.3, -0.2, 0.5)
    for child_turn, stays in (((0.0, 0.0, 0.0), True), (None, False)):
        hinge = JointPrediction("base", "arm", kind="revolute", axis=(0.0, 1.0, 0.0), origin_xyz=(0.1, 0.1, 0.05),
                                origin_rpy=rpy, child_turn=child_turn)
        assert hinge.child_turn == (None if child_turn is None else list(child_turn))
        assert hinge == JointPrediction("base", "arm", kind="revolute", axis=(0.0, 1.0, 0.0),
                                        origin_xyz=(0.1, 0.1, 0.05), origin_rpy=rpy, child_turn=child_turn)
        usd = ex.export_usd("bot", parts, [hinge], tmp_path / "bot.usd").read_text()
        arm = usd[usd.index('def Xform "arm"'):]
        numbers = lambda key: [float(x) for x in arm.split(key + " = ", 1)[1].split(")", 1)[0].strip("[(").split(",")]
        w, x, y, z = numbers("xformOp:orient")
        rotation = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                             [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                             [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
        assert np.allclose(rotation, _rpy_matrix(*rpy), atol=1e-9)  # the link frame is the turned one
        world = np.array(numbers("xformOp:translate")) + rotation @ np.array(numbers("points"))
        assert np.allclose(world, parts[1].mesh.vertices[0], atol=1e-6) == stays, child_turn


def test_closing_loops_keep_only_loops_that_leave_the_chain_moving():
    def hinge(parent, child, kind="revolute", loop=False):
        return JointPrediction(parent, child, kind=kind, axis=(0.0, 0.0, 1.0), origin_xyz=(0.0, 0.0, 0.0),
                               is_loop=loop)
    four_bar = [hinge("a", "b"), hinge("b", "c"), hinge("c", "d")]
    cases = [
        (four_bar, hinge("d", "a", loop=True), True),                           # one freedom left
        (four_bar[:2], hinge("c", "a", loop=True), False),                      # a triangle locks
        ([hinge("a", "b", kind="fixed")], hinge("b", "a", loop=True), False),   # one rigid body
    ]
    for tree, loop, kept in cases:
        assert len(ex.closing_loops(tree, [loop])) == int(kept), (loop.parent, loop.child)


def test_mjcf_from_a_urdf(tmp_path):
    urdf = tmp_path / "two.urdf"
    urdf.write_text(
        '<robot name="two"><link name="a"><inertial><mass value="1"/>'
        '<inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>'
        '<collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision></link>'
        '<link name="b"><inertial><mass value="1"/>'
        '<inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial></link>'
        '<joint name="j_b" type="revolute"><parent link="a"/><child link="b"/><origin xyz="0 0 0.2"/>'
        '<axis xyz="1 0 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>')
    loop = JointPrediction("b", "a", kind="revolute", origin_xyz=(0.0, 0.0, 0.3), is_loop=True)
    out = ex.export_mjcf(urdf, loop_joints=[loop])
    assert out == tmp_path / "two.mjcf.xml"
    text = out.read_text()
    assert 'integrator="implicit"' in text and '<connect body1="b" body2="a" anchor="0 0 0.1" />' in text


def test_diff_drive_config_from_the_conversion_pairs(tmp_path):
    pairs = [{"left": "wl", "right": "wr", "separation": 0.3, "radius": None}]
    out = ex.write_diff_drive_config(tmp_path, "cart", pairs)
    assert out == tmp_path / "cart_diff_drive.yaml"
    p = yaml.safe_load(out.read_text(encoding="utf-8"))["diff_drive_controller"]["ros__parameters"]
    assert p["left_wheel_names"] == ["j_wl"] and p["right_wheel_names"] == ["j_wr"]
    assert p["wheel_separation"] == 0.3 and p["wheel_radius"] == 0.05 and p["use_stamped_vel"] is False
    for bad in ({"left": "wl", "right": "wr", "separation": 0.3}, {"left": 1, "right": "wr", "separation": 0.3,
                                                                   "radius": None}):
        with pytest.raises(ValueError, match=r"drive_pairs\[1\]"):
            ex.write_diff_drive_config(tmp_path / "bad", "cart", pairs + [bad])
    assert not (tmp_path / "bad").exists()


def test_multirotor_splice_and_flight_files(tmp_path):
    links = '<link name="frame"><inertial><mass value="0.8"/></inertial></link>'
    joints, rotors = [], ""
    for i, (x, y) in enumerate([(0.2, 0), (0, 0.2), (-0.2, 0), (0, -0.2)], 1):
        links += f'<link name="rotor_{i}"><inertial><mass value="0.1"/></inertial></link>'
        rotors += (f'<joint name="j_rotor_{i}" type="continuous"><parent link="frame"/><child link="rotor_{i}"/>'
                   f'<origin xyz="{x} {y} 0.03"/><axis xyz="0 0 1"/></joint>')
        joints.append(JointPrediction("frame", f"rotor_{i}", kind="continuous", source="schema:drone/rotor"))
    urdf = f'<?xml version="1.0"?>\n<robot name="quad">{links}{rotors}\n</robot>\n'
    text, sizing = ex.inject_multirotor_gazebo(urdf, joints, "quad")
    assert sizing == ex.size_motors(0.8 + 0.1 + 0.1 + 0.1 + 0.1, 4) and abs(sizing.hover_throttle - 2 ** -0.5) < 1e-12
    assert text.count("<gazebo>") == 6 and text.endswith("  </gazebo>\n</robot>\n")
    assert ex.inject_multirotor_gazebo(text, joints, "quad") == (text, None)
    files = ex.write_flight_files(tmp_path / "quad_description", "quad", "quad.urdf", sizing)
    assert [f.relative_to(tmp_path / "quad_description").as_posix() for f in files] == [
        "worlds/quad_world.sdf", "model.config", "config/gz_bridge.yaml", "launch/flight.launch.py", "FLIGHT.md"]
    assert len(yaml.safe_load(files[2].read_text(encoding="utf-8"))) == 4
