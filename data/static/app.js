// The kinemora web page: upload an assembly, follow the job, look at the
// robot, edit its joints and apply the edits. Talks only to this service.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const state = { job: null, review: null, viewer: null, poll: null, following: null };

  const setStatus = (el, text, kind) => {
    el.textContent = text;
    el.className = "status" + (kind ? " " + kind : "");
  };

  async function api(path, init) {
    const res = await fetch(path, init);
    if (!res.ok) {
      let detail = res.statusText;
      try { const body = await res.json(); if (body && body.detail) detail = typeof body.detail === "string" ? body.detail : JSON.stringify(body.detail); } catch (e) { /* not JSON */ }
      throw new Error(`${res.status}: ${detail}`);
    }
    return res;
  }

  const jobPath = (id, rest) => `/jobs/${encodeURIComponent(id)}${rest || ""}`;

  // ---- health and job list ----
  // The learned models only serve a job when the service runs with learning
  // switched on (KINEMORA_USE_ML); the health answer says which are ready.
  function learnedModels(ml) {
    const ready = ml ? ["gnn", "pointnet", "tier1"].filter((m) => ml[m] === true) : [];
    if (!ready.length) return "joints by rules (no learned model)";
    return `learned ${ready.join(", ")} ready (${ml.active} first), used only with KINEMORA_USE_ML=1; else joints by rules`;
  }

  async function refreshHealth() {
    try {
      const h = await (await api("/health")).json();
      $("health").textContent = `service ${h.status} · ${h.jobs} job(s) · ${learnedModels(h.ml)}`;
    } catch (e) {
      $("health").textContent = "service unreachable";
    }
  }

  async function refreshJobs() {
    try {
      const { jobs } = await (await api("/jobs")).json();
      const list = $("job-list");
      list.replaceChildren();
      for (const j of jobs.slice().reverse()) {
        const li = document.createElement("li");
        li.textContent = `${j.filename} — ${j.status}`;
        li.dataset.id = j.id;
        li.addEventListener("click", () => follow(j.id));
        list.appendChild(li);
      }
    } catch (e) { /* the list is a convenience */ }
  }

  // ---- upload ----
  $("upload-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const file = $("file").files[0];
    if (!file) return;
    const q = new URLSearchParams();
    for (const box of document.querySelectorAll("input[data-option]")) q.set(box.dataset.option, box.checked ? "true" : "false");
    if ($("name").value.trim()) q.set("name", $("name").value.trim());
    if ($("robot_class").value.trim()) q.set("robot_class", $("robot_class").value.trim());
    const body = new FormData();
    body.append("file", file, file.name);
    $("submit").disabled = true;
    setStatus($("job-status"), `Uploading ${file.name}…`);
    try {
      const job = await (await api(`/convert?${q}`, { method: "POST", body })).json();
      follow(job.id);
    } catch (e) {
      setStatus($("job-status"), `Upload refused — ${e.message}`, "error");
    } finally {
      $("submit").disabled = false;
    }
  });

  // ---- following a job ----
  // "42 s", "3 min 05 s", "1 h 02 min": how long a job has waited or run.
  const duration = (seconds) => {
    const s = Math.max(0, Math.floor(seconds));
    if (s < 60) return `${s} s`;
    if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, "0")} s`;
    return `${Math.floor(s / 3600)} h ${String(Math.floor(s / 60) % 60).padStart(2, "0")} min`;
  };

  // The result panel of the job shown before: another job's joints, links and
  // Apply button must not stand beside this job's status.
  function clearResult() {
    state.job = null;
    state.review = null;
    $("result-title").textContent = "Result";
    $("links").replaceChildren();
    $("physics").textContent = "";
    $("joints").querySelector("tbody").replaceChildren();
    $("apply").disabled = true;
    setStatus($("apply-status"), "");
    delete $("viewer").dataset.ready;
    if (state.viewer) state.viewer.clear();
  }

  function follow(id) {
    if (state.poll) clearTimeout(state.poll);
    history.replaceState(null, "", `#job=${id}`);
    if (!state.job || state.job.id !== id) clearResult();
    state.following = id;
    const tick = async () => {
      let job;
      try {
        job = await (await api(jobPath(id))).json();
        if (state.following !== id) return;  // another job was chosen meanwhile
      } catch (e) {
        if (state.following !== id) return;
        setStatus($("job-status"), `Lost the job — ${e.message}`, "error");
        return;
      }
      if (job.status === "queued" || job.status === "running") {
        // A long conversion still shows it is alive: the time it has waited
        // or run so far, by the job's own clock marks.
        const since = job.status === "running" && job.started_at ? job.started_at : job.created_at;
        const elapsed = since ? `, ${duration(Date.now() / 1000 - since)}` : "";
        setStatus($("job-status"), `${job.filename}: ${job.status}${elapsed}…`);
        state.poll = setTimeout(tick, 1000);
        return;
      }
      refreshJobs();
      refreshHealth();
      if (job.status === "error") {
        setStatus($("job-status"), `${job.filename}: failed — ${job.error || "unknown error"}`, "error");
        return;
      }
      setStatus($("job-status"), `${job.filename}: done`, "ok");
      try {
        await showResult(job);
      } catch (e) {
        setStatus($("job-status"), `${job.filename}: done, but the preview failed — ${e.message}`, "error");
      }
    };
    tick();
  }

  // Everything is fetched before anything is drawn, so a job chosen while the
  // fetches run never finds this one's result in its panel.
  async function showResult(job) {
    const [urdf, review, simspec, formats] = await Promise.all([
      api(jobPath(job.id, "/urdf")).then((r) => r.text()),
      api(jobPath(job.id, "/review")).then((r) => r.json()).catch(() => null),
      api(jobPath(job.id, "/simspec")).then((r) => r.json()).catch(() => null),
      api(jobPath(job.id, "/formats")).then((r) => r.json()).catch(() => null),
    ]);
    if (state.following !== job.id) return;
    state.job = job;
    $("result-title").textContent = `Result — ${job.robot_name || job.filename}`;
    showLinks(job, formats);
    if (!state.viewer) state.viewer = new KinemoraViewer.Viewer($("viewer"));
    const robot = await state.viewer.load(urdf, (path) =>
      api(jobPath(job.id, "/files/" + path.split("/").map(encodeURIComponent).join("/"))).then((r) => r.arrayBuffer()));
    if (state.following !== job.id) {
      if (!state.job) state.viewer.clear();  // the job followed now has no robot to show yet
      return;
    }
    state.viewer.setBoxes(simspec);
    showPhysics(simspec);
    state.review = review;
    showJoints(review, robot);
    $("viewer").dataset.ready = "true";
  }

  function showLinks(job, formats) {
    const links = $("links");
    links.replaceChildren();
    const add = (label, href) => {
      const a = document.createElement("a");
      a.href = href; a.textContent = label;
      links.appendChild(a);
    };
    add("package (.zip)", jobPath(job.id, "/package"));
    add("review", jobPath(job.id, "/review"));
    if (formats) for (const kind of formats.formats) add(kind.toUpperCase(), formats.urls[kind]);
    else add("URDF", jobPath(job.id, "/urdf"));
  }

  function showPhysics(spec) {
    const el = $("physics");
    if (!spec || !spec.links) { el.textContent = "No physics preview for this job."; return; }
    const mass = spec.links.reduce((s, l) => s + (l.mass || 0), 0);
    const moving = (spec.joints || []).filter((j) => j.type !== "fixed").length;
    el.textContent = `Physics preview: ${spec.links.length} bodies, ${mass.toFixed(3)} kg, ` +
      `${moving} moving joint(s), up ${spec.up_axis || "z"}, root ${(spec.roots || []).join(", ")}.`;
  }

  $("show-physics").addEventListener("change", (e) => {
    if (!state.viewer) return;
    state.viewer.showBoxes = e.target.checked;
    state.viewer.draw();
  });
  $("reset-view").addEventListener("click", () => state.viewer && state.viewer.resetView());

  // ---- joints: the review rows, editable, with a pose slider ----
  // Every kind a review row may hold, so no row shows (and sends back) a kind
  // it does not have.
  const KINDS = ["fixed", "revolute", "continuous", "prismatic", "spherical", "planar", "screw"];
  // The kinds the URDF writes as one joint with one axis.
  const SINGLE_AXIS = ["revolute", "continuous", "prismatic"];
  // Two decimals, and no "-0.00" for a component that rounds to nothing.
  const axisText = (axis) => (axis || []).map((v) => Number(v).toFixed(2).replace(/^-(0\.00)$/, "$1")).join(", ");

  // A joint or link name that may wrap after each "_" (its text unchanged).
  const wrappable = (name) => {
    const out = document.createDocumentFragment();
    String(name).split(/(?<=_)/).forEach((piece, i) => {
      if (i) out.appendChild(document.createElement("wbr"));
      out.appendChild(document.createTextNode(piece));
    });
    return out;
  };

  function showJoints(review, robot) {
    const body = $("joints").querySelector("tbody");
    body.replaceChildren();
    $("apply").disabled = !review;
    if (!review) return;
    const urdfJoint = new Map(robot.joints.map((j) => [j.child, j]));
    review.joints.forEach((row, index) => {
      const tr = document.createElement("tr");
      if (row.kind !== "fixed") tr.className = "movable";
      const cell = (content) => {
        const td = document.createElement("td");
        if (content instanceof Node) td.appendChild(content); else td.textContent = content;
        tr.appendChild(td);
        return td;
      };
      const j = urdfJoint.get(row.child);
      cell(wrappable(j ? j.name : "")).className = "joint-name";
      cell(wrappable(row.parent));
      cell(wrappable(row.child));
      const kind = document.createElement("select");
      for (const k of KINDS.includes(row.kind) ? KINDS : [row.kind, ...KINDS]) {
        const o = document.createElement("option");
        o.value = k; o.textContent = k; o.selected = k === row.kind;
        kind.appendChild(o);
      }
      kind.dataset.index = index; kind.dataset.field = "kind";
      cell(kind);
      // Editable, so a joint made movable here can be given its axis. Shown
      // in the joint's frame as the URDF was written with it: a row whose
      // frame was turned in review with its axis left as inferred still holds
      // that axis in the frame it had before, the URDF it read in the turned
      // frame, and an axis typed here is read in the joint's frame.
      const framed = j && SINGLE_AXIS.includes(j.type) && SINGLE_AXIS.includes(row.kind) ? j.axis : row.axis;
      const axis = document.createElement("input");
      axis.type = "text"; axis.value = axisText(framed); axis.placeholder = "x, y, z";
      axis.dataset.shown = axis.value;
      axis.title = "axis x, y, z";
      axis.dataset.index = index; axis.dataset.field = "axis";
      cell(axis);
      const limit = (i) => {
        const input = document.createElement("input");
        input.type = "number"; input.step = "any";
        const v = row.limits ? row.limits[i] : null;
        const written = j && j.type !== "fixed" && j.type !== "continuous" ? (i === 0 ? j.lower : j.upper) : NaN;
        // Limits the URDF was written with stand in for the row's own: the
        // self-collision screen may have narrowed a placeholder or borrowed
        // range, or a mimic given a follower its leader's, while the review
        // still holds the range as it was given. What is shown is
        // remembered, so only a limit the person changes is sent back.
        const own = v !== null && v !== undefined;
        const fromUrdf = own && Number.isFinite(written) && SINGLE_AXIS.includes(row.kind) && row.kind !== "continuous";
        input.value = fromUrdf ? String(written) : own ? String(v) : "";
        input.dataset.shown = input.value;
        // A row without limits of its own still shows, greyed, the ones the
        // URDF was written with; they stay unset unless typed in.
        if (input.value === "" && Number.isFinite(written)) {
          input.placeholder = String(written);
          input.title = "as written to the URDF; type a value to set it";
        }
        input.dataset.index = index; input.dataset.field = i === 0 ? "lower" : "upper";
        return input;
      };
      cell(limit(0));
      cell(limit(1));
      const act = document.createElement("input");
      act.type = "checkbox"; act.checked = row.actuated === true;
      act.dataset.index = index; act.dataset.field = "actuated";
      cell(act);
      cell(row.confidence === undefined ? "" : Number(row.confidence).toFixed(2));
      if (j && j.type !== "fixed") {
        const slider = document.createElement("input");
        slider.type = "range"; slider.step = "any";
        const lo = Number.isFinite(j.lower) && j.type !== "continuous" ? j.lower : -Math.PI;
        const hi = Number.isFinite(j.upper) && j.type !== "continuous" ? j.upper : Math.PI;
        slider.min = String(Math.min(lo, hi)); slider.max = String(Math.max(lo, hi));
        slider.value = String(Math.min(Math.max(0, Math.min(lo, hi)), Math.max(lo, hi)));
        slider.dataset.joint = j.name;
        if (j.mimic) {
          // A follower is moved by its leader's slider, and shows where it is.
          slider.disabled = true;
          slider.value = String(state.viewer.jointValue(j.name));
          slider.title = `${j.name} follows ${j.mimic.joint} (× ${j.mimic.multiplier}` +
            (j.mimic.offset ? `, ${j.mimic.offset >= 0 ? "+" : "−"} ${Math.abs(j.mimic.offset)}` : "") + ")";
        } else {
          slider.title = `move ${j.name}`;
          slider.addEventListener("input", () => {
            state.viewer.setJoint(j.name, Number(slider.value));
            for (const follower of body.querySelectorAll("input[type=range]:disabled"))
              follower.value = String(state.viewer.jointValue(follower.dataset.joint));
          });
        }
        cell(slider);
      } else {
        cell("");
      }
      body.appendChild(tr);
    });
  }

  // The review document with the person's edits. Only a field whose control
  // now differs from what the row showed is written, so a row left alone goes
  // back as it came (an unset "actuated" stays unset) and the apply records
  // no correction nobody made. A malformed edit throws, naming its joint.
  function editedReview() {
    const doc = JSON.parse(JSON.stringify(state.review));
    const control = (index, field) => $("joints").querySelector(`[data-index="${index}"][data-field="${field}"]`);
    doc.joints.forEach((row, index) => {
      const shown = state.review.joints[index];
      const label = `${shown.parent} -> ${shown.child}`;
      const kind = control(index, "kind");
      if (kind && kind.value !== shown.kind) row.kind = kind.value;
      const axis = control(index, "axis");
      if (axis && axis.value.trim() !== axis.dataset.shown) {
        const text = axis.value.trim();
        const values = text === "" ? [] : text.split(/[\s,]+/).map(Number);
        if (text !== "" && (values.length !== 3 || !values.every(Number.isFinite)))
          throw new Error(`${label}: the axis must be three numbers x, y, z`);
        row.axis = text === "" ? null : values;
      }
      const lower = control(index, "lower"), upper = control(index, "upper");
      if (lower && upper && (lower.value !== lower.dataset.shown || upper.value !== upper.dataset.shown)) {
        // A number field holding what is not a number reads as empty.
        if (lower.validity.badInput || upper.validity.badInput) throw new Error(`${label}: a limit is not a number`);
        if ((lower.value === "") !== (upper.value === ""))
          throw new Error(`${label}: give both limits, or neither`);
        row.limits = lower.value === "" ? null : [Number(lower.value), Number(upper.value)];
      }
      const actuated = control(index, "actuated");
      if (actuated && actuated.checked !== (shown.actuated === true)) row.actuated = actuated.checked;
    });
    return doc;
  }

  $("apply").addEventListener("click", async () => {
    if (!state.job || !state.review) return;
    let doc;
    try {
      doc = editedReview();
    } catch (e) {
      setStatus($("apply-status"), `Not applied — ${e.message}`, "error");
      return;
    }
    const body = new FormData();
    body.append("file", new Blob([JSON.stringify(doc, null, 2)], { type: "application/json" }),
                `${state.review.robot_name}.review.json`);
    $("apply").disabled = true;
    setStatus($("apply-status"), "Applying the edits…");
    try {
      await api(jobPath(state.job.id, "/apply"), { method: "POST", body });
      setStatus($("apply-status"), "Applied: the package was rebuilt with your joints.", "ok");
      const job = await (await api(jobPath(state.job.id))).json();
      await showResult(job);
    } catch (e) {
      setStatus($("apply-status"), `Apply refused — ${e.message}`, "error");
    } finally {
      $("apply").disabled = false;
    }
  });

  refreshHealth();
  refreshJobs();
  // A link of the form /#job=<id> opens that job.
  const linked = /^#job=([0-9a-f]{12})$/.exec(location.hash);
  if (linked) follow(linked[1]);
})();
