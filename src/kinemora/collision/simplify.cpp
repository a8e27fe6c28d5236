#include "kinemora/memory_gate.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/collision/simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <meshoptimizer.h>

#include "kinemora/geometry/topology.hpp"

namespace kinemora::collision {

namespace {

enum class Mode { quadric, quadric_then_sloppy };

// Decimates toward `target` faces. Positions are welded where exactly equal
// (seams of a triangle soup), simplified in single precision, and the result
// is rebuilt from the original double vertices that survive, in ascending
// original order.
std::optional<DecimatedMesh> run_decimation(const Vertices& verts, const Faces& faces, std::int64_t target,
                                            Mode mode) {
  const std::int64_t n_faces = faces.rows();
  const std::int64_t n_verts = verts.rows();
  if (n_faces == 0 || n_verts == 0 || target < 1 || target >= n_faces) return std::nullopt;
  if (n_verts > std::numeric_limits<unsigned int>::max() / 2) return std::nullopt;
  std::vector<unsigned int> indices(static_cast<std::size_t>(n_faces) * 3);
  for (std::int64_t f = 0; f < n_faces; ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t v = faces(f, k);
      if (v < 0 || v >= n_verts) return std::nullopt;
      indices[static_cast<std::size_t>(f) * 3 + k] = static_cast<unsigned int>(v);
    }
  }
  for (std::int64_t v = 0; v < n_verts; ++v)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(verts(v, k))) return std::nullopt;

  // Weld on exact double positions and simplify the welded, compact vertex
  // set (stray copies of a position would lock it as a seam). Each welded
  // vertex stands for the first input vertex at its position, so every
  // result index still names an input vertex.
  std::vector<unsigned int> remap(static_cast<std::size_t>(n_verts));
  const std::size_t unique = meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(), verts.data(),
                                                         static_cast<std::size_t>(n_verts), sizeof(double) * 3);
  std::vector<unsigned int> first_of(unique, std::numeric_limits<unsigned int>::max());
  for (std::size_t v = 0; v < remap.size(); ++v) {
    if (remap[v] == std::numeric_limits<unsigned int>::max()) continue;  // unreferenced
    first_of[remap[v]] = std::min<unsigned int>(first_of[remap[v]], static_cast<unsigned int>(v));
  }
  // The faces re-indexed onto the welded vertices, in place.
  std::vector<unsigned int>& welded = indices;
  for (unsigned int& i : welded) i = remap[i];
  // Single precision after centring and scaling to unit size, so far-off or
  // huge coordinates keep their relative detail and stay finite.
  Eigen::RowVector3d lo = verts.row(first_of[0]), hi = lo;
  for (std::size_t u = 1; u < unique; ++u) {
    lo = lo.cwiseMin(verts.row(first_of[u]));
    hi = hi.cwiseMax(verts.row(first_of[u]));
  }
  const Eigen::RowVector3d centre = 0.5 * (lo + hi);
  const double size = (hi - lo).maxCoeff();
  const double inv = size > 0 && std::isfinite(size) ? 1.0 / size : 1.0;
  std::vector<float> positions(unique * 3);
  for (std::size_t u = 0; u < unique; ++u)
    for (int k = 0; k < 3; ++k)
      positions[u * 3 + k] = static_cast<float>((verts(first_of[u], k) - centre[k]) * inv);

  const std::size_t target_indices = static_cast<std::size_t>(target) * 3;
  std::vector<unsigned int> out(welded.size());
  // Error bound 1.0 (relative to the mesh extent): the face target governs.
  std::size_t count = meshopt_simplify(out.data(), welded.data(), welded.size(), positions.data(), unique,
                                       sizeof(float) * 3, target_indices, 1.0f, 0, nullptr);
  if (mode == Mode::quadric_then_sloppy && count > target_indices) {
    std::vector<unsigned int> sloppy(welded.size());
    const std::size_t c2 = meshopt_simplifySloppy(sloppy.data(), welded.data(), welded.size(), positions.data(),
                                                  unique, sizeof(float) * 3, target_indices, 1.0f, nullptr);
    if (c2 > 0 && c2 < count) {
      out.swap(sloppy);
      count = c2;
    }
  }
  if (count == 0) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) out[i] = first_of[out[i]];

  // Compact: keep the referenced vertices in ascending original order.
  std::vector<std::int64_t> new_index(static_cast<std::size_t>(n_verts), -1);
  for (std::size_t i = 0; i < count; ++i) new_index[out[i]] = 0;
  std::int64_t kept = 0;
  for (auto& slot : new_index)
    if (slot == 0) slot = kept++;
  Vertices rv(kept, 3);
  for (std::int64_t v = 0; v < n_verts; ++v)
    if (new_index[v] >= 0) rv.row(new_index[v]) = verts.row(v);
  Faces rf(static_cast<Eigen::Index>(count / 3), 3);
  for (std::size_t i = 0; i < count; ++i) rf(static_cast<Eigen::Index>(i / 3), static_cast<Eigen::Index>(i % 3)) = new_index[out[i]];
  return DecimatedMesh{std::move(rv), std::move(rf)};
}

