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
from mesh_fixtures import arm_obj, two_link_arm_obj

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
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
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
    # The icon a browser asks for on its own.
    assert urllib.request.urlopen(served + "/favicon.ico").headers["Content-Type"] == "image/x-icon"


def _convert_on_page(served, browser, src):
    """Uploads `src` through the page and waits for its preview; the job id."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    browser.get(served + "/")
    browser.find_element(By.ID, "file").send_keys(str(src))
    browser.find_element(By.ID, "submit").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true"
        or "error" in d.find_element(By.ID, "job-status").get_attribute("class"))
    status = browser.find_element(By.ID, "job-status").text
    assert browser.find_element(By.ID, "viewer").get_attribute("data-ready") == "true", status
    return browser.execute_script("return location.hash").split("=", 1)[1]


def test_the_page_converts_an_uploaded_arm_and_shows_it(served, browser, tmp_path):
    from selenium.webdriver.common.by import By

    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    job_id = _convert_on_page(served, browser, src)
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


# Where the viewer has every physics box and every link now.
_BOXES_AND_LINKS = """
const v = document.getElementById('viewer').kinemoraViewer;
const links = {};
for (const [name, T] of v.linkPoses()) links[name] = T;
return {boxes: v.boxCenters(), links: links};
"""


def _urdf_mass(served, job_id):
    urdf = ET.fromstring(urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read())
    return sum(float(m.get("value")) for m in urdf.findall("link/inertial/mass"))


def test_physics_boxes_ride_on_their_links_and_weigh_what_the_urdf_weighs(served, browser, tmp_path):
    import numpy as np
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    job_id = _convert_on_page(served, browser, src)
    browser.find_element(By.ID, "show-physics").click()

    # The preview's total is the URDF's (shown to the gram).
    shown = re.search(r"([0-9.]+) kg", browser.find_element(By.ID, "physics").text)
    assert shown, browser.find_element(By.ID, "physics").text
    assert abs(float(shown.group(1)) - _urdf_mass(served, job_id)) < 0.0006, shown.group(0)

    before = browser.execute_script(_BOXES_AND_LINKS)
    assert len(before["boxes"]) == 3, before["boxes"]
    # Every joint's slider, dragged by the user most of the way up.
    sliders = browser.find_elements(By.CSS_SELECTOR, "#joints input[type=range]")
    assert len(sliders) == 2
    for slider in sliders:
        start = float(slider.get_attribute("value"))
        ActionChains(browser).move_to_element_with_offset(slider, int(slider.size["width"] * 0.4), 0).click().perform()
        assert abs(float(slider.get_attribute("value")) - start) > 0.5
    after = browser.execute_script(_BOXES_AND_LINKS)

    pose = lambda m: np.array(m, dtype=float).reshape(4, 4).T  # column-major, as WebGL reads it
    moved = 0
    for b0, b1 in zip(before["boxes"], after["boxes"]):
        assert b0["link"] == b1["link"] and b0["link"] in before["links"], (b0, b1)
        # The box keeps its place in its link's frame.
        relative = pose(after["links"][b0["link"]]) @ np.linalg.inv(pose(before["links"][b0["link"]]))
        expected = (relative @ np.append(b0["center"], 1.0))[:3]
        assert np.allclose(b1["center"], expected, atol=1e-6), (b0["link"], b1["center"], expected)
        moved += np.linalg.norm(np.subtract(b1["center"], b0["center"])) > 1e-3
    # Whichever link the URDF roots the arm at, a box away from the joint axes moves.
    assert moved >= 1, (before["boxes"], after["boxes"])


def test_the_page_fits_a_1400_pixel_window_and_logs_no_errors(served, browser, tmp_path):
    from selenium.webdriver.common.by import By

    # Part names as long as a real robot's.
    obj = two_link_arm_obj().decode()
    for name in ("base", "upper_link", "fore_link"):
        obj = obj.replace("o %s\n" % name, "o robot_%s_link_%s_0\n" % (name, name))
    src = tmp_path / "arm.obj"
    src.write_text(obj)
    _convert_on_page(served, browser, src)
    assert browser.execute_script("return window.innerWidth") == 1400
    names = [td.text for td in browser.find_elements(By.CSS_SELECTOR, "#joints td.joint-name")]
    assert any(len(n) > 20 for n in names), names

    width = browser.execute_script("return document.documentElement.clientWidth")
    assert browser.execute_script("return document.documentElement.scrollWidth") <= width
    table = browser.find_element(By.ID, "joints")
    pose = table.find_element(By.CSS_SELECTOR, "thead th:last-child")
    assert pose.text == "pose"
    sliders = table.find_elements(By.CSS_SELECTOR, "input[type=range]")
    assert sliders
    for el in [pose] + sliders:
        left, right = browser.execute_script(
            "const r = arguments[0].getBoundingClientRect(); return [r.left, r.right];", el)
        assert 0 <= left and right <= width, (el.tag_name, left, right, width)
    # Nothing the page asked for failed, the icon included.
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


# Keeps the review document the page uploads on Apply in window.sentReview.
_KEEP_SENT_REVIEW = """
const fetchBefore = window.fetch;
window.sentReview = null;
window.fetch = async (path, init) => {
  if (init && init.body instanceof FormData && String(path).endsWith('/apply'))
    window.sentReview = JSON.parse(await init.body.get('file').text());
  return fetchBefore(path, init);
};
"""


def _post_file(url, filename, data):
    """POSTs `data` as the multipart field "file"; the JSON answer."""
    boundary = "kinemora-test-boundary"
    body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
             "Content-Type: application/json\r\n\r\n") % (boundary, filename)).encode()
    body += data + ("\r\n--%s--\r\n" % boundary).encode()
    request = urllib.request.Request(url, data=body, method="POST",
                                     headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
    return json.load(urllib.request.urlopen(request))


def _urdf_without_date(data):
    return re.sub(rb"Date: [^\n]*", b"", data)


def _urdf_by_cli_apply(tmp_path, doc):
    """The URDF the command line's apply builds from the review document `doc`."""
    path = tmp_path / "cli" / ("%s.review.json" % doc["robot_name"])
    path.parent.mkdir()
    path.write_text(json.dumps(doc))
    subprocess.run([str(SERVE), "apply", "-o", str(tmp_path / "cli" / "out"), str(path)], check=True,
                   stdout=subprocess.DEVNULL)
    return (tmp_path / "cli" / "out" / ("%s.urdf" % doc["robot_name"])).read_bytes()


