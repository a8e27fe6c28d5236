"""Synthetic robots drawn from the interpreter's own generator, the series
program, and labeled assemblies read back through load_assembly."""
import random

from kinemora import load_assembly
from kinemora.models import AssemblyPart, PartMesh
from kinemora.corpus import synthetic, synthetic_assemblies
from kinemora.ingest import write_parts_as_scene


def test_robots_from_random_random_equal_the_written_series(tmp_path):
    summary = synthetic.generate_dataset(tmp_path / "out", 6, 7)
    rng = random.Random(7)
    joints = 0
    for i in range(6):
        name = f"synth_{i:04d}"
        robot = synthetic.generate_robot(rng, name)
        joints += len(robot.joints)
        assert (tmp_path / "out" / name / f"{name}.urdf").read_text() == synthetic.robot_to_urdf(robot)
    assert summary == {"n_robots": 6, "n_joints": joints, "out": str(tmp_path / "out")}
    # The caller's generator advanced by exactly the robot's draws.
    a, b = random.Random(3), random.Random(3)
    base_only = synthetic.generate_robot(a, "b", 1)
    assert [link.name for link in base_only.links] == ["base"] and base_only.joints == []
    b.uniform(0.1, 0.2)
    assert a.random() == b.random()


def test_main_prints_the_summary(tmp_path, capfd):
    assert synthetic.main(["--n", "2", "--seed", "1", "--out", str(tmp_path / "o")]) == 0
    out = capfd.readouterr().out
    assert out.startswith("[OK] wrote 2 synthetic robots (") and out.endswith(f" joints) -> {tmp_path / 'o'}\n")
    assert synthetic.main(["--seed", "-3"]) == 2


def test_labeled_assemblies_load_as_one_part_per_body(tmp_path):
    for name, fragments, labels in synthetic_assemblies.iter_labeled_assemblies(3, 4):
        bodies = synthetic_assemblies.generate_assembly(4 + int(name[-4:]))
        assert len(bodies) == labels[-1] + 1 == len(set(labels))
        parts = [AssemblyPart(PartMesh(f"body_{k}", b.vertices, b.faces)) for k, b in enumerate(bodies)]
        path = tmp_path / f"{name}.glb"
        write_parts_as_scene(parts, path)
        loaded = load_assembly(str(path))
        assert [p.mesh.name for p in loaded] == [f"body_{k}" for k in range(len(bodies))]
        for k, part in enumerate(loaded):
            faces = sum(len(f.faces) for f, label in zip(fragments, labels) if label == k)
            assert len(part.mesh.faces) == faces
