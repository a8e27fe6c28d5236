#include "kinemora/features/geometry_signature.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <tuple>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::features {

namespace {

double guarded_volume(geometry::MeshRef mesh) {
  try {
    if (geometry::is_watertight(mesh)) return std::abs(geometry::signed_volume(mesh.vertices, mesh.faces));
    const geometry::HullResult hull = geometry::convex_hull(mesh.vertices);
    if (!hull.ok()) return 0.0;
    return std::abs(geometry::signed_volume(hull.mesh));
  } catch (const std::exception&) {
    return 0.0;
  }
}

GeometrySignature measure_signature(const AssemblyPart& part) {
  const geometry::MeshRef mesh = geometry::view_of(part.mesh);  // validated, read in place
  GeometrySignature sig;
  sig.vertex_count = mesh.num_vertices();
  sig.face_count = mesh.num_faces();
  const geometry::Vec3 e = geometry::extents(mesh);
  std::array<double, 3> ext{e[0], e[1], e[2]};
  std::sort(ext.begin(), ext.end());
  for (int k = 0; k < 3; ++k) sig.extents[k] = round_half_even(ext[k], kLengthDecimals);
  double vol = guarded_volume(mesh);
  if (!std::isfinite(vol)) vol = 0.0;
  sig.volume = round_half_even(vol, kVolumeDecimals);
  return sig;
}

// The instance grouping, the rotor test and the review each ask for every
// part's signature, and a signature validates and measures the whole
// mesh: remembered by the digests of the vertex and face bytes (a few dozen
// bytes an entry, room for every part of a large assembly; no mesh held). A
// mesh that fails is not remembered, so it fails again the same way.
struct MeshDigests {
  ContentDigest vertices, faces;
  bool operator==(const MeshDigests&) const = default;
};
struct MeshDigestsHash {
  std::size_t operator()(const MeshDigests& d) const noexcept {
    return ContentDigestHash{}(d.vertices) * 31 + ContentDigestHash{}(d.faces);
  }
};
using SignatureMemo = BoundedCache<MeshDigests, GeometrySignature, MeshDigestsHash>;

SignatureMemo& signature_memo() {
  static SignatureMemo memo(std::size_t{1} << 16);
  return memo;
}

}  // namespace

GeometrySignature geometry_signature(const AssemblyPart& part) {
  const Vertices& v = part.mesh.vertices;
  const Faces& f = part.mesh.faces;
  const MeshDigests key{array_content_digest(v), array_content_digest(f)};
  return signature_memo().get_or_compute(key, [&] { return measure_signature(part); });
}

std::string signature_text(const GeometrySignature& s) {
  std::string t = "(" + std::to_string(s.vertex_count) + ", " + std::to_string(s.face_count) + ", (";
  t += shortest_repr(s.extents[0]) + ", " + shortest_repr(s.extents[1]) + ", " + shortest_repr(s.extents[2]) + "), ";
  t += shortest_repr(s.volume) + ")";
  return t;
}

std::string signature_key(const AssemblyPart& part) {
  return sha1_hex(signature_text(geometry_signature(part))).substr(0, 16);
}

std::vector<InstanceGroup> find_instance_groups(const std::vector<AssemblyPart>& parts) {
  using Key = std::tuple<std::int64_t, std::int64_t, double, double, double, double>;
  std::vector<InstanceGroup> all;
  std::map<Key, std::size_t> slot_of;  // signature fields are finite, so the order is total
  std::vector<GeometrySignature> signatures(parts.size());
  parallel_for_index(parts.size(), [&](std::size_t i) { signatures[i] = geometry_signature(parts[i]); });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const AssemblyPart& part = parts[i];
    const GeometrySignature& sig = signatures[i];
    const Key key{sig.vertex_count, sig.face_count, sig.extents[0], sig.extents[1], sig.extents[2], sig.volume};
    const auto [it, fresh] = slot_of.emplace(key, all.size());
    if (fresh) {
      all.push_back(InstanceGroup{sig, {part.mesh.name}});
    } else {
      all[it->second].names.push_back(part.mesh.name);
    }
  }
  std::vector<InstanceGroup> out;
  for (auto& g : all)
    if (g.names.size() > 1) out.push_back(std::move(g));
  return out;
}

}  // namespace kinemora::features
