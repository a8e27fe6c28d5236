#pragma once
// Generated test shapes for the geometry toolkit. Closed shapes are wound
// counter-clockwise seen from outside (positive signed volume).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry::shapes {

inline TriMesh from_lists(const std::vector<Vec3>& points, const std::vector<std::array<std::int64_t, 3>>& tris) {
  Vertices v(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) v.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  Faces f(static_cast<Eigen::Index>(tris.size()), 3);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    for (int k = 0; k < 3; ++k) f(static_cast<Eigen::Index>(i), k) = tris[i][static_cast<std::size_t>(k)];
  }
  return make_mesh(std::move(v), std::move(f));
}

// A closed prism about z, centred on the origin and `width` tall, whose
// section is the star-shaped outline of radius radius(angle), `steps` points
// round (a tyre's tread, a polygon plate).
template <typename Radius>
TriMesh star_prism(const Radius& radius, int steps, double width) {
  std::vector<Vec3> pts;
  for (int level = 0; level < 2; ++level)
    for (int i = 0; i < steps; ++i) {
      const double a = 2.0 * std::numbers::pi * i / steps;
      const double r = radius(a);
      pts.emplace_back(r * std::cos(a), r * std::sin(a), (level - 0.5) * width);
    }
  const auto bottom_centre = static_cast<std::int64_t>(pts.size());
  pts.emplace_back(0.0, 0.0, -0.5 * width);
  pts.emplace_back(0.0, 0.0, 0.5 * width);
  const auto at = [&](int level, int i) -> std::int64_t { return level * steps + (i % steps); };
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int i = 0; i < steps; ++i) {
    tris.push_back({at(0, i), at(0, i + 1), at(1, i + 1)});
    tris.push_back({at(0, i), at(1, i + 1), at(1, i)});
    tris.push_back({bottom_centre, at(0, i + 1), at(0, i)});
    tris.push_back({bottom_centre + 1, at(1, i), at(1, i + 1)});
  }
  return from_lists(pts, tris);
}

// Axis-aligned box of the given size centred on `centre`; vertex index is
// x + 2y + 4z over the corner bits. The last two faces form the +x side.
inline TriMesh box(const Vec3& size, const Vec3& centre = Vec3::Zero()) {
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; ++i) {
    const Vec3 bit((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5);
    corners.push_back(centre + bit.cwiseProduct(size));
  }
  return from_lists(corners, {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}});
}

// The axis-aligned box between corners `lo` and `hi`.
inline TriMesh box_between(const Vec3& lo, const Vec3& hi) { return box(hi - lo, (lo + hi) / 2.0); }

// [0, 1]^3.
inline TriMesh unit_cube() { return box(Vec3::Ones(), Vec3::Constant(0.5)); }

// A flat box: size x by y, `thickness` along z, centred on the origin.
inline TriMesh thin_plate(double x, double y, double thickness) { return box(Vec3(x, y, thickness)); }

// The unit cube without its last `missing` faces (1: a three-edge hole,
// 2: the whole +x side, a four-edge hole).
inline TriMesh cube_missing(int missing) {
  const TriMesh cube = unit_cube();
  return make_mesh(cube.vertices, cube.faces.topRows(cube.num_faces() - missing));
}

// Every face with its own three vertices (as an STL file stores it).
inline TriMesh soup(const TriMesh& mesh) {
  Vertices v(3 * mesh.num_faces(), 3);
  Faces f(mesh.num_faces(), 3);
  for (Eigen::Index i = 0; i < mesh.num_faces(); ++i) {
    for (int k = 0; k < 3; ++k) {
      v.row(3 * i + k) = mesh.vertices.row(mesh.faces(i, k));
      f(i, k) = 3 * i + k;
    }
  }
  return make_mesh(std::move(v), std::move(f));
}

// A mesh drawn in millimetres, in metres.
inline TriMesh from_millimetres(const TriMesh& mesh) {
  TriMesh out = mesh;
  out.vertices *= 1e-3;
  return out;
}

