import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import types

import pytest

import kinemora.security
from kinemora.errors import InputTooLargeError, UnsupportedInputError
from kinemora.security import (RateLimiter, SandboxTimeout, TokenBucket, UploadRejected, run_isolated, safe_join,
                               validate_upload)
from kinemora.security.sandbox import SandboxCrash

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

CUBE_OBJ = """o cube
v 0 0 0
v 0.1 0 0
v 0.1 0.1 0
v 0 0.1 0
v 0 0 0.1
v 0.1 0 0.1
v 0.1 0.1 0.1
v 0 0.1 0.1
f 1 3 2
f 1 4 3
f 5 6 7
f 5 7 8
f 1 2 6
f 1 6 5
f 2 3 7
f 2 7 6
f 3 4 8
f 3 8 7
f 4 1 5
f 4 5 8
"""


@pytest.fixture
def assimp_stl(tmp_path):
    """A cube STL written by Assimp's own exporter."""
    tool = shutil.which("assimp")
    if tool is None:
        pytest.skip("the assimp command-line tool is not installed")
    (tmp_path / "cube.obj").write_text(CUBE_OBJ)
    subprocess.run([tool, "export", str(tmp_path / "cube.obj"), str(tmp_path / "cube.stl"), "-fstlb"],
                   check=True, capture_output=True)
    return tmp_path / "cube.stl"


def test_package_exports_and_module_order():
    names = set(kinemora.security.__all__)
    assert names == {"validate_upload", "UploadRejected", "RateLimiter", "TokenBucket", "safe_join", "run_isolated",
                     "SandboxTimeout"}
    for sub in ("paths", "ratelimit", "sandbox", "upload"):
        assert f"kinemora.security.{sub}" in sys.modules


def test_validate_upload(assimp_stl):
    assert validate_upload("cube.stl", assimp_stl.read_bytes()) == ".stl"
    assert validate_upload("mech.step", (EXAMPLES / "sample_mechanism.step").read_bytes()) == ".step"
    png = b"\x89PNG\r\n\x1a\n" + bytes(40)
    with pytest.raises(UploadRejected) as rejected:
        validate_upload("robot.glb", png)
    assert isinstance(rejected.value, UnsupportedInputError)
    assert (rejected.value.code, rejected.value.http_status) == ("upload_rejected", 415)
    assert ".glb" in rejected.value.message
    with pytest.raises(InputTooLargeError) as big:
        validate_upload("big.stl", bytes(52_428_801))
    assert big.value.http_status == 413
    assert big.value.message == "'big.stl' is 50 MB, over the 50 MB upload ceiling."
    assert validate_upload("big.stl", bytes(52_428_800)) == ".stl"


@pytest.mark.parametrize("parts, message", [
    ([".."], "path escapes the base directory"),
    (["/x"], "absolute path component not allowed: '/x'"),
    (["../job10/file.stl"], "path escapes the base directory"),
    (["leak", "secret"], "path escapes the base directory"),
])
def test_safe_join_refusals(tmp_path, parts, message):
    base = tmp_path / "job1"
    (base / "a").mkdir(parents=True)
    (tmp_path / "job10").mkdir()
    (tmp_path / "outside").mkdir()
    (base / "leak").symlink_to(tmp_path / "outside")
    with pytest.raises(ValueError) as refused:
        safe_join(base, *parts)
    assert str(refused.value) == message


def test_safe_join_results_and_types(tmp_path):
    base = tmp_path.resolve()
    assert safe_join(str(base), "a", pathlib.Path("b"), None) == base / "a" / "b"
    assert safe_join(base, "a/../b") == base / "b"
    with pytest.raises(TypeError):
        safe_join(base, 3)


def test_token_bucket_and_limiter():
    t = 100.0
    bucket = TokenBucket(2, 0.5, updated=t)
    assert [bucket.allow(now=t), bucket.allow(now=t), bucket.allow(now=t), bucket.allow(now=t + 1),
            bucket.allow(now=t + 2)] == [True, True, False, False, True]
    limiter = RateLimiter(3, 60, api_keys={"issued-key"})
    assert limiter.rate == 0.05

    def request(headers, host="10.1.2.3"):
        return types.SimpleNamespace(headers={k.lower(): v for k, v in headers.items()},
                                     client=types.SimpleNamespace(host=host) if host else None)

    assert limiter._client_key(request({"X-API-Key": "issued-key"})) == "key:issued-key"
    assert limiter._client_key(request({"Authorization": "bearer  issued-key "})) == "key:issued-key"
    assert limiter._client_key(request({"x-api-key": "made-up"})) == "ip:10.1.2.3"
    assert limiter._client_key(request({}, host=None)) == "ip:unknown"


def test_dependency_answers_429_once_the_budget_is_spent(monkeypatch):
    class HTTPException(Exception):
        def __init__(self, status_code, detail, headers):
            super().__init__(detail)
            self.status_code, self.detail, self.headers = status_code, detail, headers

    fastapi = types.ModuleType("fastapi")
    fastapi.HTTPException, fastapi.Request = HTTPException, object
    monkeypatch.setitem(sys.modules, "fastapi", fastapi)
    dep = RateLimiter(2, 60).dependency()
    req = types.SimpleNamespace(headers={}, client=types.SimpleNamespace(host="h"))
    assert dep(req) is None and dep(req) is None
    with pytest.raises(HTTPException) as refused:
        dep(req)
    assert refused.value.status_code == 429
    assert refused.value.detail == "Rate limit exceeded. Slow down and retry shortly."
    assert refused.value.headers == {"Retry-After": "5"}


def _no_children_left():
    try:
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return True
    return False


def test_run_isolated_timeout_and_crash():
    start = time.monotonic()
    with pytest.raises(SandboxTimeout) as slow:
        run_isolated("diagnostic.sleep", [10.0], timeout=2.5)
    took = time.monotonic() - start
    assert str(slow.value) == "call exceeded 2.5s wall-clock budget and was killed"
    assert 2.5 <= took <= 3.5
    assert _no_children_left()
    with pytest.raises(SandboxCrash, match=r"^isolated process died \(exit code -11\)$"):
        run_isolated("diagnostic.signal", [int(signal.SIGSEGV)])
    with pytest.raises(InputTooLargeError) as typed:
        run_isolated("diagnostic.raise", ["InputTooLargeError", "too big"])
    assert (typed.value.code, typed.value.http_status, typed.value.message) == ("input_too_large", 413, "too big")
    with pytest.raises(RuntimeError, match=r"^isolated call failed: invalid_argument: bad\n"):
        run_isolated("diagnostic.raise", ["invalid_argument", "bad"])


def test_run_isolated_converts_a_cube(assimp_stl, tmp_path):
    result = run_isolated("convert", (str(assimp_stl), str(tmp_path / "out")), {"options": None})
    assert result["robot_name"] == "cube"
    assert (result["num_links"], result["num_joints"]) == (1, 0)
    assert pathlib.Path(result["urdf_path"]).is_file()
