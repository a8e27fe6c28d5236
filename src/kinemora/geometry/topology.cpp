#include "kinemora/geometry/topology.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <utility>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

// Every face side once, grouped by undirected edge: the entries of one edge
// are contiguous in `entries` and ordered by face index. An entry is a packed
// 64-bit edge key (lower vertex in the high half) and its side, 16 bytes, so
// the table is a third of what separate 64-bit fields took. Face arrays with
// 2^32 or more sides or vertex indices do not fit the packing (a mesh of that
// size would need tens of gigabytes for its faces alone) and are refused.
struct EdgeTable {
  struct Entry {
    std::uint64_t key;    // lo << 32 | hi, lo <= hi: the edge's vertex indices
    std::uint32_t side;   // face*3+k: which side of which face
    std::uint32_t forward;  // 1 when the face walks the edge from lo to hi
    std::int64_t lo() const { return static_cast<std::int64_t>(key >> 32); }
    std::int64_t hi() const { return static_cast<std::int64_t>(key & 0xFFFFFFFFULL); }
    std::int64_t face() const { return static_cast<std::int64_t>(side / 3); }
    std::int64_t from() const { return forward ? lo() : hi(); }
    std::int64_t to() const { return forward ? hi() : lo(); }
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> group_begin, group_end;  // per entry: its edge's range
  std::vector<std::uint32_t> position;                // face*3+k -> entry index

  // A bucket sort by the lower vertex, each bucket then ordered by the key:
  // linear in the faces apart from the (small) buckets, and the same
  // (lo, hi, side) order a full sort gives, because sides enter their bucket
  // in ascending order and the bucket sort is stable.
  explicit EdgeTable(const Faces& faces) {
    const auto f_count = static_cast<std::size_t>(faces.rows());
    const std::size_t n = 3 * f_count;
    std::int64_t top = -1;
    for (std::size_t i = 0; i < n; ++i) top = std::max(top, faces.data()[i]);
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    if (static_cast<std::uint64_t>(n) >= kLimit || static_cast<std::uint64_t>(top + 1) >= kLimit)
      throw std::length_error("mesh too large for its edge table: 2^32 or more face sides or vertices");
    const auto bucket_count = static_cast<std::size_t>(top + 2);
    const std::int64_t* data = faces.data();  // row-major: side f*3+k starts at data[f*3+k]
    const auto corner = [&](std::size_t side) {
      const std::size_t f = side / 3, k = side % 3;
      return std::make_pair(data[3 * f + k], data[3 * f + (k + 1) % 3]);
    };
    std::vector<std::uint32_t> start(bucket_count + 1, 0);
    for (std::size_t side = 0; side < n; ++side) {
      const auto [a, b] = corner(side);
      ++start[static_cast<std::size_t>(std::min(a, b)) + 1];
    }
    for (std::size_t v = 1; v <= bucket_count; ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    entries.resize(n);
    for (std::size_t side = 0; side < n; ++side) {
      const auto [a, b] = corner(side);
      const auto lo = static_cast<std::uint64_t>(std::min(a, b));
      const auto hi = static_cast<std::uint64_t>(std::max(a, b));
      const std::size_t slot = fill[static_cast<std::size_t>(lo)]++;
      entries[slot] = {lo << 32 | hi, static_cast<std::uint32_t>(side), a <= b ? 1U : 0U};
    }
    const auto by_key = [](const Entry& p, const Entry& q) { return p.key < q.key; };
    for (std::size_t v = 0; v + 1 <= bucket_count; ++v) {
      const auto first = entries.begin() + static_cast<std::ptrdiff_t>(start[v]);
      const auto last = entries.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
      if (last - first > 16) {
        std::stable_sort(first, last, by_key);
      } else {
        // A vertex has a handful of edges: insertion sort, stable, no buffer.
        for (auto it = first + 1; it < last; ++it) {
          const Entry moving = *it;
          auto hole = it;
          for (; hole != first && by_key(moving, *(hole - 1)); --hole) *hole = *(hole - 1);
          *hole = moving;
        }
      }
    }
    position.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) position[entries[i].side] = static_cast<std::uint32_t>(i);
    group_begin.assign(n, 0);
    group_end.assign(n, 0);
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i;
      while (j < n && entries[j].key == entries[i].key) ++j;
      for (std::size_t k = i; k < j; ++k) {
        group_begin[k] = static_cast<std::uint32_t>(i);
        group_end[k] = static_cast<std::uint32_t>(j);
      }
      i = j;
    }
  }

  std::size_t uses(std::size_t entry) const { return group_end[entry] - group_begin[entry]; }
};

