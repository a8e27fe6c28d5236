"""The retraining programs and the scheduler from Python, in one interpreter:
the decision, a chain that refuses held-out robots promotes nothing, and the
correction rows of an empty log."""
import json

from kinemora.ml import auto_flywheel, flywheel, retrain, schedule_retrain


def test_decision_and_state(tmp_path):
    assert schedule_retrain.should_retrain({}, corrections=4) == (True, "never trained; 4 corrections available")
    fire, reason = schedule_retrain.should_retrain({"last_run": 1e12, "corrections_consumed": 3}, corrections=3,
                                                   now=1e12 + 86400)
    assert not fire and reason == "only 0 new correction(s); 1d old \u2014 not due"
    log = tmp_path / "c.jsonl"
    log.write_text("{}\n\n{}\n")
    assert schedule_retrain.count_corrections(log) == 2
    assert schedule_retrain.load_state(tmp_path / "absent.json")["history"] == []


def test_failed_chain_promotes_nothing(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    robots = tmp_path / "robots" / "arm"
    robots.mkdir(parents=True)
    (robots / "joints.json").write_text("{}")
    (robots / "assembly.obj.xz").write_bytes(b"")
    result = schedule_retrain.run(datasets=str(tmp_path / "robots"), out="o", force=True)
    assert result["ran"] and not result["promoted"] and result["error"] == "retrain rc=1"
    assert not (tmp_path / "o" / "models").exists()
    assert "never training input" in capfd.readouterr().err
    assert retrain.main([]) == 2
    assert auto_flywheel.main(["--min-new", "x"]) == 2


def test_flywheel_rows_of_an_empty_log(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    assert flywheel.main(["--build", "--out", "rows.jsonl"]) == 0
    out = capfd.readouterr().out
    assert "[examples] 0 row(s) from 0 robot(s) (0 skipped) -> rows.jsonl" in out
    assert (tmp_path / "rows.jsonl").read_text() == ""
    # Building rows leaves the scheduler's state alone: the default state file
    # is still absent, and the fresh state is plain JSON.
    assert not (tmp_path / "dataset" / "retrain_state.json").exists()
    state = schedule_retrain.load_state()
    assert state == schedule_retrain.load_state(tmp_path / "absent.json")
    assert state["history"] == [] and json.loads(json.dumps(state)) == state
