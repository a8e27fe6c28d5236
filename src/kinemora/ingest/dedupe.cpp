/*
 * Filters part lists by comparing bounding extents and, for duplicates, counts and vertex means.
 * Parts are moved into the result, so the input elements are spent afterwards.
 */
#include "kinemora/ingest/dedupe.hpp"

#include <Eigen/Core>

namespace kinemora::ingest {

namespace {

// Needs at least one row; both callers deal with empty meshes first.
Eigen::RowVector3d extent_of(const Vertices& v) { return v.colwise().maxCoeff() - v.colwise().minCoeff(); }

struct Signature {
  Eigen::Index nv, nf;
  Eigen::RowVector3d centroid, extent;
};

}  // namespace

FilterResult drop_degenerate_solids(std::vector<AssemblyPart> parts) {
  std::vector<bool> keep(parts.size());
  std::vector<std::string> dropped;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& v = parts[i].mesh.vertices;
    keep[i] = v.rows() == 0 || !(extent_of(v).minCoeff() < kMinSolidThickness);
    // Names are collected before any part is moved, while the whole list can still be returned
    // intact.
    if (!keep[i]) dropped.push_back(parts[i].mesh.name);
  }
  // Never empty a flat input: a single sheet still converts.
  if (dropped.size() == parts.size()) return {std::move(parts), {}};
  FilterResult out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (keep[i]) out.kept.push_back(std::move(parts[i]));
  out.dropped = std::move(dropped);
  return out;
}

FilterResult drop_coincident_duplicates(std::vector<AssemblyPart> parts, const DuplicateTolerances& tolerances) {
  FilterResult out;
  std::vector<Signature> kept_signatures;
  for (auto& part : parts) {
    const auto& v = part.mesh.vertices;
    if (v.rows() == 0) {
      out.kept.push_back(std::move(part));
      continue;
    }
    const Signature sig{v.rows(), part.mesh.faces.rows(), v.colwise().mean(), extent_of(v)};
    bool duplicate = false;
    for (const auto& k : kept_signatures) {
      if (sig.nv == k.nv && sig.nf == k.nf && (sig.centroid - k.centroid).norm() < tolerances.centroid_tol &&
          (sig.extent - k.extent).norm() < tolerances.bbox_tol) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      out.dropped.push_back(part.mesh.name);
    } else {
      out.kept.push_back(std::move(part));
      // Only survivors leave a signature, so matches do not chain: with equal counts and extents
      // and centroids at 0, 0.0008 and 0.0016 m, the second part is dropped but the third stays,
      // being 0.0016 from the first.
      kept_signatures.push_back(sig);
    }
  }
  return out;
}

}  // namespace kinemora::ingest