DisjointSet face_sets(const EdgeTable& table, std::size_t face_count) {
  DisjointSet sets(face_count);
  for (std::size_t i = 0; i < table.entries.size(); i = table.group_end[i]) {
    if (table.uses(i) != 2) continue;  // boundary and non-manifold edges join nothing
    sets.unite(static_cast<std::size_t>(table.entries[i].face()),
               static_cast<std::size_t>(table.entries[i + 1].face()));
  }
  return sets;
}

std::vector<std::vector<std::int64_t>> components_of(const EdgeTable& table, std::size_t face_count) {
  DisjointSet sets = face_sets(table, face_count);
  std::vector<std::vector<std::int64_t>> components;
  for (const auto& group : sets.groups()) components.emplace_back(group.begin(), group.end());
  return components;
}

Faces select_faces(const Faces& faces, const std::vector<std::int64_t>& which) {
  Faces out(static_cast<Eigen::Index>(which.size()), 3);
  for (std::size_t i = 0; i < which.size(); ++i) out.row(static_cast<Eigen::Index>(i)) = faces.row(which[i]);
  return out;
}

bool watertight_of(const EdgeTable& table) {
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    if (table.uses(i) != 2) return false;
  }
  return true;
}

bool winding_consistent_of(const EdgeTable& table) {
  for (std::size_t i = 0; i < table.entries.size(); i = table.group_end[i]) {
    // No directed edge may be walked twice, whatever the edge's use count.
    for (std::size_t p = i; p < table.group_end[i]; ++p) {
      for (std::size_t q = p + 1; q < table.group_end[i]; ++q) {
        if (table.entries[p].key == table.entries[q].key && table.entries[p].forward == table.entries[q].forward) {
          return false;
        }
      }
    }
  }
  return true;
}

// What the edge table says about one face array, kept without the table: the
// two closedness answers and the components, as one label per face (in the
// order component_faces lists them), or no labels when there is at most one
// component. Everything here depends on the face indices alone.
struct FaceTopology {
  bool watertight = false;  // for a non-empty face array
  bool winding_consistent = true;
  std::size_t component_count = 0;
  std::vector<std::uint32_t> labels;

  explicit FaceTopology(const Faces& faces) {
    const EdgeTable table(faces);
    watertight = watertight_of(table);
    winding_consistent = winding_consistent_of(table);
    const auto face_count = static_cast<std::size_t>(faces.rows());
    // Components numbered by their lowest face: the order of
    // DisjointSet::groups, without building the groups.
    DisjointSet sets = face_sets(table, face_count);
    constexpr auto kUnset = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> label_of_root(face_count, kUnset);
    labels.resize(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
      auto& label = label_of_root[sets.find(f)];
      if (label == kUnset) label = static_cast<std::uint32_t>(component_count++);
      labels[f] = label;
    }
    if (component_count <= 1) {
      labels.clear();
      labels.shrink_to_fit();
    }
  }

  std::vector<std::vector<std::int64_t>> components(std::size_t face_count) const {
    std::vector<std::vector<std::int64_t>> out(component_count);
    if (component_count == 1) {
      out[0].resize(face_count);
      std::iota(out[0].begin(), out[0].end(), std::int64_t{0});
    } else if (component_count > 1) {
      for (std::size_t f = 0; f < face_count; ++f) out[labels[f]].push_back(static_cast<std::int64_t>(f));
    }
    return out;
  }
};

// Meshes are asked about their topology many times per conversion (load,
// repair, mass properties, collision strategy, signatures), mostly with the
// face array unchanged: the answers are remembered by the content digest of
// the face bytes. Bounded in entries and in label bytes; meshes are never
// held.
using TopologyMemo = BoundedCache<ContentDigest, std::shared_ptr<const FaceTopology>, ContentDigestHash>;
constexpr std::size_t kTopologyMemoEntries = 8192;
constexpr std::size_t kTopologyMemoBytes = std::size_t{64} << 20;

TopologyMemo& topology_memo() {
  static TopologyMemo memo(kTopologyMemoEntries, kTopologyMemoBytes);
  return memo;
}

std::shared_ptr<const FaceTopology> topology_of(const Faces& faces) {
  const ContentDigest key = array_content_digest(faces);
  return topology_memo().get_or_compute(
      key, [&] { return std::make_shared<const FaceTopology>(faces); },
      [](const std::shared_ptr<const FaceTopology>& t) {
        return sizeof(FaceTopology) + t->labels.size() * sizeof(std::uint32_t);
      });
}

}  // namespace

bool is_watertight(MeshRef mesh) {
  if (mesh.empty()) return false;
  return topology_of(mesh.faces)->watertight;
}

