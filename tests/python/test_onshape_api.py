"""kinemora.ingest.onshape_api from Python against a loopback fake that
checks every signature with Python's own hmac module."""
import base64
import hashlib
import hmac
import http.server
import threading

import pytest

from kinemora.ingest import onshape_api
from kinemora.ingest.onshape_api import Client, OnshapeError

DID = "0123456789abcdef01234567"
VID = "bbbbbbbbbbbbbbbbbbbbbbbb"
EID = "dddddddddddddddddddddddd"
ACCESS, SECRET = "AccessKey", "Secret+Key/1"


class Fake(http.server.BaseHTTPRequestHandler):
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path, _, query = self.path.partition("?")
        signed = "\n".join([self.command, self.headers["On-Nonce"], self.headers["Date"],
                            self.headers["Content-Type"], path, query, ""]).lower()
        digest = hmac.new(SECRET.encode(), signed.encode(), hashlib.sha256).digest()
        expected = "On %s:HmacSHA256:%s" % (ACCESS, base64.b64encode(digest).decode())
        Fake.seen.append((self.path, self.headers["Authorization"] == expected, body))
        if path.endswith("/stl"):
            payload, ctype = b"solid\x00\xff", "application/octet-stream"
        elif path.startswith("/api/assemblies/"):
            payload, ctype = b'{"rootAssembly": {"instances": []}, "mass": [0.5]}', "application/json"
        else:
            self.send_response(404)
            self.send_header("Content-Length", "7")
            self.end_headers()
            self.wfile.write(b"missing")
            return
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


@pytest.fixture
def fake(monkeypatch, tmp_path):
    server = http.server.HTTPServer(("127.0.0.1", 0), Fake)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    Fake.seen = []
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("ONSHAPE_API", "http://127.0.0.1:%d" % server.server_address[1])
    monkeypatch.setenv("ONSHAPE_ACCESS_KEY", ACCESS)
    monkeypatch.setenv("ONSHAPE_SECRET_KEY", SECRET)
    monkeypatch.delenv("ONSHAPE_SECRET_BEARER", raising=False)
    yield tmp_path
    server.shutdown()
    server.server_close()


def test_package_exports_and_signed_cached_calls(fake):
    assert onshape_api.__all__ == ("Client", "Onshape", "OnshapeError")
    assert issubclass(OnshapeError, RuntimeError)
    client = Client()
    first = client.get_assembly(DID, VID, EID, wmv="v", configuration="default")
    assert first == client.get_assembly(DID, VID, EID, wmv="v", configuration="default")
    assert first["mass"] == [0.5]
    client.get_assembly(DID, VID, EID, wmv="w")
    mesh = client.part_studio_stl_m(did=DID, wmvid=VID, wmv="v", eid=EID, partid="J/1")
    assert mesh == b"solid\x00\xff"
    assert [path for path, _, _ in Fake.seen] == [
        "/api/assemblies/d/%s/v/%s/e/%s?includeMateFeatures=true&includeMateConnectors=true"
        "&includeNonSolids=true&configuration=default" % (DID, VID, EID),
        "/api/assemblies/d/%s/w/%s/e/%s?includeMateFeatures=true&includeMateConnectors=true"
        "&includeNonSolids=true&configuration=default" % (DID, VID, EID),
        "/api/parts/d/%s/v/%s/e/%s/partid/J%%2f1/stl?mode=binary&units=meter&configuration=default"
        % (DID, VID, EID),
    ]
    assert all(ok for _, ok, _ in Fake.seen)
    assert all(body == b"{}" for _, _, body in Fake.seen)
    cached = sorted(p.name for p in (fake / ".cache" / "kinemora-onshape").iterdir())
    assert len(cached) == 2 and cached[0].startswith("Client.get_assembly_") and cached[0].endswith(".pkl")


def test_errors(fake, monkeypatch):
    client = Client()
    with pytest.raises(OnshapeError, match=r"^Onshape API error 404 for /api/documents/%s: missing$" % DID):
        client.get_document(DID)
    with pytest.raises(OnshapeError, match="24 lower-case hexadecimal digits"):
        client.get_document("not-an-id")
    assert not (fake / ".cache" / "kinemora-onshape").exists() or not any(
        (fake / ".cache" / "kinemora-onshape").iterdir())
    monkeypatch.delenv("ONSHAPE_SECRET_KEY")
    with pytest.raises(OnshapeError, match="^No Onshape API credentials found"):
        Client()
