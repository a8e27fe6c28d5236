from kinemora.ros2 import StackPlan
from kinemora.ros2 import verify


def _package(root, name):
    pkg = root / "src" / name
    (pkg / "launch").mkdir(parents=True)
    (pkg / "package.xml").write_text("<package><name>%s</name></package>" % name)
    (pkg / "CMakeLists.txt").write_text("")
    return pkg


def test_launch_files_are_judged_by_this_interpreters_compiler(tmp_path):
    pkg = _package(tmp_path, "rover_bringup")
    bad = pkg / "launch" / "bringup.launch.py"
    bad.write_text("def generate_launch_description(:\n    pass\n")
    (pkg / "launch" / "ok.launch.py").write_text("import missing_module\n")
    plan = StackPlan(robot_name="rover")
    report = verify.verify_stub(tmp_path, plan)
    try:
        compile(bad.read_text(), str(bad), "exec")
    except SyntaxError as e:
        expected = str(e)
    check = report.checks[0]
    assert not report.passed and check.taxonomy_class == "xacro/parse"
    assert check.message == "rover_bringup/launch/bringup.launch.py: invalid Python (%s)" % expected

    bad.write_text("x = 1\n")
    ok = verify.verify_stub(str(tmp_path), plan)
    assert ok.passed and ok.checks[0].message == "static check passed"


def test_classify():
    assert verify.classify("CMake Error: Could not find a package configuration file") == "missing dep/plugin"
    assert verify.classify("") is None
