#pragma once
// Collision mesh files of one part: convex pieces written as binary STL.
//
// generate_collision_meshes approximates a part by convex pieces with one of
// three strategies and writes each piece into `out_dir`:
//   "hull"        one convex hull of the whole part;
//   "components"  one convex hull per connected component (at most 16, the
//                 largest hull volumes first when there are more);
//   "coacd"       an approximate convex decomposition (convex_decomposition),
//                 at most `max_pieces` pieces.
// The result's `method` names the strategy whose pieces were written, or
// "convex_hull" when the strategy failed, produced nothing, or its input could
// not be capped at `decomposition_max_faces` faces (then a "[WARNING] " line in
// `warnings` says why). A cached result reports the method it was computed
// with, never the strategy it was asked for. A piece that encloses no volume
// (encloses_volume) is left out while the part has a piece that does; the
// files of the pieces written are numbered without gaps.
//
// Files: "<stem>_collision.stl" for one piece, "<stem>_collision_000.stl", ...
// for several, where <stem> is the part name made safe as a file name
// (kinemora::safe_file_stem, the rule visual files use too); nothing is ever
// written outside `out_dir`, which is created with its parents. Existing files of those names are replaced.
//
// Errors that propagate: creating `out_dir` or writing a file
// (std::filesystem::filesystem_error / std::runtime_error), an invalid part
// mesh (geometry::InvalidMeshError), and a part whose convex hull cannot be
// built at all (geometry::HullError).
//
// Thread-safe: the process-wide piece cache (bounded, oldest entry evicted
// first) has one lock, held only for a lookup or an insert; pieces are
// computed outside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/collision/assembly_size.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::collision {

// A part whose bounding-box diagonal is at most this fraction of the
// assembly's diagonal is tiny (size gate).
inline constexpr double kSmallPartFraction = 0.06;
// A mesh with more connected bodies than this is multi-body.
inline constexpr int kMultiBodyThreshold = 1;
// The most per-component hulls a part gets.
inline constexpr std::size_t kMaxComponentHulls = 16;
// Decomposition input above this many faces is decimated first.
inline constexpr std::int64_t kDecompositionMaxFaces = 6000;
// A piece whose mean thickness (twice its hull volume over its hull area) is
// below this fraction of its box diagonal encloses no volume: a 1 m piece
// thinner than 0.1 mm, a sliver whose thickness is rounding.
inline constexpr double kVolumelessThickness = 1e-4;
// Entries kept by the process-wide piece cache (oldest evicted first).
inline constexpr std::size_t kPieceCacheCapacity = 512;

struct CollisionResult {
  std::vector<std::filesystem::path> paths;  // written STL files, piece order
  std::string method = "none";               // "hull", "components", "coacd" or "convex_hull"
  int num_pieces = 0;                        // == paths.size()
  std::vector<std::string> warnings;         // "[WARNING] " lines of fallbacks taken
};

struct CollisionOptions {
  int max_pieces = 32;        // decomposition piece cap
  double threshold = 0.05;    // decomposition concavity, fraction of the part's size
  bool prefer_coacd = true;   // false never decomposes
  bool size_gated = false;    // choose the strategy per part (choose_strategy)
  AssemblySize assembly_diag;  // metres; size gate only, read only where it decides
  bool detailed = false;      // size gate: decompose normal single-body parts
  std::int64_t decomposition_max_faces = kDecompositionMaxFaces;  // decimation cap of the decomposition input
  std::string file_prefix;    // put before the part's file stem
  // The part's file stem in place of safe_file_stem(part name), where a build
  // holds two parts whose names give one stem and hands each its own.
  std::optional<std::string> file_stem;
  // Surface points of the other links near the part (not those it is jointed
  // to): a hull of the part's surface (of "hull", "components" or the
  // "convex_hull" fallback) that takes one in deeper than
  // kKeepClearAllowance of the part's size is cut into pieces that clear it
  // where a cut can (keep_clear.hpp). Empty: no such check.
  geometry::Points keep_clear;
};

CollisionResult generate_collision_meshes(const PartMesh& part, const std::filesystem::path& out_dir,
                                          const CollisionOptions& options = {});

// The size gate, first rule that applies: fastener name -> "hull"; positive
// assembly_diag and part_size <= 0.06 x assembly_diag -> "hull";
// non-empty merged_from -> "components"; two or more connected bodies ->
// "components"; otherwise "coacd" when detailed, else "hull".
std::string choose_strategy(const PartMesh& part, geometry::MeshRef mesh,
                            const AssemblySize& assembly_diag, bool detailed = false);

// A part's size for the size gate: the diagonal of its oriented bounding
// box, so a part turned in the file measures the same (the world-axis box
// of a slanted part is up to 1.7 times longer). The world-axis box diagonal
// where no oriented box can be fitted.
double part_size(geometry::MeshRef mesh);

// SHA-1 (40 lower-case hex digits) of the vertices rounded to 7 decimals
// (half to even) as native doubles, then the faces as native int64, both
// row-major: equal geometry at the same placement hashes alike.
std::string geom_hash(geometry::MeshRef mesh);

// The volume of a body's convex hull, 0.0 for a body whose hull cannot be
// built (a flat sheet, a speck): such a body ranks last among a part's
// bodies. Whether a sheet counts as flat depends on how its coordinates
// round, so it must not throw out the part's strategy: a part would then
// take one hull or one per body depending on how the robot was turned.
double hull_volume(const geometry::TriMesh& body);

// Whether a piece has a volume of its own: its convex hull can be built and
// is thicker than kVolumelessThickness of its size. False for a speck, a
// sheet and a sliver, which are not written while the part has another piece.
bool encloses_volume(const geometry::TriMesh& piece);

// File name of piece `index` of `count` pieces for a part stem.
std::string collision_file_name(const std::string& stem, std::size_t index, std::size_t count);

// Empties the piece cache (tests, long-lived processes).
void clear_piece_cache();

}  // namespace kinemora::collision