inline TriMesh translated(const TriMesh& mesh, const Vec3& offset) {
  Vertices v = mesh.vertices;
  v.rowwise() += offset.transpose();
  return make_mesh(std::move(v), mesh.faces);
}

namespace detail {
inline std::vector<Vec3> rings(double radius, double height, int segments) {
  std::vector<Vec3> points;
  for (int level = 0; level < 2; ++level) {
    for (int i = 0; i < segments; ++i) {
      const double a = 2.0 * std::numbers::pi * i / segments;
      points.emplace_back(radius * std::cos(a), radius * std::sin(a), (level - 0.5) * height);
    }
  }
  return points;
}
inline std::vector<std::array<std::int64_t, 3>> side(int n) {
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    tris.push_back({i, j, n + j});
    tris.push_back({i, n + j, n + i});
  }
  return tris;
}
}  // namespace detail

// Closed prism of `segments` sides around z, centred on the origin. Its exact
// volume is segments/2 * r^2 * sin(2 pi/segments) * height.
inline TriMesh cylinder(double radius, double height, int segments) {
  std::vector<Vec3> points = detail::rings(radius, height, segments);
  auto tris = detail::side(segments);
  const std::int64_t bottom = 2 * segments, top = 2 * segments + 1;
  points.emplace_back(0.0, 0.0, -0.5 * height);
  points.emplace_back(0.0, 0.0, 0.5 * height);
  for (int i = 0; i < segments; ++i) {
    const int j = (i + 1) % segments;
    tris.push_back({bottom, j, i});
    tris.push_back({top, segments + i, segments + j});
  }
  return from_lists(points, tris);
}

// The side wall of cylinder() alone: open at both ends.
inline TriMesh open_tube(double radius, double height, int segments) {
  return from_lists(detail::rings(radius, height, segments), detail::side(segments));
}

// The facets of open_tube() whose middles lie within `deg` degrees of turn
// from +x about z, each with its own corners: a partial wall, facing out, or
// in (a bore's wall) where `inward`.
inline TriMesh tube_arc(double radius, double height, int segments, double deg, bool inward = false) {
  const TriMesh tube = open_tube(radius, height, segments);
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  for (Eigen::Index f = 0; f < tube.faces.rows(); ++f) {
    Vec3 mid = Vec3::Zero();
    for (int k = 0; k < 3; ++k) mid += tube.vertices.row(tube.faces(f, k)).transpose() / 3.0;
    double angle = std::atan2(mid.y(), mid.x()) * 180.0 / std::numbers::pi;
    if (angle < 0.0) angle += 360.0;
    if (angle > deg) continue;
    std::array<std::int64_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      t[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(points.size());
      points.push_back(tube.vertices.row(tube.faces(f, inward ? 2 - k : k)).transpose());
    }
    tris.push_back(t);
  }
  return from_lists(points, tris);
}

// UV sphere centred on the origin: poles on z, `rings` bands of latitude and
// `segments` of longitude.
inline TriMesh uv_sphere(double radius, int rings, int segments) {
  std::vector<Vec3> points{Vec3(0, 0, radius)};
  for (int k = 1; k < rings; ++k) {
    const double polar = std::numbers::pi * k / rings;
    for (int i = 0; i < segments; ++i) {
      const double a = 2.0 * std::numbers::pi * i / segments;
      points.emplace_back(radius * std::sin(polar) * std::cos(a), radius * std::sin(polar) * std::sin(a),
                          radius * std::cos(polar));
    }
  }
  const auto south = static_cast<std::int64_t>(points.size());
  points.emplace_back(0, 0, -radius);
  const auto at = [&](int ring, int i) -> std::int64_t { return 1 + (ring - 1) * segments + (i % segments); };
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int i = 0; i < segments; ++i) tris.push_back({0, at(1, i), at(1, i + 1)});
  for (int k = 1; k + 1 < rings; ++k) {
    for (int i = 0; i < segments; ++i) {
      tris.push_back({at(k, i), at(k + 1, i), at(k + 1, i + 1)});
      tris.push_back({at(k, i), at(k + 1, i + 1), at(k, i + 1)});
    }
  }
  for (int i = 0; i < segments; ++i) tris.push_back({south, at(rings - 1, i + 1), at(rings - 1, i)});
  return from_lists(points, tris);
}

