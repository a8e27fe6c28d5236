#!/usr/bin/python3
"""A conversion of many generated parts through the Python module.

Writes an OBJ of N parts (default 10,000) into a scratch folder and converts
it with kinemora.convert in this process, the part ceiling raised to N. The
parts are boxes of slightly varying size in a grid (NX x NY per layer,
layers stacked), each touching or overlapping its grid neighbours, with a
few hundred triangles each (every face split into a grid of cells) so
that sampling, indexing and measuring do real work. Prints the wall seconds of
the conversion, the process's CPU seconds and its peak resident memory
(getrusage), and the number of links and joints written.

usage: /usr/bin/python3 bench/many_parts.py [--parts 10000] [--cells 4]
       [--keep DIR]
with PYTHONPATH pointing at the build's python folder. KINEMORA_THREADS and
KINEMORA_TIMINGS (=memory for resident sizes per section) apply as in any
conversion.
"""
import argparse
import os
import pathlib
import resource
import shutil
import tempfile
import time


def box_lines(lo, hi, cells, first):
    """Vertex and face lines of a closed box whose faces are split into cells x cells squares."""
    verts, index, faces = [], {}, []

    def vertex(p):
        key = tuple(round(c, 9) for c in p)
        if key not in index:
            index[key] = len(verts)
            verts.append(key)
        return index[key] + first

    for axis in range(3):
        u, v = (axis + 1) % 3, (axis + 2) % 3
        for side, outward in ((lo[axis], -1), (hi[axis], 1)):
            def at(a, b):
                p = [0.0, 0.0, 0.0]
                p[axis] = side
                p[u] = lo[u] + (hi[u] - lo[u]) * a / cells
                p[v] = lo[v] + (hi[v] - lo[v]) * b / cells
                return vertex(p)
            for a in range(cells):
                for b in range(cells):
                    q = [at(a, b), at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)]
                    if outward < 0:
                        q.reverse()
                    faces.append((q[0], q[1], q[2]))
                    faces.append((q[0], q[2], q[3]))
    lines = [f"v {x:.6f} {y:.6f} {z:.6f}" for x, y, z in verts]
    lines += [f"f {a} {b} {c}" for a, b, c in faces]
    return lines, len(verts)


def write_assembly(path, parts, cells, nx=25, ny=20):
    # Written part by part: the peak this process reports is the conversion's.
    first = 1
    with open(path, "w") as out:
        for k in range(parts):
            x, y, z = k % nx, (k // nx) % ny, k // (nx * ny)
            s = 1.0 + 0.02 * ((k * 7) % 5)  # sizes vary; neighbours still touch or overlap
            lo = (1.1 * x, 1.1 * y, 1.0 * z)
            hi = (1.1 * x + 1.1 * s, 1.1 * y + 1.1, 1.0 * z + 1.0)
            lines, count = box_lines(lo, hi, cells, first)
            out.write(f"o part_{k:05d}\n" + "\n".join(lines) + "\n")
            first += count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--parts", type=int, default=10000)
    parser.add_argument("--cells", type=int, default=4)
    parser.add_argument("--keep", help="write the assembly and the output here and keep them")
    args = parser.parse_args()

    import kinemora

    scratch = pathlib.Path(args.keep) if args.keep else pathlib.Path(tempfile.mkdtemp(prefix="kinemora-many-"))
    scratch.mkdir(parents=True, exist_ok=True)
    try:
        src = scratch / f"parts_{args.parts}.obj"
        if not src.is_file():
            write_assembly(src, args.parts, args.cells)
        options = kinemora.PipelineOptions(max_parts=max(args.parts, 1))
        before = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        result = kinemora.convert(src, scratch / "out", options)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_SELF)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"parts {args.parts}  links {result.num_links}  joints {len(result.joints)}")
        print(f"wall_s {wall:.2f}  cpu_s {cpu:.2f}  peak_MiB {after.ru_maxrss / 1024.0:.0f}  "
              f"threads {os.environ.get('KINEMORA_THREADS', 'default')}")
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
