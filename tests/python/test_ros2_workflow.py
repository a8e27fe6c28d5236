"""kinemora.ros2.plan, .intake and .intake.hitl from Python: the planner's
keywords and plan, the intake against a FAKE Messages API on the loopback
interface, and the review bundle carried out by ReviewRequiredError."""
import http.server
import json
import threading

import pytest

from kinemora.errors import KinemoraError
from kinemora.models import JointKind, JointPrediction
from kinemora.ros2 import SchemaValidationError
from kinemora.ros2.schema import validate_mission_spec, validate_stack_plan
from kinemora.ros2.model_from_urdf import DiffDriveWheels
from kinemora.ros2 import intake, plan
from kinemora.ros2.intake import hitl

KEY = "sk-test-python-intake-2718"

MISSION = {"robot": {"class": "diff_drive", "source": "template", "drive": "diff_drive"},
           "sensors": [{"type": "lidar_2d", "mount": "front"}],
           "stacks": {"localization": "slam_toolbox", "navigation": "nav2"},
           "task": {"kind": "patrol", "success": "visits every aisle"}}


def strict_json(value):
    def refuse(constant):
        raise ValueError(constant)
    return json.loads(json.dumps(value, allow_nan=False), parse_constant=refuse)


class FakeMessages:
    """Answers each POST with the next scripted (status, body); records the bodies."""

    def __init__(self, replies):
        self.replies, self.bodies = list(replies), []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                fake.bodies.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
                status, body = fake.replies[min(len(fake.bodies), len(fake.replies)) - 1]
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]


def reply(mission, notes=()):
    block = {"type": "tool_use", "id": "t", "name": "report_mission", "input": {"mission": mission, "notes": list(notes)}}
    return 200, {"content": [block]}


@pytest.fixture
def fake_env(monkeypatch):
    def start(replies):
        fake = FakeMessages(replies)
        monkeypatch.setenv("KINEMORA_VLM_BASE_URL", fake.url)
        monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
        monkeypatch.delenv("KINEMORA_USE_NL_INTAKE", raising=False)
        monkeypatch.delenv("KINEMORA_INTAKE_MODEL", raising=False)
        return fake
    return start


def test_plan_from_mission_keywords_and_plan():
    mission = validate_mission_spec(MISSION)
    wheels = DiffDriveWheels(("wl",), ("wr",), 0.3, 0.05)
    p = plan.plan_from_mission(mission, "rover", diff_drive_wheels=wheels, footprint_radius=0.2, max_vel=0.5)
    d = strict_json(p.to_dict())
    assert validate_stack_plan(d) == p
    assert d["controllers"][0]["left_wheel_names"] == ["j_wl"]
    assert d["launch_order"] == ["description", "gazebo", "control", "slam", "nav2"]
    assert plan.__all__ == ("plan_from_mission",)
    with pytest.raises(TypeError):
        plan.plan_from_mission(mission, "rover", None)  # the facts are keywords only
    with pytest.raises(TypeError, match="footprint_radius must be a number"):
        plan.plan_from_mission(mission, "rover", footprint_radius=True)  # booleans are not numbers
    assert plan.plan_from_mission(mission, "rover", max_vel=1).navigation["max_vel_x"] == 1.0
    arm = validate_mission_spec({"robot": {"class": "arm"}, "stacks": {"manipulation": "moveit2"}, "task": {"success": "x"}})
    joints = [JointPrediction("base", "l1", JointKind.REVOLUTE), JointPrediction("base", "wheel", JointKind.CONTINUOUS)]
    groups = plan.plan_from_mission(arm, "arm", joints=joints).manipulation["planning_groups"]
    assert groups == [{"name": "all_joints", "joints": ["j_l1"]}]
    with pytest.raises(SchemaValidationError, match="requires at least one joint in the model"):
        plan.plan_from_mission(arm, "arm")


