#include "kinemora/collision/decompose.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/collision/convex_decomposition.hpp"
#include "kinemora/collision/keep_clear.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::collision {

namespace {

using geometry::TriMesh;
using PieceList = std::vector<TriMesh>;

// What the cache keeps for one key: the pieces that were written and the
// method that produced them, so a hit after a fallback still says so.
struct CachedPieces {
  std::string method;
  PieceList pieces;
  std::vector<std::string> warnings;
};

// Process-wide piece cache, bounded: the oldest insert is evicted first.
using PieceCache = BoundedCache<std::string, std::shared_ptr<const CachedPieces>>;

PieceCache& piece_cache() {
  static PieceCache cache(kPieceCacheCapacity);
  return cache;
}

// Shortest text that reads back to the same value (32 -> "32", 0.05 -> "0.05").
std::string number_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

PieceList hull_pieces(geometry::MeshRef mesh) { return {geometry::convex_hull_or_throw(mesh)}; }

// The bodies "components" hulls one by one: every connected body of four
// vertices or more, the kMaxComponentHulls of largest hull volume where there
// are more. Empty where the mesh cannot be split.
std::vector<TriMesh> component_bodies(geometry::MeshRef mesh) {
  std::vector<TriMesh> bodies;
  try {
    bodies = geometry::split_components(mesh);
  } catch (const std::exception&) {
    bodies.clear();
  }
  std::erase_if(bodies, [](const TriMesh& b) { return b.num_vertices() < 4; });
  if (bodies.size() > kMaxComponentHulls) {
    std::vector<double> volume(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) volume[i] = hull_volume(bodies[i]);
    std::vector<std::size_t> order(bodies.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
    std::vector<TriMesh> kept;
    for (std::size_t i = 0; i < kMaxComponentHulls; ++i) kept.push_back(std::move(bodies[order[i]]));
    bodies = std::move(kept);
  }
  return bodies;
}

PieceList component_hull_pieces(geometry::MeshRef mesh) {
  const std::vector<TriMesh> bodies = component_bodies(mesh);
  if (bodies.empty()) return hull_pieces(mesh);
  PieceList pieces;
  for (const auto& body : bodies) {
    auto hull = geometry::convex_hull(body);
    if (hull.ok()) pieces.push_back(std::move(hull.mesh));
  }
  if (pieces.empty()) return hull_pieces(mesh);
  return pieces;
}

// The decomposition with its input capped at kDecompositionMaxFaces. When
// the cap cannot be met the uncapped mesh is not decomposed (its run time
// is unbounded): nothing is returned and `warning` says why.
PieceList decomposition_pieces(geometry::MeshRef mesh, const std::string& name, const CollisionOptions& options,
                               std::string& warning) {
  const std::int64_t cap = options.decomposition_max_faces;
  TriMesh work = mesh.copy();
  if (mesh.num_faces() > cap) {
    auto capped = decimate_to_cap(mesh.vertices, mesh.faces, cap);
    if (!capped) {
      warning = "[WARNING] collision for '" + name + "': could not reduce " + std::to_string(mesh.num_faces()) +
                " faces to " + std::to_string(cap) +
                " for convex decomposition; using a single convex hull";
      return {};
    }
    work = TriMesh{std::move(capped->first), std::move(capped->second)};
  }
  if (work.num_vertices() < 4 || work.num_faces() < 4) return {};
  return convex_decomposition(work, {options.threshold, options.max_pieces});
}

// A split can leave a piece without volume: a speck, or a sliver a few
// triangles wide whose thickness is rounding. A physics engine gives such a
// mesh no size and no frame of its own and reports contacts from it far from
// its vertices, so it is not written while the part has a piece with volume;
// a part made only of such pieces (a thin plate's single hull) keeps them all,
// so no link loses its collision.
void drop_volumeless_pieces(PieceList& pieces) {
  std::vector<bool> solid(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) solid[i] = encloses_volume(pieces[i]);
  if (std::none_of(solid.begin(), solid.end(), [](bool s) { return s; })) return;
  PieceList kept;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (solid[i]) kept.push_back(std::move(pieces[i]));
  pieces = std::move(kept);
}

// The pieces of a part whose hulls take in another link's points, each
// such hull cut into pieces that clear them where a cut can (clear_of);
// none where no hull does. Only hulls of the part's surface are cut: a
// decomposition's pieces are hulls of its voxel cells, which overhang the
// surface by a cell anyway.
std::optional<PieceList> cleared_pieces(geometry::MeshRef mesh, const std::string& method, const PieceList& pieces,
                                        const geometry::Points& keep_clear) {
  if (keep_clear.rows() == 0 || method == "coacd") return std::nullopt;
  // The allowance is never below zero: where no point lies inside any
  // piece, none lies deeper than it, and the part's size (its oriented box,
  // the costliest measure here) is not needed.
  std::vector<double> deepest;
  deepest.reserve(pieces.size());
  for (const TriMesh& p : pieces) deepest.push_back(deepest_inside(p, keep_clear));
  if (std::none_of(deepest.begin(), deepest.end(), [](double d) { return d > 0.0; })) return std::nullopt;
  const double allowance = kKeepClearAllowance * part_size(mesh);
  if (std::none_of(deepest.begin(), deepest.end(), [&](double d) { return d > allowance; })) return std::nullopt;
  std::vector<TriMesh> bodies;
  if (method == "components") bodies = component_bodies(mesh);
  if (bodies.empty()) bodies.push_back(mesh.copy());
  PieceList out;
  for (const auto& body : bodies) {
    geometry::HullResult hull = geometry::convex_hull(body);
    if (!hull.ok()) continue;
    for (auto& piece : clear_of(body, hull.mesh, keep_clear, allowance, kMaxClearingCuts))
      out.push_back(std::move(piece));
  }
  if (out.empty()) return std::nullopt;
  drop_volumeless_pieces(out);
  return out;
}

int body_count(geometry::MeshRef mesh) {
  try {
    return static_cast<int>(geometry::component_faces(mesh).size());
  } catch (const std::exception&) {
    return 1;
  }
}

}  // namespace

double part_size(geometry::MeshRef mesh) {
  try {
    return geometry::oriented_bounding_box(mesh).extents.norm();
  } catch (const std::exception&) {
    return geometry::extents(mesh).norm();
  }
}

double hull_volume(const TriMesh& body) {
  const geometry::HullResult hull = geometry::convex_hull(body);
  return hull.ok() ? std::abs(geometry::signed_volume(hull.mesh)) : 0.0;
}

bool encloses_volume(const TriMesh& piece) {
  const geometry::HullResult hull = geometry::convex_hull(piece);
  if (!hull.ok()) return false;
  const double volume = std::abs(geometry::signed_volume(hull.mesh));
  const double area = geometry::surface_area(hull.mesh);
  const double diag = geometry::extents(hull.mesh).norm();
  return area > 0.0 && 2.0 * volume / area > kVolumelessThickness * diag;
}

std::string collision_file_name(const std::string& stem, std::size_t index, std::size_t count) {
  if (count <= 1) return stem + "_collision.stl";
  std::string digits = std::to_string(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return stem + "_collision_" + digits + ".stl";
}

std::string geom_hash(geometry::MeshRef mesh) {
  std::string bytes;
  const auto nv = static_cast<std::size_t>(mesh.vertices.rows());
  const auto nf = static_cast<std::size_t>(mesh.faces.rows());
  bytes.resize(nv * 3 * sizeof(double) + nf * 3 * sizeof(std::int64_t));
  char* out = bytes.data();
  for (std::size_t v = 0; v < nv; ++v) {
    for (int k = 0; k < 3; ++k) {
      // Round to 7 decimals, ties to even (nearbyint in the default mode).
      double r = std::nearbyint(mesh.vertices(static_cast<Eigen::Index>(v), k) * 1e7) / 1e7;
      if (r == 0.0) r = 0.0;  // -0.0 and 0.0 hash alike
      std::memcpy(out, &r, sizeof r);
      out += sizeof r;
    }
  }
  for (std::size_t f = 0; f < nf; ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t i = mesh.faces(static_cast<Eigen::Index>(f), k);
      std::memcpy(out, &i, sizeof i);
      out += sizeof i;
    }
  }
  return sha1_hex(bytes);
}

std::string choose_strategy(const PartMesh& part, geometry::MeshRef mesh, const AssemblySize& assembly_diag,
                            bool detailed) {
  if (names::is_fastener_name(part.name)) return "hull";
  // The rules in the order of the gate, but the part's size (its oriented
  // box, by far the costliest of the measures) is measured only where the
  // part's shape asks for more than a hull: a small part is hulled whole,
  // and a hull needs no size to choose it. So is the assembly's.
  const auto small = [&] {
    const std::optional<double> assembly = assembly_diag.get();
    return assembly && *assembly > 0.0 && part_size(mesh) <= kSmallPartFraction * *assembly;
  };
  if (!part.merged_from.empty()) return small() ? "hull" : "components";
  if (!detailed) return body_count(mesh) > kMultiBodyThreshold && !small() ? "components" : "hull";
  if (small()) return "hull";
  return body_count(mesh) > kMultiBodyThreshold ? "components" : "coacd";
}

void clear_piece_cache() { piece_cache().clear(); }

CollisionResult generate_collision_meshes(const PartMesh& part, const std::filesystem::path& out_dir,
                                          const CollisionOptions& options) {
  kinemora::make_directories(out_dir);
  const geometry::MeshRef mesh = geometry::view_of(part);  // validated, read in place
  std::string strategy;
  if (options.size_gated) {
    strategy = choose_strategy(part, mesh, options.assembly_diag, options.detailed);
  } else {
    strategy = options.prefer_coacd ? "coacd" : "hull";
  }
  if (strategy == "coacd" && !options.prefer_coacd) strategy = "hull";

  const std::string key = geom_hash(mesh) + ":" + strategy + ":" + std::to_string(options.max_pieces) + ":" +
                          number_text(options.threshold) + ":" + std::to_string(options.decomposition_max_faces);
  std::shared_ptr<const CachedPieces> entry = piece_cache().find(key).value_or(nullptr);
  if (!entry) {
    auto computed = std::make_shared<CachedPieces>();
    computed->method = strategy;
    std::string warning;
    try {
      if (strategy == "hull") {
        computed->pieces = hull_pieces(mesh);
      } else if (strategy == "components") {
        computed->pieces = component_hull_pieces(mesh);
      } else {
        computed->pieces = decomposition_pieces(mesh, part.name, options, warning);
      }
    } catch (const std::exception&) {
      computed->pieces.clear();
    }
    if (computed->pieces.empty()) {
      computed->pieces = hull_pieces(mesh);  // a part without any hull throws here
      computed->method = "convex_hull";
    }
    drop_volumeless_pieces(computed->pieces);
    if (!warning.empty()) computed->warnings.push_back(warning);
    entry = computed;
    piece_cache().insert(key, entry);
  }

  const std::optional<PieceList> cleared = cleared_pieces(mesh, entry->method, entry->pieces, options.keep_clear);
  const PieceList& pieces = cleared ? *cleared : entry->pieces;
  CollisionResult result;
  result.method = entry->method;
  result.warnings = entry->warnings;
  const std::string stem = options.file_prefix + options.file_stem.value_or(kinemora::safe_file_stem(part.name));
  const std::size_t count = pieces.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = out_dir / collision_file_name(stem, i, count);
    geometry::write_stl_binary(path, pieces[i]);
    result.paths.push_back(path);
  }
  result.num_pieces = static_cast<int>(result.paths.size());
  return result;
}

}  // namespace kinemora::collision
