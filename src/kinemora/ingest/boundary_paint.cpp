/*
 * Turns a painted or plane-cut mesh into named assembly parts. One route groups whole faces by
 * label: labels_from_planes can supply the labels, split_mesh_by_labels builds the submeshes and
 * parts_from_labels names them. The other, parts_from_planes, hands the planes to
 * geometry::cut_by_planes and wraps the pieces it returns. Planes arrive as JSON records:
 * resolve_planes turns an axis and a fraction of the bounding box into a point and a normal, and
 * enrich_planes derives axis and fraction from those.
 */
#include "kinemora/ingest/boundary_paint.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "kinemora/geometry/topology.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"

namespace kinemora::ingest {
namespace {

geometry::Vec3 vec3_of(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key))
    throw std::invalid_argument(std::string("cut plane record has no \"") + key + "\"");
  const Json& v = record.at(key);
  if (!v.is_array() || v.size() != 3 || !std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_number(); }))
    throw std::invalid_argument(std::string("cut plane \"") + key + "\" must be three numbers");
  return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
}

}  // namespace

// Pads to the digits of the last index, so names sort in numeric order: with count 12 the last
// index is 11, the width is 2 and i = 3 gives "_part_03".
std::string numbered_part_name(const std::string& stem, std::size_t i, std::size_t count) {
  const std::size_t width = std::to_string(count == 0 ? 0 : count - 1).size();
  std::string index = std::to_string(i);
  // The min keeps the unsigned subtraction from wrapping when i has more digits than the width.
  index.insert(0, width - std::min(width, index.size()), '0');
  return stem + "_part_" + index;
}

// Faces with a negative label are left out. The ordered map returns groups by ascending label, and
// a vertex used by several groups is copied into each of them.
std::vector<LabelGroup> split_mesh_by_labels(const Vertices& vertices, const Faces& faces,
                                             const std::vector<std::int64_t>& labels) {
  if (static_cast<Eigen::Index>(labels.size()) != faces.rows())
    throw std::invalid_argument("labels length " + std::to_string(labels.size()) + " != face count " +
                                std::to_string(faces.rows()));
  std::map<std::int64_t, std::vector<Eigen::Index>> by_label;
  for (Eigen::Index f = 0; f < faces.rows(); ++f)
    if (labels[static_cast<std::size_t>(f)] >= 0) by_label[labels[static_cast<std::size_t>(f)]].push_back(f);
  std::vector<LabelGroup> out;
  for (const auto& [label, rows] : by_label) {
    std::set<std::int64_t> used;
    for (const auto f : rows)
      for (int k = 0; k < 3; ++k) used.insert(faces(f, k));
    std::map<std::int64_t, std::int64_t> remap;
    LabelGroup g;
    g.label = label;
    g.vertices.resize(static_cast<Eigen::Index>(used.size()), 3);
    // The set is sorted, so vertices keep their relative order: a group using 2, 5 and 9 renumbers
    // them 0, 1 and 2. The size is read before the insertion that would change it.
    for (const auto v : used) {
      const auto k = static_cast<std::int64_t>(remap.size());
      remap[v] = k;
      g.vertices.row(k) = vertices.row(v);
    }
    g.faces.resize(static_cast<Eigen::Index>(rows.size()), 3);
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (int k = 0; k < 3; ++k) g.faces(static_cast<Eigen::Index>(r), k) = remap.at(faces(rows[r], k));
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<AssemblyPart> parts_from_labels(const std::string& stem, const Vertices& vertices, const Faces& faces,
                                            const std::vector<std::int64_t>& labels,
                                            const std::vector<std::string>& names) {
  const std::vector<LabelGroup> groups = split_mesh_by_labels(vertices, faces, labels);
  if (groups.empty()) throw std::invalid_argument("no labelled faces; nothing to segment");
  std::vector<AssemblyPart> parts;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    AssemblyPart part;
    // Names go by position among the groups, not by label value: labels 4 and 7 take names[0] and
    // names[1]. A missing or empty name falls back to the numbered one.
    part.mesh.name = i < names.size() && !names[i].empty() ? names[i] : numbered_part_name(stem, i, groups.size());
    part.mesh.vertices = groups[i].vertices;
    part.mesh.faces = groups[i].faces;
    // Tested afresh for each group, since parting a closed mesh along a label border leaves open
    // edges.
    part.mesh.is_watertight = geometry::is_watertight(geometry::TriMesh{groups[i].vertices, groups[i].faces});
    parts.push_back(std::move(part));
  }
  return parts;
}

geometry::Plane plane_from_record(const Json& record) {
  geometry::Plane plane;
  plane.point = vec3_of(record, "point");
  const geometry::Vec3 normal = vec3_of(record, "normal");
  const double len = normal.norm();
  // A unit normal makes later dot products true distances. A zero normal is passed on as it is,
  // which avoids dividing by zero.
  plane.normal = len > 0.0 ? geometry::Vec3(normal / len) : normal;
  return plane;
}

namespace {

std::pair<geometry::Vec3, geometry::Vec3> vertex_box(const geometry::TriMesh& mesh) {
  // Eigen's minCoeff and maxCoeff need at least one row, so an empty mesh gets a box of zero size
  // at the origin.
  if (mesh.vertices.rows() == 0) return {geometry::Vec3::Zero(), geometry::Vec3::Zero()};
  return {mesh.vertices.colwise().minCoeff().transpose(), mesh.vertices.colwise().maxCoeff().transpose()};
}

double number_of(const Json& v, const char* what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string())
    if (const auto parsed = optional_float(std::string_view(v.get_ref<const std::string&>()))) return *parsed;
  throw std::invalid_argument(std::string("cut plane: \"") + what + "\" must be a number, not " + v.dump());
}

}  // namespace

