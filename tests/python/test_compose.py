"""kinemora.ros2.compose: the records, the port lookup's KeyError and the
module library as Python sees them."""
import pytest

from kinemora.ros2.compose import library, ports


def test_port_lookup_raises_a_key_error_naming_the_ports():
    base = ports.Module("base", "chassis", "base_link", "", ports=[
        ports.AttachPort("sensor_top", (0, 0, 1)), ports.AttachPort("payload_top", (0, 0, 2))])
    assert base.port("payload_top").origin_xyz == (0.0, 0.0, 2.0)
    with pytest.raises(KeyError) as caught:
        base.port("mast")
    assert caught.value.args[0] == "module 'base' has no port 'mast' (has ['sensor_top', 'payload_top'])"
    assert isinstance(caught.value, ports.PortNotFound)


def test_records_have_their_defaults_and_own_lists():
    port = ports.AttachPort("p", (1, 2, 3))
    assert (port.origin_rpy, port.kind, port.accepts) == ((0.0, 0.0, 0.0), "rigid", frozenset())
    with pytest.raises(AttributeError):
        port.name = "q"
    a = ports.Module("a", "arm", "base_link", "")
    b = ports.Module("b", "arm", "base_link", "")
    a.ports = [port]
    assert b.ports == [] and a.provenance == "kinemora.compose builtin (primitive)"


def test_library_builders_and_emitters():
    assert library.build_arm(dof=12).id == "arm_8dof"
    assert [j.role for j in library.build_drone().movable] == ["rotor"] * 4
    chassis = library.build_chassis(0.7, 0.5, 0.12)
    part = library.build_lidar(chassis.port("sensor_top"))
    assert part.movable == [] and 'type="gpu_lidar"' in part.gazebo_xml
    assert "0.4000 0.3000 0.1000" in ports.box_link("b", 0.4, 0.3, 0.1, 2.0)
    assert ports.joint_xml("j", "fixed", "a", "b").count("\n") == 4
    with pytest.raises(ValueError):
        library.build_fixed_rear((0, 0), 0.5, 0.1)
