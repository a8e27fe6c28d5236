#pragma once
// Quadric decimation of part meshes to a face budget (meshoptimizer).
//
// Decimation is fail-soft and never enlarges a mesh: a failed, empty or
// non-reducing result is discarded and the caller keeps its mesh. Targets are
// face counts. Seams are welded (exactly equal positions) before decimating,
// so a triangle soup can collapse across them; results reference only input
// vertex positions, compacted, as doubles.
//
// simplify_part_meshes replaces `vertices`/`faces` of every part over
// `max_faces` with a decimation toward min(max_faces, max(4, trunc(n*ratio)))
// faces, refusing a result that turns a watertight input open, and clears
// `is_watertight` of each replaced part. build_display_meshes sets only
// `visual_vertices`/`visual_faces` of every part over `max_faces`, decimated
// toward `max_faces` without the watertight guard. Both report the parts
// reduced in list order; a part whose decimation fails is left as it was.
// Runs on the caller's thread and keeps no state.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::collision {

inline constexpr std::int64_t DEFAULT_MAX_FACES = 8000;
inline constexpr std::int64_t DEFAULT_VISUAL_MAX_FACES = 3000;

struct SimplifyReport {
  std::vector<std::string> simplified;  // part names reduced, input order
  std::int64_t faces_before = 0;
  std::int64_t faces_after = 0;

  // "no meshes needed simplification" or
  // "simplified <count> mesh(es): <before> -> <after> faces".
  std::string summary() const;
};

using DecimatedMesh = std::pair<Vertices, Faces>;

SimplifyReport simplify_part_meshes(std::vector<AssemblyPart>& parts, std::int64_t max_faces = DEFAULT_MAX_FACES,
                                    double ratio = 0.5);
SimplifyReport build_display_meshes(std::vector<AssemblyPart>& parts,
                                    std::int64_t max_faces = DEFAULT_VISUAL_MAX_FACES);

// build_display_meshes one part at a time, for callers that run the parts
// among other work: display_mesh_of is the part's display decimation when it
// is over `max_faces` (nothing otherwise, or when the decimation fails; any
// thread), apply_display_meshes sets the results (by part index) and
// reports as build_display_meshes does.
std::optional<DecimatedMesh> display_mesh_of(const PartMesh& mesh, std::int64_t max_faces = DEFAULT_VISUAL_MAX_FACES);
SimplifyReport apply_display_meshes(std::vector<AssemblyPart>& parts, std::vector<std::optional<DecimatedMesh>>& results);

// Face target of part-mesh simplification for a part of `faces` faces:
// min(max_faces, max(4, trunc(faces * ratio))), the budget winning last.
std::int64_t part_simplify_target(std::int64_t faces, std::int64_t max_faces, double ratio);

// Decimation toward `target` faces; nothing when it fails, gives no faces,
// does not reduce, or (this form only) turns a watertight input open.
std::optional<DecimatedMesh> decimate(const Vertices& verts, const Faces& faces, std::int64_t target);
// The same without the watertight guard, for display meshes.
std::optional<DecimatedMesh> decimate_display(const Vertices& verts, const Faces& faces, std::int64_t target);

// Decimation that reaches at most `target` faces if it can (quadric first,
// then vertex clustering), or nothing. Used to cap decomposition input.
std::optional<DecimatedMesh> decimate_to_cap(const Vertices& verts, const Faces& faces, std::int64_t target);

}  // namespace kinemora::collision
