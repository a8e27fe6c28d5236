// A small URDF viewer on plain WebGL: reads the robot's URDF and STL meshes
// from the job's output folder, places every link at the joint values the
// page sets, and draws flat-shaded triangles with an orbit camera.
// Nothing is fetched from outside the service.
"use strict";

const KinemoraViewer = (() => {
  // ---- small 4x4 matrix kit (column-major, as WebGL reads it) ----
  const M = {
    identity() { return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]; },
    mul(a, b) {
      const o = new Array(16);
      for (let c = 0; c < 4; c++)
        for (let r = 0; r < 4; r++) {
          let s = 0;
          for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
          o[c * 4 + r] = s;
        }
      return o;
    },
    translation(x, y, z) { const m = M.identity(); m[12] = x; m[13] = y; m[14] = z; return m; },
    // URDF rpy: R = Rz(yaw) * Ry(pitch) * Rx(roll).
    rpy(r, p, y) {
      const cr = Math.cos(r), sr = Math.sin(r), cp = Math.cos(p), sp = Math.sin(p);
      const cy = Math.cos(y), sy = Math.sin(y);
      return [
        cy * cp, sy * cp, -sp, 0,
        cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, cp * sr, 0,
        cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr, 0,
        0, 0, 0, 1,
      ];
    },
    axisAngle(ax, angle) {
      const n = Math.hypot(ax[0], ax[1], ax[2]) || 1;
      const x = ax[0] / n, y = ax[1] / n, z = ax[2] / n;
      const c = Math.cos(angle), s = Math.sin(angle), t = 1 - c;
      return [
        t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0,
        t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0,
        t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0,
        0, 0, 0, 1,
      ];
    },
    scale(x, y, z) { const m = M.identity(); m[0] = x; m[5] = y; m[10] = z; return m; },
    perspective(fovy, aspect, near, far) {
      const f = 1 / Math.tan(fovy / 2), nf = 1 / (near - far);
      return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * nf, -1, 0, 0, 2 * far * near * nf, 0];
    },
    lookAt(eye, at, up) {
      const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
      const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
      const norm = (a) => { const l = Math.hypot(a[0], a[1], a[2]) || 1; return [a[0] / l, a[1] / l, a[2] / l]; };
      const z = norm(sub(eye, at)), x = norm(cross(up, z)), y = cross(z, x);
      const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
    },
    // Inverse of a rotation-and-translation matrix.
    rigidInverse(m) {
      const o = M.identity();
      for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) o[c * 4 + r] = m[r * 4 + c];
      for (let r = 0; r < 3; r++) o[12 + r] = -(o[r] * m[12] + o[4 + r] * m[13] + o[8 + r] * m[14]);
      return o;
    },
    apply(m, p) {
      return [
        m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
        m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
        m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14],
      ];
    },
  };

  const numbers = (text, fallback) => {
    if (!text) return fallback.slice();
    const v = text.trim().split(/\s+/).map(Number);
    return v.length === fallback.length && v.every(Number.isFinite) ? v : fallback.slice();
  };

  const originOf = (el) => {
    const o = el && el.querySelector(":scope > origin");
    const xyz = numbers(o && o.getAttribute("xyz"), [0, 0, 0]);
    const rpy = numbers(o && o.getAttribute("rpy"), [0, 0, 0]);
    return M.mul(M.translation(xyz[0], xyz[1], xyz[2]), M.rpy(rpy[0], rpy[1], rpy[2]));
  };

  // ---- URDF: links with their visual meshes, joints as a tree ----
  function parseUrdf(text) {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.querySelector("parsererror")) throw new Error("The URDF could not be parsed.");
    const robot = doc.querySelector("robot");
    const links = new Map();
    for (const l of robot.querySelectorAll(":scope > link")) {
      const visuals = [];
      for (const v of l.querySelectorAll(":scope > visual")) {
        const mesh = v.querySelector("geometry > mesh");
        const box = v.querySelector("geometry > box");
        const cyl = v.querySelector("geometry > cylinder");
        const sph = v.querySelector("geometry > sphere");
        const origin = originOf(v);
        if (mesh) {
          const s = numbers(mesh.getAttribute("scale"), [1, 1, 1]);
          visuals.push({ kind: "mesh", file: mesh.getAttribute("filename"), origin, scale: s });
        } else if (box) {
          visuals.push({ kind: "box", size: numbers(box.getAttribute("size"), [0.1, 0.1, 0.1]), origin });
        } else if (cyl) {
          const r = Number(cyl.getAttribute("radius")) || 0.05, h = Number(cyl.getAttribute("length")) || 0.1;
          visuals.push({ kind: "box", size: [2 * r, 2 * r, h], origin });
        } else if (sph) {
          const r = Number(sph.getAttribute("radius")) || 0.05;
          visuals.push({ kind: "box", size: [2 * r, 2 * r, 2 * r], origin });
        }
      }
      links.set(l.getAttribute("name"), { name: l.getAttribute("name"), visuals });
    }
    const joints = [];
    for (const j of robot.querySelectorAll(":scope > joint")) {
      const axisEl = j.querySelector(":scope > axis");
      const limit = j.querySelector(":scope > limit");
      const mimic = j.querySelector(":scope > mimic");
      const factor = (name, fallback) => {
        const v = mimic && mimic.getAttribute(name) !== null ? Number(mimic.getAttribute(name)) : fallback;
        return Number.isFinite(v) ? v : fallback;
      };
      joints.push({
        name: j.getAttribute("name"),
        type: j.getAttribute("type"),
        parent: j.querySelector(":scope > parent").getAttribute("link"),
        child: j.querySelector(":scope > child").getAttribute("link"),
        origin: originOf(j),
        axis: numbers(axisEl && axisEl.getAttribute("xyz"), [1, 0, 0]),
        lower: limit ? Number(limit.getAttribute("lower")) : NaN,
        upper: limit ? Number(limit.getAttribute("upper")) : NaN,
        mimic: mimic && mimic.getAttribute("joint")
          ? { joint: mimic.getAttribute("joint"), multiplier: factor("multiplier", 1), offset: factor("offset", 0) }
          : null,
      });
    }
    const children = new Set(joints.map((j) => j.child));
    const roots = [...links.keys()].filter((n) => !children.has(n));
    return { name: robot.getAttribute("name"), links, joints, roots };
  }

  // Where joint `j` stands for the joint values `values` (by name): a
  // follower has no value of its own, it stands at multiplier times its
  // leader's value plus offset, as the URDF couples them; any other joint
  // without a value is at zero.
  const valueOf = (j, values) =>
    j.mimic ? j.mimic.multiplier * (values[j.mimic.joint] || 0) + j.mimic.offset : values[j.name] || 0;

  // ---- STL, binary or ASCII, to a flat triangle list with face normals ----
  function parseStl(buffer) {
    const bytes = new Uint8Array(buffer);
    const view = new DataView(buffer);
    const binary = bytes.length >= 84 && 84 + 50 * view.getUint32(80, true) === bytes.length;
    const tris = [];
    if (binary) {
      const n = view.getUint32(80, true);
      for (let i = 0; i < n; i++) {
        const o = 84 + i * 50 + 12;
        for (let k = 0; k < 9; k++) tris.push(view.getFloat32(o + k * 4, true));
      }
    } else {
      const text = new TextDecoder().decode(bytes);
      const re = /vertex\s+(\S+)\s+(\S+)\s+(\S+)/g;
      let m;
      while ((m = re.exec(text))) tris.push(Number(m[1]), Number(m[2]), Number(m[3]));
    }
    return new Float32Array(tris);
  }

  function boxTriangles(size) {
    const [hx, hy, hz] = size.map((v) => v / 2);
    const c = [[-hx, -hy, -hz], [hx, -hy, -hz], [hx, hy, -hz], [-hx, hy, -hz],
               [-hx, -hy, hz], [hx, -hy, hz], [hx, hy, hz], [-hx, hy, hz]];
    const faces = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4],
                   [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]];
    const out = [];
    for (const f of faces) for (const i of f) out.push(...c[i]);
    return new Float32Array(out);
  }

  const PALETTE = [[0.12, 0.47, 0.71], [1.0, 0.5, 0.05], [0.17, 0.63, 0.17], [0.84, 0.15, 0.16],
                   [0.58, 0.4, 0.74], [0.55, 0.34, 0.29], [0.89, 0.47, 0.76], [0.5, 0.5, 0.5],
                   [0.74, 0.74, 0.13], [0.09, 0.75, 0.81]];

  const VS = `attribute vec3 p; attribute vec3 n; uniform mat4 mvp; uniform mat4 model;
    varying vec3 vn; void main(){ vn = mat3(model) * n; gl_Position = mvp * vec4(p,1.0); }`;
  const FS = `precision mediump float; varying vec3 vn; uniform vec3 color; uniform float alpha;
    void main(){ vec3 l = normalize(vec3(0.4,0.3,0.85)); float d = abs(dot(normalize(vn), l));
    gl_FragColor = vec4(color * (0.35 + 0.65 * d), alpha); }`;

  class Viewer {
    constructor(canvas) {
      this.canvas = canvas;
      const gl = canvas.getContext("webgl", { preserveDrawingBuffer: true, antialias: true });
      if (!gl) throw new Error("WebGL is not available in this browser.");
      this.gl = gl;
      this.program = this._program(VS, FS);
      this.robot = null;
      this.drawables = [];   // {link, buffer, count, color, origin, scale}
      this.boxes = [];       // physics proxies: {link, center (world, rest pose), fromRest, buffer, count}
      this.values = {};      // joint name -> value
      this.showBoxes = false;
      this.yaw = 0.8; this.pitch = 0.5; this.distance = 1; this.target = [0, 0, 0];
      this._bindMouse();
      canvas.kinemoraViewer = this;   // for scripts that drive the page
      this.draw();
    }

    _program(vs, fs) {
      const gl = this.gl;
      const compile = (type, src) => {
        const s = gl.createShader(type);
        gl.shaderSource(s, src); gl.compileShader(s);
        if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
        return s;
      };
      const p = gl.createProgram();
      gl.attachShader(p, compile(gl.VERTEX_SHADER, vs));
      gl.attachShader(p, compile(gl.FRAGMENT_SHADER, fs));
      gl.linkProgram(p);
      return p;
    }

    _upload(tris) {
      const gl = this.gl;
      const n = tris.length / 9;
      const data = new Float32Array(n * 18);
      for (let t = 0; t < n; t++) {
        const a = tris.subarray(t * 9, t * 9 + 3), b = tris.subarray(t * 9 + 3, t * 9 + 6), c = tris.subarray(t * 9 + 6, t * 9 + 9);
        const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]], v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
        const nr = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
        for (let k = 0; k < 3; k++) {
          const q = tris.subarray(t * 9 + k * 3, t * 9 + k * 3 + 3);
          data.set(q, t * 18 + k * 6);
          data.set(nr, t * 18 + k * 6 + 3);
        }
      }
      const buffer = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      return { buffer, count: n * 3, tris };
    }

    // Loads the robot: `fetchFile(path)` answers an ArrayBuffer for a path
    // relative to the URDF's folder.
    async load(urdfText, fetchFile) {
      this.robot = parseUrdf(urdfText);
      this.drawables = [];
      this.values = {};
      let colorIndex = 0;
      for (const link of this.robot.links.values()) {
        const color = PALETTE[colorIndex++ % PALETTE.length];
        for (const v of link.visuals) {
          let tris;
          if (v.kind === "mesh") {
            const file = (v.file || "").replace(/^package:\/\/[^/]+\//, "").replace(/^file:\/\//, "");
            if (!/\.stl$/i.test(file)) continue;
            try { tris = parseStl(await fetchFile(file)); } catch (e) { continue; }
          } else {
            tris = boxTriangles(v.size);
          }
          const up = this._upload(tris);
          this.drawables.push({ link: link.name, color, origin: v.origin, scale: v.scale || [1, 1, 1], ...up });
        }
      }
      this.resetView();
      return this.robot;
    }

    // Shows nothing: the page follows a job that has no robot (yet).
    clear() {
      this.robot = null;
      this.drawables = [];
      this.boxes = [];
      this.values = {};
      this.draw();
    }

    // The physics boxes of a preview spec. The spec places them in the world
    // at the rest pose (every joint at zero); each box keeps the inverse of
    // its link's rest transform, so that it rides along with the link as the
    // joints move. A box whose link the URDF lacks stays where the physics preview file put it.
    setBoxes(simspec) {
      const gl = this.gl;
      this.boxes = [];
      const rest = this.linkPoses({});
      for (const l of (simspec && simspec.links) || []) {
        if (!l.box) continue;
        const tris = boxTriangles(l.box.half.map((h) => 2 * h));
        const up = this._upload(tris);
        const T0 = rest.get(l.name);
        this.boxes.push({ link: l.name, center: l.box.center, fromRest: T0 ? M.rigidInverse(T0) : null, ...up });
      }
      gl.bindBuffer(gl.ARRAY_BUFFER, null);
      this.draw();
    }

    setJoint(name, value) { this.values[name] = value; this.draw(); }

    // The value the joint stands at now (see valueOf).
    jointValue(name, values = this.values) {
      const j = this.robot && this.robot.joints.find((x) => x.name === name);
      return j ? valueOf(j, values) : values[name] || 0;
    }

    // World transform of every physics box at the current joint values.
    _boxModels(poses) {
      return this.boxes.map((b) => {
        const at = M.translation(...b.center);
        const T = b.fromRest && poses.get(b.link);
        return T ? M.mul(M.mul(T, b.fromRest), at) : at;
      });
    }

    // Where every physics box is now: its link's name and the world position
    // of its centre.
    boxCenters() {
      const models = this._boxModels(this.linkPoses());
      return this.boxes.map((b, i) => ({ link: b.link, center: [models[i][12], models[i][13], models[i][14]] }));
    }

    // World transform of every link at the given joint values (the current
    // ones by default); a joint without a value is at zero.
    linkPoses(values = this.values) {
      const poses = new Map();
      if (!this.robot) return poses;
      const byParent = new Map();
      for (const j of this.robot.joints) {
        if (!byParent.has(j.parent)) byParent.set(j.parent, []);
        byParent.get(j.parent).push(j);
      }
      const walk = (name, T) => {
        poses.set(name, T);
        for (const j of byParent.get(name) || []) {
          const q = valueOf(j, values);
          let motion = M.identity();
          if (j.type === "revolute" || j.type === "continuous") motion = M.axisAngle(j.axis, q);
          else if (j.type === "prismatic") motion = M.translation(j.axis[0] * q, j.axis[1] * q, j.axis[2] * q);
          if (!poses.has(j.child)) walk(j.child, M.mul(M.mul(T, j.origin), motion));
        }
      };
      for (const r of this.robot.roots) walk(r, M.identity());
      return poses;
    }

    // Centre and size of the robot at rest, for the camera.
    _bounds() {
      const poses = this.linkPoses();
      const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
      for (const d of this.drawables) {
        const T = M.mul(M.mul(poses.get(d.link) || M.identity(), d.origin), M.scale(...d.scale));
        for (let i = 0; i < d.tris.length; i += 3 * 7) {   // every 7th vertex is enough
          const p = M.apply(T, [d.tris[i], d.tris[i + 1], d.tris[i + 2]]);
          for (let k = 0; k < 3; k++) { lo[k] = Math.min(lo[k], p[k]); hi[k] = Math.max(hi[k], p[k]); }
        }
      }
      if (!Number.isFinite(lo[0])) return { center: [0, 0, 0], size: 1 };
      return { center: lo.map((v, k) => (v + hi[k]) / 2), size: Math.max(1e-3, Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2])) };
    }

    resetView() {
      const b = this._bounds();
      this.target = b.center; this.distance = 1.6 * b.size; this.yaw = 0.8; this.pitch = 0.5;
      this.draw();
    }

    _bindMouse() {
      let last = null;
      this.canvas.addEventListener("pointerdown", (e) => { last = [e.clientX, e.clientY]; this.canvas.setPointerCapture(e.pointerId); });
      this.canvas.addEventListener("pointerup", () => { last = null; });
      this.canvas.addEventListener("pointermove", (e) => {
        if (!last) return;
        this.yaw -= (e.clientX - last[0]) * 0.01;
        this.pitch = Math.max(-1.5, Math.min(1.5, this.pitch + (e.clientY - last[1]) * 0.01));
        last = [e.clientX, e.clientY];
        this.draw();
      });
      this.canvas.addEventListener("wheel", (e) => {
        e.preventDefault();
        this.distance *= Math.exp(e.deltaY * 0.001);
        this.draw();
      }, { passive: false });
    }

    draw() {
      const gl = this.gl, c = this.canvas;
      const w = c.clientWidth || c.width, h = c.clientHeight || c.height;
      if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
      gl.viewport(0, 0, c.width, c.height);
      gl.clearColor(0.914, 0.929, 0.949, 1);
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
      gl.enable(gl.DEPTH_TEST);
      if (!this.robot) return;
      const eye = [
        this.target[0] + this.distance * Math.cos(this.pitch) * Math.cos(this.yaw),
        this.target[1] + this.distance * Math.cos(this.pitch) * Math.sin(this.yaw),
        this.target[2] + this.distance * Math.sin(this.pitch),
      ];
      const vp = M.mul(M.perspective(0.8, c.width / c.height, this.distance / 100, this.distance * 100),
                       M.lookAt(eye, this.target, [0, 0, 1]));
      gl.useProgram(this.program);
      const loc = (n) => gl.getUniformLocation(this.program, n);
      const pAttr = gl.getAttribLocation(this.program, "p"), nAttr = gl.getAttribLocation(this.program, "n");
      const drawOne = (buffer, count, model, color, alpha) => {
        gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
        gl.enableVertexAttribArray(pAttr);
        gl.vertexAttribPointer(pAttr, 3, gl.FLOAT, false, 24, 0);
        gl.enableVertexAttribArray(nAttr);
        gl.vertexAttribPointer(nAttr, 3, gl.FLOAT, false, 24, 12);
        gl.uniformMatrix4fv(loc("mvp"), false, new Float32Array(M.mul(vp, model)));
        gl.uniformMatrix4fv(loc("model"), false, new Float32Array(model));
        gl.uniform3fv(loc("color"), color);
        gl.uniform1f(loc("alpha"), alpha);
        gl.drawArrays(gl.TRIANGLES, 0, count);
      };
      const poses = this.linkPoses();
      for (const d of this.drawables) {
        const model = M.mul(M.mul(poses.get(d.link) || M.identity(), d.origin), M.scale(...d.scale));
        drawOne(d.buffer, d.count, model, d.color, 1);
      }
      if (this.showBoxes && this.boxes.length) {
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        gl.depthMask(false);
        this._boxModels(poses).forEach((model, i) =>
          drawOne(this.boxes[i].buffer, this.boxes[i].count, model, [0.9, 0.2, 0.2], 0.25));
        gl.depthMask(true);
        gl.disable(gl.BLEND);
      }
    }
  }

  return { Viewer, parseUrdf, parseStl };
})();