bool is_winding_consistent(MeshRef mesh) { return topology_of(mesh.faces)->winding_consistent; }

std::vector<std::vector<std::int64_t>> component_faces(MeshRef mesh) {
  return topology_of(mesh.faces)->components(static_cast<std::size_t>(mesh.num_faces()));
}

void clear_topology_cache() { topology_memo().clear(); }

std::vector<TriMesh> split_components(MeshRef mesh) {
  std::vector<TriMesh> parts;
  for (const auto& faces : component_faces(mesh)) {
    std::vector<std::int64_t> used;
    for (std::int64_t f : faces) {
      for (int k = 0; k < 3; ++k) used.push_back(mesh.faces(f, k));
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    Vertices vertices(static_cast<Eigen::Index>(used.size()), 3);
    for (std::size_t i = 0; i < used.size(); ++i) vertices.row(static_cast<Eigen::Index>(i)) = mesh.vertices.row(used[i]);
    Faces part_faces = select_faces(mesh.faces, faces);
    for (Eigen::Index f = 0; f < part_faces.rows(); ++f) {
      for (int k = 0; k < 3; ++k) {
        part_faces(f, k) = std::lower_bound(used.begin(), used.end(), part_faces(f, k)) - used.begin();
      }
    }
    parts.push_back(TriMesh{std::move(vertices), std::move(part_faces)});
  }
  return parts;
}

namespace {

// Outward: positive enclosed volume about the component's own centre, so the
// test does not depend on where the origin lies. A component that encloses
// next to nothing (a flat sheet drawn with both sides, a surface folded onto
// itself) has no outside: the sign of its volume is rounding noise, which
// would flip it or not with the frame the file is drawn in, so it keeps the
// winding it was given.
void orient_outward(const Vertices& vertices, Faces& faces, const std::vector<std::int64_t>& component) {
  const Faces own = select_faces(faces, component);
  const Vec3 centre = area_centroid(vertices, own);
  const double volume = signed_volume(vertices, own, centre);
  const double area = surface_area(MeshRef(vertices, own));
  if (!(std::abs(volume) > kEnclosesNothing * area * std::sqrt(area))) return;
  if (volume < 0.0) {
    for (std::int64_t f : component) std::swap(faces(f, 1), faces(f, 2));
  }
}

}  // namespace

namespace {

// `faces` re-wound consistently and outward, component by component. The
// topology and edge table are taken before any face is flipped.
Faces wound_outward(const Vertices& vertices, Faces faces) {
  const auto face_count = static_cast<std::size_t>(faces.rows());
  {
    // A consistently wound mesh has nothing to spread: every neighbour across
    // a two-face edge already walks it the other way, so only the outward
    // test runs, on the remembered components.
    const auto topology = topology_of(faces);
    if (topology->winding_consistent) {
      for (const auto& component : topology->components(face_count)) orient_outward(vertices, faces, component);
      return faces;
    }
  }
  const EdgeTable table(faces);
  std::vector<bool> flipped(face_count, false), reached(face_count, false);
  const auto flip = [&](std::size_t f) { std::swap(faces(static_cast<Eigen::Index>(f), 1), faces(static_cast<Eigen::Index>(f), 2)); };

  for (const auto& component : components_of(table, face_count)) {
    // Spread the winding of the component's lowest face across its edges
    // (each used by exactly two faces): the neighbour must walk the shared
    // edge the other way round.
    const auto seed = static_cast<std::size_t>(component.front());
    reached[seed] = true;
    std::deque<std::size_t> queue{seed};
    while (!queue.empty()) {
      const std::size_t f = queue.front();
      queue.pop_front();
      for (int k = 0; k < 3; ++k) {
        const std::size_t e = table.position[3 * f + static_cast<std::size_t>(k)];
        if (table.uses(e) != 2) continue;
        const std::size_t other = table.group_begin[e] == e ? e + 1 : table.group_begin[e];
        const auto g = static_cast<std::size_t>(table.entries[other].face());
        if (g == f || reached[g]) continue;
        const bool f_forward = (table.entries[e].from() == table.entries[e].lo()) != flipped[f];
        const bool g_forward = table.entries[other].from() == table.entries[other].lo();
        flipped[g] = (f_forward == g_forward);
        reached[g] = true;
        queue.push_back(g);
      }
    }
    for (std::int64_t f : component) {
      if (flipped[static_cast<std::size_t>(f)]) flip(static_cast<std::size_t>(f));
    }
    orient_outward(vertices, faces, component);
  }
  return faces;
}

}  // namespace

TriMesh fix_normals(const TriMesh& mesh) { return TriMesh{mesh.vertices, wound_outward(mesh.vertices, mesh.faces)}; }

TriMesh fix_normals(TriMesh&& mesh) {
  Faces faces = wound_outward(mesh.vertices, std::move(mesh.faces));
  return TriMesh{std::move(mesh.vertices), std::move(faces)};
}

TriMesh fill_small_holes(MeshRef mesh) {
  const EdgeTable table(mesh.faces);
  // A boundary edge a->b (walked by its only face) is walked b->a by the
  // patch; hole_next[b] = a follows the hole in the patch's direction.
  std::vector<std::int64_t> hole_next(static_cast<std::size_t>(mesh.num_vertices()), -1);
  std::vector<bool> crossing(static_cast<std::size_t>(mesh.num_vertices()), false);
  std::vector<std::pair<std::int64_t, std::int64_t>> boundary;  // (b, a) in face order
  for (std::size_t f = 0; f < static_cast<std::size_t>(mesh.num_faces()); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::size_t e = table.position[3 * f + static_cast<std::size_t>(k)];
      if (table.uses(e) != 1) continue;
      const auto& entry = table.entries[e];
      const std::int64_t from = entry.from(), to = entry.to();
      if (from == to) continue;
      auto& next = hole_next[static_cast<std::size_t>(to)];
      if (next >= 0) crossing[static_cast<std::size_t>(to)] = true;
      next = from;
      boundary.emplace_back(to, from);
    }
  }

  std::set<std::array<std::int64_t, 3>> existing;
  const auto key_of = [](std::int64_t a, std::int64_t b, std::int64_t c) {
    std::array<std::int64_t, 3> key{a, b, c};
    std::sort(key.begin(), key.end());
    return key;
  };
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) existing.insert(key_of(mesh.faces(f, 0), mesh.faces(f, 1), mesh.faces(f, 2)));

  std::vector<std::array<std::int64_t, 3>> added;
  std::vector<bool> used(static_cast<std::size_t>(mesh.num_vertices()), false);
  const auto fresh = [&](const std::array<std::int64_t, 3>& t) { return !existing.count(key_of(t[0], t[1], t[2])); };
  for (const auto& [start, second] : boundary) {
    if (used[static_cast<std::size_t>(start)]) continue;
    std::vector<std::int64_t> loop{start};
    std::int64_t v = second;
    bool usable = true;
    while (v != start) {
      if (v < 0 || loop.size() >= 4 || crossing[static_cast<std::size_t>(v)] || used[static_cast<std::size_t>(v)]) {
        usable = false;
        break;
      }
      loop.push_back(v);
      v = hole_next[static_cast<std::size_t>(v)];
    }
    usable = usable && loop.size() >= 3 && !crossing[static_cast<std::size_t>(start)];
    if (!usable) continue;
    std::vector<std::array<std::int64_t, 3>> patch;
    if (loop.size() == 3) {
      patch = {{loop[0], loop[1], loop[2]}};
    } else {
      const auto length = [&](std::int64_t a, std::int64_t b) { return (mesh.vertices.row(a) - mesh.vertices.row(b)).norm(); };
      std::vector<std::array<std::int64_t, 3>> along02{{loop[0], loop[1], loop[2]}, {loop[0], loop[2], loop[3]}};
      std::vector<std::array<std::int64_t, 3>> along13{{loop[1], loop[2], loop[3]}, {loop[1], loop[3], loop[0]}};
      if (length(loop[1], loop[3]) < length(loop[0], loop[2])) std::swap(along02, along13);
      if (fresh(along02[0]) && fresh(along02[1])) {
        patch = along02;
      } else if (fresh(along13[0]) && fresh(along13[1])) {
        patch = along13;
      }
    }
    if (patch.empty() || !std::all_of(patch.begin(), patch.end(), fresh)) continue;
    for (const auto& t : patch) {
      existing.insert(key_of(t[0], t[1], t[2]));
      added.push_back(t);
    }
    for (std::int64_t u : loop) used[static_cast<std::size_t>(u)] = true;
  }

  Faces faces(mesh.num_faces() + static_cast<Eigen::Index>(added.size()), 3);
  faces.topRows(mesh.num_faces()) = mesh.faces;
  for (std::size_t i = 0; i < added.size(); ++i) {
    for (int k = 0; k < 3; ++k) faces(mesh.num_faces() + static_cast<Eigen::Index>(i), k) = added[i][static_cast<std::size_t>(k)];
  }
  return TriMesh{mesh.vertices, std::move(faces)};
}

}  // namespace kinemora::geometry