def test_the_page_applies_only_the_edits_made_as_the_command_line_apply_does(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    src = tmp_path / "arm.obj"
    src.write_bytes(arm_obj())
    job_id = _convert_on_page(served, browser, src)
    review_url = "%s/jobs/%s/review" % (served, job_id)
    rows = json.load(urllib.request.urlopen(review_url))["joints"]
    assert len(rows) == 2 and all(r["kind"] == "fixed" and r.get("actuated") is None for r in rows), rows
    # The second joint made a screw by another client: a kind the page must show and keep.
    doc = json.load(urllib.request.urlopen(review_url))
    doc["joints"][1].update(kind="screw", axis=[0, 0, 1], limits=[-1, 1])
    _post_file("%s/jobs/%s/apply" % (served, job_id), "arm.review.json", json.dumps(doc).encode())
    rows = json.load(urllib.request.urlopen(review_url))["joints"]
    assert rows[1]["kind"] == "screw" and rows[0].get("actuated") is None, rows
    browser.refresh()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true")
    browser.execute_script(_KEEP_SENT_REVIEW)
    control = lambda field, i: browser.find_elements(By.CSS_SELECTOR, "#joints [data-field=%s]" % field)[i]
    status = lambda: browser.find_element(By.ID, "apply-status")
    assert control("kind", 1).get_attribute("value") == "screw"

    # The first joint made movable: a kind needs its axis, typed in the row.
    Select(control("kind", 0)).select_by_value("revolute")
    control("axis", 0).send_keys("0 1")
    browser.find_element(By.ID, "apply").click()
    assert "error" in status().get_attribute("class") and "three numbers" in status().text, status().text
    assert browser.execute_script("return window.sentReview") is None
    control("axis", 0).send_keys(" 0")
    control("lower", 0).send_keys("-1")
    control("upper", 0).send_keys("1")
    browser.find_element(By.ID, "apply").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(lambda d: status().text.startswith("Applied"))
    sent = browser.execute_script("return window.sentReview")

    # The joint left alone goes back as it came: its kind, and no unset field set.
    assert sent["joints"][1] == rows[1]
    edited = sent["joints"][0]
    assert (edited["kind"], edited["axis"], edited["limits"]) == ("revolute", [0, 1, 0], [-1, 1])
    assert edited.get("actuated") is None
    assert [r["kind"] for r in json.load(urllib.request.urlopen(review_url))["joints"]] == ["revolute", "screw"]
    urdf = urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read()
    kinds = {j.find("child").get("link"): j.get("type") for j in ET.fromstring(urdf).findall("joint")}
    assert kinds[rows[0]["child"]] == "revolute", kinds

    # The command line's apply of the same document builds the same robot.
    assert _urdf_without_date(_urdf_by_cli_apply(tmp_path, sent)) == _urdf_without_date(urdf)


def test_following_a_failed_job_leaves_no_other_jobs_result_on_the_page(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    src = tmp_path / "arm.obj"
    src.write_bytes(arm_obj())
    _convert_on_page(served, browser, src)
    assert browser.find_elements(By.CSS_SELECTOR, "#joints tbody tr")
    # An upload the content checks pass but the reader cannot read.
    broken = tmp_path / "broken.obj"
    broken.write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n")
    browser.find_element(By.ID, "file").send_keys(str(broken))
    browser.find_element(By.ID, "submit").click()
    job_status = lambda: browser.find_element(By.ID, "job-status")
    WebDriverWait(browser, 180, poll_frequency=0.5).until(lambda d: "error" in job_status().get_attribute("class"))
    assert job_status().text.startswith("broken.obj: failed"), job_status().text
    assert browser.find_element(By.ID, "result-title").text == "Result"
    assert not browser.find_elements(By.CSS_SELECTOR, "#joints tbody tr")
    assert not browser.find_elements(By.CSS_SELECTOR, "#links a")
    assert not browser.find_element(By.ID, "apply").is_enabled()
    assert browser.find_element(By.ID, "viewer").get_attribute("data-ready") is None


def test_a_joint_without_limits_of_its_own_shows_the_urdfs_unset(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    job_id = _convert_on_page(served, browser, src)
    doc = json.load(urllib.request.urlopen("%s/jobs/%s/review" % (served, job_id)))
    row = next(r for r in doc["joints"] if r["kind"] == "revolute")
    row["limits"] = None
    _post_file("%s/jobs/%s/apply" % (served, job_id), "arm.review.json", json.dumps(doc).encode())
    urdf = ET.fromstring(urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read())
    limit = next(j for j in urdf.findall("joint") if j.find("child").get("link") == row["child"]).find("limit")
    browser.refresh()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true")
    index = doc["joints"].index(row)
    for field in ("lower", "upper"):
        box = browser.find_elements(By.CSS_SELECTOR, "#joints [data-field=%s]" % field)[index]
        # Unset in the document, and the URDF's value in sight.
        assert box.get_attribute("value") == ""
        assert float(box.get_attribute("placeholder")) == float(limit.get(field)), (field, limit.attrib)


def _urdf_link_poses(urdf, values):
    """Every link's world transform in `urdf` at the joint `values` (by name), a
    follower standing where its mimic puts it."""
    import numpy as np

    def rotation(axis, q):
        x, y, z = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
        k = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
        return np.eye(3) + np.sin(q) * k + (1 - np.cos(q)) * k @ k

    def origin(joint):
        o = joint.find("origin")
        xyz = [float(v) for v in o.get("xyz", "0 0 0").split()] if o is not None else [0, 0, 0]
        r, p, y = [float(v) for v in o.get("rpy", "0 0 0").split()] if o is not None else [0, 0, 0]
        m = np.eye(4)
        m[:3, :3] = rotation([0, 0, 1], y) @ rotation([0, 1, 0], p) @ rotation([1, 0, 0], r)
        m[:3, 3] = xyz
        return m

    joints = urdf.findall("joint")
    value = dict(values)
    for j in joints:
        mimic = j.find("mimic")
        if mimic is not None:
            value[j.get("name")] = (float(mimic.get("multiplier", 1)) * values.get(mimic.get("joint"), 0.0)
                                    + float(mimic.get("offset", 0)))
    children = {j.find("child").get("link") for j in joints}
    poses = {}

    def walk(link, pose):
        poses[link] = pose
        for j in joints:
            if j.find("parent").get("link") != link:
                continue
            motion = np.eye(4)
            axis = [float(v) for v in j.find("axis").get("xyz").split()] if j.find("axis") is not None else [1, 0, 0]
            q = value.get(j.get("name"), 0.0)
            if j.get("type") in ("revolute", "continuous"):
                motion[:3, :3] = rotation(axis, q)
            elif j.get("type") == "prismatic":
                motion[:3, 3] = np.asarray(axis) / np.linalg.norm(axis) * q
            walk(j.find("child").get("link"), pose @ origin(j) @ motion)

    for link in urdf.findall("link"):
        if link.get("name") not in children:
            walk(link.get("name"), np.eye(4))
    return poses


def test_a_follower_moves_with_its_leaders_slider_as_the_urdfs_mimic_couples_them(served, browser, tmp_path):
    import numpy as np
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    job_id = _convert_on_page(served, browser, src)
    doc = json.load(urllib.request.urlopen("%s/jobs/%s/review" % (served, job_id)))
    leader, follower = [r for r in doc["joints"] if r["kind"] == "revolute"]
    follower["mimic"] = {"leader": leader["child"], "multiplier": -0.5}
    _post_file("%s/jobs/%s/apply" % (served, job_id), "arm.review.json", json.dumps(doc).encode())
    urdf = ET.fromstring(urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read())
    name_of = {j.find("child").get("link"): j.get("name") for j in urdf.findall("joint")}
    assert urdf.find("joint[@name='%s']/mimic" % name_of[follower["child"]]).get("joint") == name_of[leader["child"]]
    browser.refresh()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true")

    slider = lambda child: browser.find_element(By.CSS_SELECTOR, "#joints input[data-joint='%s']" % name_of[child])
    # The follower has no slider of its own to move.
    assert not slider(follower["child"]).is_enabled() and slider(leader["child"]).is_enabled()
    ActionChains(browser).move_to_element_with_offset(slider(leader["child"]), int(
        slider(leader["child"]).size["width"] * 0.4), 0).click().perform()
    q = float(slider(leader["child"]).get_attribute("value"))
    assert abs(q) > 0.5, q
    # Its slider shows where the leader put it ...
    assert abs(float(slider(follower["child"]).get_attribute("value")) - -0.5 * q) < 1e-6
    # ... and every link of the preview is where the URDF's kinematics put it.
    shown = browser.execute_script(_BOXES_AND_LINKS)["links"]
    expected = _urdf_link_poses(urdf, {name_of[leader["child"]]: q})
    assert set(shown) == set(expected)
    for link, pose in expected.items():
        assert np.allclose(np.array(shown[link], dtype=float).reshape(4, 4).T, pose, atol=1e-6), link


def _two_link_arm_on_page(served, browser, tmp_path):
    """Converts the two-link arm through the page; its job id, review URL and review."""
    src = tmp_path / "arm.obj"
    src.write_bytes(two_link_arm_obj())
    job_id = _convert_on_page(served, browser, src)
    review_url = "%s/jobs/%s/review" % (served, job_id)
    return job_id, review_url, json.load(urllib.request.urlopen(review_url))


def test_a_turned_joint_frame_shows_and_takes_the_axis_as_the_urdf_writes_it(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    job_id, review_url, doc = _two_link_arm_on_page(served, browser, tmp_path)
    index, row = next((i, r) for i, r in enumerate(doc["joints"]) if r["kind"] == "revolute")
    # The joint frame turned in review, the axis left as inferred.
    row["origin_rpy"] = [0.4, -0.3, 0.6]
    _post_file("%s/jobs/%s/apply" % (served, job_id), "arm.review.json", json.dumps(doc).encode())
    def written():
        urdf = ET.fromstring(urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read())
        joint = next(j for j in urdf.findall("joint") if j.find("child").get("link") == row["child"])
        return [float(v) for v in joint.find("axis").get("xyz").split()]

    axis = written()
    assert max(abs(a - b) for a, b in zip(axis, row["axis"])) > 0.1, (axis, row["axis"])
    browser.refresh()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true")
    browser.execute_script(_KEEP_SENT_REVIEW)
    control = lambda: browser.find_elements(By.CSS_SELECTOR, "#joints [data-field=axis]")[index]
    status = lambda: browser.find_element(By.ID, "apply-status")
    shown = [float(v) for v in control().get_attribute("value").split(",")]
    assert all(abs(a - b) < 0.006 for a, b in zip(shown, axis)), (shown, axis)

    # Left alone, the row goes back as it came.
    stored = json.load(urllib.request.urlopen(review_url))
    browser.find_element(By.ID, "apply").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(lambda d: status().text.startswith("Applied"))
    assert browser.execute_script("return window.sentReview")["joints"] == stored["joints"]
    assert written() == axis
    # An axis typed in the row is the URDF's axis in that frame.
    control().clear()
    control().send_keys("0, 1, 0")
    browser.find_element(By.ID, "apply").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: status().text.startswith("Applied") and browser.execute_script("return window.sentReview")
        ["joints"][index]["axis"] == [0, 1, 0])
    assert written() == [0, 1, 0]


def test_the_limit_cells_show_the_limits_the_urdf_was_written_with(served, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    job_id, review_url, doc = _two_link_arm_on_page(served, browser, tmp_path)
    leader, follower = [r for r in doc["joints"] if r["kind"] == "revolute"]
    index = doc["joints"].index(follower)
    # Coupled by a mimic, the follower is written with its leader's range
    # mapped, while the review keeps the range the row was given.
    follower["mimic"] = {"leader": leader["child"], "multiplier": -0.5}
    _post_file("%s/jobs/%s/apply" % (served, job_id), "arm.review.json", json.dumps(doc).encode())
    urdf = urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read()
    limit = next(j for j in ET.fromstring(urdf).findall("joint")
                 if j.find("child").get("link") == follower["child"]).find("limit")
    written = [float(limit.get("lower")), float(limit.get("upper"))]
    stored = json.load(urllib.request.urlopen(review_url))
    assert stored["joints"][index]["limits"] != written, (stored["joints"][index]["limits"], written)
    browser.refresh()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(
        lambda d: d.find_element(By.ID, "viewer").get_attribute("data-ready") == "true")
    browser.execute_script(_KEEP_SENT_REVIEW)
    control = lambda field: browser.find_elements(By.CSS_SELECTOR, "#joints [data-field=%s]" % field)[index]
    status = lambda: browser.find_element(By.ID, "apply-status")
    assert [float(control(f).get_attribute("value")) for f in ("lower", "upper")] == written

    # Left alone, the rows go back as they came and the URDF stays as it was.
    browser.find_element(By.ID, "apply").click()
    WebDriverWait(browser, 180, poll_frequency=0.5).until(lambda d: status().text.startswith("Applied"))
    sent = browser.execute_script("return window.sentReview")
    assert sent["joints"] == stored["joints"]
    again = urllib.request.urlopen("%s/jobs/%s/urdf" % (served, job_id)).read()
    assert _urdf_without_date(again) == _urdf_without_date(urdf)
    # The command line's apply of the same document builds the same robot.
    assert _urdf_without_date(_urdf_by_cli_apply(tmp_path, sent)) == _urdf_without_date(again)