def test_intake_surface_and_records():
    assert intake.__all__ == ("IntakeResult", "FieldNote", "IntakeUnavailableError", "parse_mission", "available")
    assert len(intake.SYSTEM_PROMPT) == 1703
    assert intake.REPORT_MISSION_TOOL["name"] == "report_mission"
    assert intake.DEFAULT_MODEL == "claude-haiku-4-5"
    assert issubclass(intake.IntakeUnavailableError, KinemoraError)
    assert intake.IntakeUnavailableError.http_status == 503
    note = intake.FieldNote.from_dict({"field": "robot.drive", "kind": "conflict"})
    assert note == intake.FieldNote("robot.drive", "conflict", "")
    result = intake.IntakeResult(validate_mission_spec(MISSION), notes=[note], raw_prose="p")
    assert result.needs_review
    assert list(result.to_dict()) == ["mission", "notes", "raw_prose"]
    with pytest.raises(KeyError):
        intake.FieldNote.from_dict({"kind": "inferred"})


def test_intake_reprompts_and_fails_with_its_cause(fake_env, capfd):
    bad = dict(MISSION, sensors=[])  # SLAM without a ranging sensor
    with fake_env([reply(bad), reply(MISSION, [{"field": "task.kind", "kind": "inferred", "note": "n"}])]) as fake:
        result = intake.parse_mission("patrol prose", model="")
    assert len(fake.bodies) == 2
    assert fake.bodies[1]["messages"][0]["content"].startswith(
        "patrol prose\n\n[Your previous attempt was invalid: stacks.localization requires a lidar/depth sensor")
    assert fake.bodies[0]["model"] == "claude-haiku-4-5"
    assert result.raw_prose == "patrol prose" and not result.needs_review

    with fake_env([(500, {"type": "error", "error": {"type": "overloaded_error", "message": KEY}})]):
        with pytest.raises(intake.IntakeUnavailableError) as e:
            intake.parse_mission("prose")
    assert e.value.message == "The LLM call failed (network/SDK error) -- the Messages API answered HTTP 500 (overloaded_error)."
    assert e.value.to_dict() == {"error": "intake_unavailable", "message": e.value.message}
    captured = capfd.readouterr()
    assert KEY not in captured.out + captured.err + e.value.message


def test_review_required_carries_the_bundle(fake_env):
    moveit = dict(MISSION, stacks={"manipulation": "moveit2"})
    with fake_env([reply(moveit)]):
        try:
            hitl._stop_for_review("an arm on a rover")
        except hitl.ReviewRequiredError as e:
            review = e.review.to_dict()
            err = e
    assert list(review) == ["intake", "plan_preview", "blockers", "approved", "needs_review", "retrieval_provenance"]
    assert strict_json(review) == review
    assert review["plan_preview"] is None and review["needs_review"] is True
    assert "requires at least one joint in the model" in review["blockers"][0]
    assert err.http_status == 202 and err.code == "review_required"
    assert err.to_dict() == {"error": "review_required",
                             "message": "Human review required before generation (docs/ros2-workflow/08 rule #1)."}
    assert isinstance(err, KinemoraError)

    bundle = hitl.HitlReview(err.review.intake)
    bundle.blockers.append("x")
    assert hitl.HitlReview(err.review.intake).blockers == []
    assert hitl.ReviewRequiredError(bundle).review is bundle
    provenance = hitl.RetrievalProvenance("r", "a.urdf", "MIT", 0.5, scale_factors=(2.0, 1.0, 1.0))
    assert provenance.to_dict()["scale_factors"] == [2.0, 1.0, 1.0]
    assert hitl.__all__ == ("HitlReview", "RetrievalProvenance", "build_hitl_review")


def test_build_hitl_review_previews_the_plan(fake_env):
    with fake_env([reply(MISSION)]):
        review = hitl.build_hitl_review("prose", robot_name="rover")
    assert review.plan_preview.robot_name == "rover"
    assert review.blockers == [] and not review.approved
    review.approve()
    assert review.to_dict()["approved"] is True
