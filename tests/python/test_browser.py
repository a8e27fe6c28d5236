"""The web front end in a real browser: `tarvell-urdf serve` on a loopback
port, headless Chromium uploads a generated arm through the page, and the
3D preview and the joint list show the converted robot."""
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET

import pytest

import kinemora
from mesh_fixtures import two_link_arm_obj

# The programs of the build the module under test comes from (<build>/python).
SERVE = pathlib.Path(kinemora.__file__).resolve().parent.parent / "bin" / "tarvell-urdf"
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")

pytestmark = pytest.mark.skipif(
    not (CHROMIUM and DRIVER and SERVE.exists()), reason="needs chromium, chromedriver and build/bin/tarvell-urdf")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def served(tmp_path):
    port = _free_port()
    env = dict(os.environ, KINEMORA_RATE_LIMIT="0", KINEMORA_WORK_ROOT=str(tmp_path / "jobs"))
    proc = subprocess.Popen([str(SERVE), "serve", "--host", "127.0.0.1", "--port", str(port)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    base = "http://127.0.0.1:%d" % port
    try:
        deadline = time.time() + 30
        while True:
            try:
                urllib.request.urlopen(base + "/health", timeout=2).read()
                break
            except OSError:
                if time.time() > deadline or proc.poll() is not None:
                    raise
                time.sleep(0.2)
        yield base
    finally:
        proc.terminate()
        proc.wait(timeout=30)


@pytest.fixture
def browser():
    selenium = pytest.importorskip("selenium")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="kinemora-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--enable-unsafe-swiftshader",
                 "--window-size=1400,1200", "--user-data-dir=" + profile):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(DRIVER), options=opts)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


# Pixels of the preview that differ from its background colour.
_PAINTED = """
const c = document.getElementById('viewer');
const gl = c.getContext('webgl', {preserveDrawingBuffer: true});
const px = new Uint8Array(c.width * c.height * 4);
gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
const bg = [px[0], px[1], px[2]];
let n = 0;
for (let i = 0; i < px.length; i += 4)
  if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 30) n++;
return n;
"""


def test_the_front_end_is_served_with_entity_tags(served):
    page = urllib.request.urlopen(served + "/")
    html = page.read().decode()
    assert page.status == 200 and page.headers["Content-Type"].startswith("text/html")
    assert "no-cache" in page.headers["Cache-Control"]
    again = urllib.request.Request(served + "/", headers={"If-None-Match": page.headers["ETag"]})
    with pytest.raises(urllib.error.HTTPError) as unchanged:
        urllib.request.urlopen(again)
    assert unchanged.value.code == 304
    # Everything the page loads comes from this service.
    refs = re.findall(r'(?:src|href)="([^"]+)"', html)
    assert refs and all(r.startswith("/") and not r.startswith("//") for r in refs), refs
    for ref in refs:
        assert urllib.request.urlopen(served + ref).status == 200, ref


def test_the_page_converts_an_uploaded_arm_and_shows_it(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    browser.get(served + "/")
    browser.find_element(By.ID, "file").send_keys(str(src))
    browser.find_element(By.ID, "submit").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true"
        or "error" in d.find_element(By.ID, "job-status").get_attribute("class"))
    status = browser.find_element(By.ID, "job-status").text
    assert browser.find_element(By.ID, "viewer").get_attribute("data-ready") == "true", status

    job_id = browser.execute_script("return location.hash").split("=", 1)[1]
    job = json.load(urllib.request.urlopen("%s/jobs/%s" % (served, job_id)))
    assert job["status"] == "done" and job["robot_name"] == "arm"
    urdf = ET.fromstring(urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read())
    joints = {j.get("name"): j.get("type") for j in urdf.findall("joint")}
    movable = {name for name, kind in joints.items() if kind != "fixed"}
    listed = {td.text for td in browser.find_elements(By.CSS_SELECTOR, "#joints td.joint-name")}
    # Every movable joint of the arm is in the list, and the list names nothing the robot lacks.
    assert movable and movable <= listed <= set(joints), (movable, listed)

    painted = browser.execute_script(_PAINTED)
    canvas = browser.find_element(By.ID, "viewer")
    assert painted > 0.01 * int(canvas.get_attribute("width")) * int(canvas.get_attribute("height")), painted

    shot = tmp_path / "browser.png"
    browser.save_screenshot(str(shot))
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    keep = os.environ.get("KINEMORA_SCREENSHOT")
    if keep:
        shutil.copyfile(shot, keep)