bool reduces(const std::optional<DecimatedMesh>& result, std::int64_t input_faces) {
  return result && result->second.rows() > 0 && result->second.rows() < input_faces;
}

bool watertight(const Vertices& verts, const Faces& faces) {
  geometry::TriMesh m{verts, faces};
  return geometry::is_watertight(m);
}

}  // namespace

std::string SimplifyReport::summary() const {
  if (simplified.empty()) return "no meshes needed simplification";
  return "simplified " + std::to_string(simplified.size()) + " mesh(es): " + std::to_string(faces_before) + " -> " +
         std::to_string(faces_after) + " faces";
}

std::optional<DecimatedMesh> decimate(const Vertices& verts, const Faces& faces, std::int64_t target) {
  try {
    const bool was_closed = watertight(verts, faces);
    auto result = run_decimation(verts, faces, target, Mode::quadric);
    if (!reduces(result, faces.rows())) return std::nullopt;
    if (was_closed && !watertight(result->first, result->second)) return std::nullopt;
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<DecimatedMesh> decimate_display(const Vertices& verts, const Faces& faces, std::int64_t target) {
  try {
    auto result = run_decimation(verts, faces, target, Mode::quadric);
    if (!reduces(result, faces.rows())) return std::nullopt;
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<DecimatedMesh> decimate_to_cap(const Vertices& verts, const Faces& faces, std::int64_t target) {
  try {
    auto result = run_decimation(verts, faces, target, Mode::quadric_then_sloppy);
    if (!result || result->second.rows() == 0 || result->second.rows() > target) return std::nullopt;
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t part_simplify_target(std::int64_t faces, std::int64_t max_faces, double ratio) {
  const double scaled = static_cast<double>(faces) * ratio;
  // A ratio that is not a usable fraction (negative, NaN) counts as 0.
  const std::int64_t truncated =
      std::isfinite(scaled) && scaled > 0 ? static_cast<std::int64_t>(std::trunc(std::min(scaled, static_cast<double>(faces)))) : 0;
  return std::min<std::int64_t>(max_faces, std::max<std::int64_t>(4, truncated));
}

SimplifyReport simplify_part_meshes(std::vector<AssemblyPart>& parts, std::int64_t max_faces, double ratio) {
  // Decimated in parallel into per-part slots; the report keeps part order.
  std::vector<std::optional<DecimatedMesh>> results(parts.size());
  parallel_for_index(parts.size(), [&](std::size_t i) {
    const PartMesh& mesh = parts[i].mesh;
    const std::int64_t n = mesh.faces.rows();
    if (n <= max_faces) return;
    results[i] = decimate(mesh.vertices, mesh.faces, part_simplify_target(n, max_faces, ratio));
  });
  SimplifyReport report;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!results[i]) continue;
    PartMesh& mesh = parts[i].mesh;
    report.faces_before += mesh.faces.rows();
    report.faces_after += results[i]->second.rows();
    report.simplified.push_back(mesh.name);
    mesh.vertices = std::move(results[i]->first);
    mesh.faces = std::move(results[i]->second);
    mesh.is_watertight.reset();
  }
  return report;
}

std::optional<DecimatedMesh> display_mesh_of(const PartMesh& mesh, std::int64_t max_faces) {
  if (mesh.faces.rows() <= max_faces) return std::nullopt;
  // The decimation's working set is several times the mesh (the simplifier's
  // quadrics, adjacency and collapse lists, the index copies); the display
  // meshes of many large parts at once are bounded together.
  constexpr std::size_t kBytesPerFace = 200;
  constexpr std::size_t kDisplayDecimationBudget = std::size_t{64} << 20;
  static MemoryGate gate(kDisplayDecimationBudget);
  const auto claim = gate.claim(kBytesPerFace * static_cast<std::size_t>(mesh.faces.rows()));
  return decimate_display(mesh.vertices, mesh.faces, max_faces);
}

SimplifyReport apply_display_meshes(std::vector<AssemblyPart>& parts, std::vector<std::optional<DecimatedMesh>>& results) {
  SimplifyReport report;
  for (std::size_t i = 0; i < parts.size() && i < results.size(); ++i) {
    if (!results[i]) continue;
    PartMesh& mesh = parts[i].mesh;
    report.faces_before += mesh.faces.rows();
    report.faces_after += results[i]->second.rows();
    report.simplified.push_back(mesh.name);
    mesh.visual_vertices = std::move(results[i]->first);
    mesh.visual_faces = std::move(results[i]->second);
  }
  return report;
}

SimplifyReport build_display_meshes(std::vector<AssemblyPart>& parts, std::int64_t max_faces) {
  std::vector<std::optional<DecimatedMesh>> results(parts.size());
  parallel_for_index(parts.size(), [&](std::size_t i) { results[i] = display_mesh_of(parts[i].mesh, max_faces); });
  return apply_display_meshes(parts, results);
}

}  // namespace kinemora::collision
