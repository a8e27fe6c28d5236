"""A stand-in for the ROS 2 client library, driven by a JSON script.

KINEMORA_FAKE_ROS_SCRIPT names a file {"messages": [[topic, fields], ...],
"node_names": [...], "fail": {"<operation>": "message"}}. Each turn of
spin_once delivers the next message to the subscription of its topic (the
fields become attribute objects); a message for a topic nobody subscribed
is dropped. Every operation is appended, with ROS_DOMAIN_ID, to
KINEMORA_FAKE_ROS_LOG when that is set.
"""
import json
import os
import time
import types

_state = {"script": None, "queue": [], "initialised": False}


def _log(what):
    path = os.environ.get("KINEMORA_FAKE_ROS_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write("rclpy %s %s\n" % (what, os.environ.get("ROS_DOMAIN_ID", "")))


def _script():
    if _state["script"] is None:
        path = os.environ.get("KINEMORA_FAKE_ROS_SCRIPT")
        _state["script"] = json.load(open(path, encoding="utf-8")) if path else {}
        _state["queue"] = list(_state["script"].get("messages", []))
    return _state["script"]


def _maybe_fail(operation):
    message = _script().get("fail", {}).get(operation)
    if message is not None:
        raise RuntimeError(message)


def _as_message(value):
    if isinstance(value, dict):
        return types.SimpleNamespace(**{k: _as_message(v) for k, v in value.items()})
    if isinstance(value, list):
        return [_as_message(v) for v in value]
    return value


def init():
    _log("init")
    _maybe_fail("init")
    _state["initialised"] = True


def shutdown():
    _log("shutdown")
    _state["initialised"] = False


def spin_once(node, timeout_sec=None):
    _maybe_fail("spin_once")
    if not _state["queue"]:
        time.sleep(min(timeout_sec or 0.0, 0.05))
        return
    topic, fields = _state["queue"].pop(0)
    for subscribed, (msg_type, callback, profile) in node._subscriptions.items():
        if subscribed == topic:
            callback(_as_message(fields))