// The meshes side by side in one mesh (vertex and face order kept).
inline TriMesh concatenate(const std::vector<TriMesh>& meshes) {
  Eigen::Index nv = 0, nf = 0;
  for (const auto& m : meshes) {
    nv += m.num_vertices();
    nf += m.num_faces();
  }
  Vertices v(nv, 3);
  Faces f(nf, 3);
  Eigen::Index ov = 0, of = 0;
  for (const auto& m : meshes) {
    v.middleRows(ov, m.num_vertices()) = m.vertices;
    f.middleRows(of, m.num_faces()) = (m.faces.array() + ov).matrix();
    ov += m.num_vertices();
    of += m.num_faces();
  }
  return make_mesh(std::move(v), std::move(f));
}

// A part holding only a name and the mesh's geometry.
inline PartMesh as_part(const std::string& name, const TriMesh& mesh) {
  PartMesh part;
  part.name = name;
  part.vertices = mesh.vertices;
  part.faces = mesh.faces;
  return part;
}

// A closed surface of revolution about the x axis: the profile gives
// (x, radius) pairs in increasing x, every radius positive; both ends are
// closed by a flat disc. With 4 segments every section is a square (a chain
// of blocks).
inline TriMesh revolved(const std::vector<std::pair<double, double>>& profile, int segments) {
  const auto m = static_cast<std::int64_t>(profile.size());
  const std::int64_t n = segments;
  std::vector<Vec3> points;
  for (const auto& [x, r] : profile)
    for (std::int64_t k = 0; k < n; ++k) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      points.emplace_back(x, r * std::cos(a), r * std::sin(a));
    }
  const std::int64_t first = static_cast<std::int64_t>(points.size());
  points.emplace_back(profile.front().first, 0.0, 0.0);
  points.emplace_back(profile.back().first, 0.0, 0.0);
  std::vector<std::array<std::int64_t, 3>> tris;
  auto at = [n](std::int64_t i, std::int64_t k) { return i * n + (k % n); };
  for (std::int64_t i = 0; i + 1 < m; ++i)
    for (std::int64_t k = 0; k < n; ++k) {
      tris.push_back({at(i, k), at(i, k + 1), at(i + 1, k + 1)});
      tris.push_back({at(i, k), at(i + 1, k + 1), at(i + 1, k)});
    }
  for (std::int64_t k = 0; k < n; ++k) {
    tris.push_back({first, at(0, k + 1), at(0, k)});
    tris.push_back({first + 1, at(m - 1, k), at(m - 1, k + 1)});
  }
  return from_lists(points, tris);
}

// The same surface wound inside out (a cavity when added to a closed mesh).
inline TriMesh inverted(const TriMesh& mesh) {
  TriMesh out = mesh;
  out.faces.col(1).swap(out.faces.col(2));
  return out;
}

// The same surface with every triangle cut into four at its edge midpoints
// (one midpoint per edge, shared by the faces on it), as a finer export
// of the same part would give.
inline TriMesh cut_in_four(const TriMesh& mesh) {
  std::vector<Vec3> points;
  for (Eigen::Index i = 0; i < mesh.num_vertices(); ++i) points.push_back(mesh.vertices.row(i).transpose());
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> mids;
  const auto mid = [&](std::int64_t a, std::int64_t b) {
    const auto [it, fresh] = mids.try_emplace(std::minmax(a, b), static_cast<std::int64_t>(points.size()));
    if (fresh) points.push_back(0.5 * (mesh.vertices.row(a).transpose() + mesh.vertices.row(b).transpose()));
    return it->second;
  };
  std::vector<std::array<std::int64_t, 3>> tris;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const std::int64_t a = mesh.faces(f, 0), b = mesh.faces(f, 1), c = mesh.faces(f, 2);
    const std::int64_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
    tris.push_back({a, ab, ca});
    tris.push_back({ab, b, bc});
    tris.push_back({ca, bc, c});
    tris.push_back({ab, bc, ca});
  }
  return from_lists(points, tris);
}

