# Reference for the synthetic robot series, written from the documented draw
# order with the interpreter's own random.Random: prints the URDF texts of
# the robots drawn from one generator, separated by a line "----".
import random
import sys

MOVABLE = ("revolute", "prismatic", "continuous")
AXES = {"x": (1, 0, 0), "y": (0, 1, 0), "z": (0, 0, 1)}


def robot(rng, name, n_links=None):
    n = n_links or rng.randint(3, 8)
    s = rng.uniform(0.1, 0.2)
    links = [("base", "box", (s, s, s), 1.0)]
    joints = []
    tips = ["base"]
    for i in range(1, n):
        parent = tips[-1] if (rng.random() > 0.25 or len(tips) == 1) else rng.choice(tips)
        shape = rng.choice(("box", "cylinder"))
        if shape == "box":
            dims = (rng.uniform(0.04, 0.12), rng.uniform(0.03, 0.06), rng.uniform(0.03, 0.06))
        else:
            dims = (rng.uniform(0.02, 0.05), rng.uniform(0.05, 0.15))
        mass = rng.uniform(0.1, 0.6)
        links.append((f"link_{i}", shape, dims, mass))
        jtype = rng.choices(MOVABLE + ("fixed",), weights=(0.5, 0.15, 0.1, 0.25))[0]
        axis = AXES[rng.choice("xyz")]
        origin = (rng.uniform(0.05, 0.18), rng.uniform(-0.05, 0.05), rng.uniform(0.0, 0.08))
        lo = hi = eff = 0.0
        if jtype in ("revolute", "prismatic"):
            span = rng.uniform(0.5, 1.5)
            lo, hi = -span, span
        if jtype in MOVABLE and rng.random() > 0.3:
            eff = rng.uniform(1.0, 5.0)
        joints.append((f"j_{i}", parent, f"link_{i}", jtype, axis, origin, lo, hi, eff))
        tips.append(f"link_{i}")
    return name, links, joints


def urdf(r):
    name, links, joints = r
    out = ['<?xml version="1.0"?>', "<!-- SPDX-License-Identifier: Apache-2.0 -->",
           "<!-- synthetic: kinemora B4 procedural robot -->", f'<robot name="{name}">']
    for ln, shape, dims, m in links:
        if shape == "box":
            x, y, z = dims
            geom = f'<box size="{x:.4f} {y:.4f} {z:.4f}"/>'
            i = (m * (y * y + z * z) / 12, m * (x * x + z * z) / 12, m * (x * x + y * y) / 12)
        else:
            r_, h = dims
            geom = f'<cylinder radius="{r_:.4f}" length="{h:.4f}"/>'
            ixx = m * (3 * r_ * r_ + h * h) / 12
            i = (ixx, ixx, m * r_ * r_ / 2)
        out += [f'  <link name="{ln}">', f"    <visual><geometry>{geom}</geometry></visual>",
                f"    <collision><geometry>{geom}</geometry></collision>",
                f'    <inertial><mass value="{m:.4f}"/><inertia ixx="{i[0]:.6f}" iyy="{i[1]:.6f}" izz="{i[2]:.6f}" '
                'ixy="0" ixz="0" iyz="0"/></inertial>', "  </link>"]
    for jn, p, c, t, ax, o, lo, hi, eff in joints:
        axis = f'<axis xyz="{ax[0]} {ax[1]} {ax[2]}"/>' if t in MOVABLE else ""
        if t in ("revolute", "prismatic"):
            lim = f'<limit lower="{lo:.4f}" upper="{hi:.4f}" effort="{eff:.2f}" velocity="1.0"/>'
        elif t == "continuous" and eff > 0:
            lim = f'<limit effort="{eff:.2f}" velocity="1.0"/>'
        else:
            lim = ""
        out += [f'  <joint name="{jn}" type="{t}">', f'    <parent link="{p}"/><child link="{c}"/>',
                f'    <origin xyz="{o[0]:.4f} {o[1]:.4f} {o[2]:.4f}" rpy="0 0 0"/>', f"    {axis}{lim}", "  </joint>"]
    out.append("</robot>")
    return "\n".join(out) + "\n"


# argv: seed, then one link count per robot ("0" draws the count).
rng = random.Random(int(sys.argv[1]))
texts = [urdf(robot(rng, f"synth_{k:04d}", int(n))) for k, n in enumerate(sys.argv[2:])]
sys.stdout.write("----\n".join(texts))