// The result holds only point and normal, any other key being dropped, and it can be shorter than
// the input because entries with an unknown axis are skipped.
std::vector<Json> resolve_planes(const std::vector<Json>& planes, const geometry::TriMesh& mesh) {
  const auto [lo, hi] = vertex_box(mesh);
  std::vector<Json> out;
  for (const Json& entry : planes) {
    if (!entry.is_object()) throw std::invalid_argument("cut plane: each plane must be an object, not " + entry.dump());
    if (entry.contains("point") && entry.contains("normal")) {
      // An explicit point and normal win over axis and t. They are copied unchecked; vec3_of tests
      // their form when the record is read.
      out.push_back({{"point", entry.at("point")}, {"normal", entry.at("normal")}});
      continue;
    }
    const Json axis_value = entry.value("axis", Json("x"));
    std::string axis = axis_value.is_string() ? axis_value.get<std::string>() : axis_value.dump();
    // Taking unsigned char matters: tolower is undefined for negative char values.
    std::transform(axis.begin(), axis.end(), axis.begin(), [](unsigned char c) { return std::tolower(c); });
    if (axis != "x" && axis != "y" && axis != "z") continue;  // names no axis of the box
    const int i = axis[0] - 'x';
    const double t = number_of(entry.value("t", Json(0.5)), "t");
    geometry::Vec3 point = 0.5 * (lo + hi);
    // With x from 2 to 6, t = 0.25 puts the plane at 2 + 0.25 * 4 = 3, centred on the other two
    // axes. t is not clamped, so 1.5 lands outside the box at 8.
    point[i] = lo[i] + t * (hi[i] - lo[i]);
    geometry::Vec3 normal = geometry::Vec3::Zero();
    normal[i] = 1.0;
    out.push_back({{"point", {point.x(), point.y(), point.z()}}, {"normal", {normal.x(), normal.y(), normal.z()}}});
  }
  return out;
}

std::vector<Json> enrich_planes(const std::vector<Json>& planes, const geometry::TriMesh& mesh) {
  const auto [lo, hi] = vertex_box(mesh);
  std::vector<Json> out;
  for (const Json& plane : planes) {
    const geometry::Plane p{vec3_of(plane, "point"), vec3_of(plane, "normal")};
    // Picks the axis with the largest normal component; the strict comparison gives a tie to the
    // earlier axis. For a slanted plane axis and t are only an approximation, so the point and
    // normal stay in the record.
    int i = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(p.normal[k]) > std::abs(p.normal[i])) i = k;
    double span = hi[i] - lo[i];
    // A box flat along this axis would divide by zero; with a span of 1, t is the plain offset
    // before clamping.
    if (span == 0.0) span = 1.0;
    const double t = (p.point[i] - lo[i]) / span;
    // The lower bound first, so a point that is not a number reads as 0.
    const double clamped = std::min(1.0, std::max(0.0, t));
    Json copy = plane;
    copy["axis"] = std::string(1, static_cast<char>('x' + i));
    copy["t"] = round_half_even(clamped, 4);
    out.push_back(std::move(copy));
  }
  return out;
}

// Gives each face a side code, bit j being set when its centroid is on or in front of plane j,
// then renumbers the codes in use. No label is negative, so split_mesh_by_labels keeps all the
// faces.
std::vector<std::int64_t> labels_from_planes(const geometry::Points& face_centroids, const std::vector<Json>& planes) {
  if (planes.size() > geometry::kMaxCutPlanes)
    throw std::invalid_argument("too many cut planes: " + std::to_string(planes.size()) + " (at most " +
                                std::to_string(geometry::kMaxCutPlanes) + ")");
  const auto m = static_cast<std::size_t>(face_centroids.rows());
  std::vector<std::int64_t> codes(m, 0);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    const geometry::Plane p = plane_from_record(planes[j]);
    for (std::size_t f = 0; f < m; ++f) {
      const double d = (face_centroids.row(static_cast<Eigen::Index>(f)).transpose() - p.point).dot(p.normal);
      if (d >= 0.0) codes[f] |= std::int64_t{1} << j;
    }
  }
  std::set<std::int64_t> present(codes.begin(), codes.end());
  std::map<std::int64_t, std::int64_t> number;
  // Closes the gaps in ascending order: if only codes 0, 2 and 3 occur, they become 0, 1 and 2.
  for (const auto c : present) number.emplace(c, static_cast<std::int64_t>(number.size()));
  for (auto& c : codes) c = number.at(c);
  return codes;
}

std::vector<AssemblyPart> parts_from_planes(const std::string& stem, const geometry::TriMesh& mesh,
                                            const std::vector<Json>& planes) {
  if (planes.size() > geometry::kMaxCutPlanes)
    throw std::invalid_argument("too many cut planes: " + std::to_string(planes.size()) + " (at most " +
                                std::to_string(geometry::kMaxCutPlanes) + ")");
  std::vector<geometry::Plane> cut;
  // Records are read before the mesh is tested, so a malformed plane is reported even when the
  // mesh is empty.
  for (const auto& r : planes) cut.push_back(plane_from_record(r));
  if (mesh.empty()) throw std::invalid_argument("no labelled faces; nothing to segment");
  const std::vector<geometry::CutPiece> pieces = geometry::cut_by_planes(mesh, cut);
  std::vector<AssemblyPart> parts;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    AssemblyPart part;
    // Numbers follow the order in which cut_by_planes returns its pieces.
    part.mesh.name = numbered_part_name(stem, i, pieces.size());
    part.mesh.vertices = pieces[i].mesh.vertices;
    part.mesh.faces = pieces[i].mesh.faces;
    part.mesh.is_watertight = geometry::is_watertight(pieces[i].mesh);
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace kinemora::ingest