// A thin-walled round skirt about the line along x through (0, y, z), from
// x0 to x1: outer and inner walls cut in rings of a few millimetres, closed
// by flat rings at both ends.
inline TriMesh skirt(double x0, double x1, double outer, double inner, double y, double z, int n = 96) {
  const int rings = 1 + static_cast<int>(std::ceil((x1 - x0) / 0.003));
  std::vector<Vec3> points;
  for (const double r : {outer, inner})
    for (int i = 0; i <= rings; ++i)
      for (int k = 0; k < n; ++k) {
        const double a = 2.0 * 3.14159265358979323846 * k / n;
        points.emplace_back(x0 + (x1 - x0) * i / rings, y + r * std::cos(a), z + r * std::sin(a));
      }
  const std::int64_t wall = static_cast<std::int64_t>(rings + 1) * n;
  auto at = [&](int w, int i, int k) { return w * wall + static_cast<std::int64_t>(i) * n + (k % n); };
  std::vector<std::array<std::int64_t, 3>> tris;
  auto quad = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, bool flip) {
    if (flip) {
      tris.push_back({a, c, b});
      tris.push_back({a, d, c});
    } else {
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  };
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < rings; ++i)
      for (int k = 0; k < n; ++k) quad(at(w, i, k), at(w, i, k + 1), at(w, i + 1, k + 1), at(w, i + 1, k), w == 1);
  for (int k = 0; k < n; ++k) {
    quad(at(0, 0, k), at(1, 0, k), at(1, 0, k + 1), at(0, 0, k + 1), false);
    quad(at(0, rings, k), at(1, rings, k), at(1, rings, k + 1), at(0, rings, k + 1), true);
  }
  return shapes::from_lists(points, tris);
}

// The face x = 0 of a plate, cut in a fine grid as a mesher would.
inline TriMesh seat_face(double half, int cells) {
  std::vector<Vec3> points;
  for (int i = 0; i <= cells; ++i)
    for (int j = 0; j <= cells; ++j)
      points.emplace_back(0.0, -half + 2.0 * half * i / cells, -half + 2.0 * half * j / cells);
  std::vector<std::array<std::int64_t, 3>> tris;
  auto at = [cells](int i, int j) { return static_cast<std::int64_t>(i) * (cells + 1) + j; };
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return shapes::from_lists(points, tris);
}

// A square plate across x, from x0 to x1, reaching `half` from the x axis
// along y and z, with a round cutout of radius `hole` about the x axis (a
// cover a drum turns in): `n` steps round, each a ring of quads over the
// cutout's wall, the front, the outer edge and the back. With `arc_deg`
// under 360 only that arc of the plate is kept (a cover whose cutout opens
// at its edge).
inline TriMesh cut_out_plate(double x0, double x1, double hole, double half, int n = 64, double arc_deg = 360.0) {
  const bool whole = arc_deg >= 360.0;
  const int steps = whole ? n : static_cast<int>(std::lround(n * arc_deg / 360.0));
  const int rays = whole ? n : steps + 1;
  std::vector<Vec3> points;
  for (int k = 0; k < rays; ++k) {
    const double a = 2.0 * std::numbers::pi * k / n;
    const double c = std::cos(a), s = std::sin(a);
    // The square's edge along the same ray.
    const double out = half / std::max(std::abs(c), std::abs(s));
    for (const auto& [x, r] : std::array<std::pair<double, double>, 4>{{{x0, hole}, {x0, out}, {x1, out}, {x1, hole}}})
      points.emplace_back(x, r * c, r * s);
  }
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int k = 0; k < steps; ++k)
    for (int i = 0; i < 4; ++i) {
      const std::int64_t a = 4 * k + i, b = 4 * k + (i + 1) % 4, c = 4 * ((k + 1) % rays) + (i + 1) % 4,
                         d = 4 * ((k + 1) % rays) + i;
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  return from_lists(points, tris);
}

}  // namespace kinemora::geometry::shapes
