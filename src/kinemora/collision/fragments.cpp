#include "kinemora/collision/fragments.hpp"

#include "kinemora/collision/convex_decomposition.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::collision {

double segmentation_depth_fraction(const geometry::TriMesh& mesh) {
  const geometry::Vec3 ext = geometry::extents(mesh);
  const double diag = ext.norm();
  if (!(diag > 0) || !std::isfinite(diag)) return SEG_COACD.threshold;
  return SEG_COACD.threshold * 0.5 * ext.maxCoeff() / diag;
}

std::vector<geometry::TriMesh> segmentation_fragments(const geometry::TriMesh& mesh, std::int64_t max_faces) {
  geometry::TriMesh work = mesh;
  if (mesh.num_faces() > max_faces) {
    // The decomposition's run time grows steeply with faces, so a mesh that
    // cannot be brought under the cap is not decomposed at all.
    auto reduced = decimate_to_cap(mesh.vertices, mesh.faces, max_faces);
    if (!reduced) return {};
    work = geometry::TriMesh{std::move(reduced->first), std::move(reduced->second)};
  }
  if (work.num_vertices() < 4 || work.num_faces() < 4) return {};
  std::vector<geometry::TriMesh> pieces =
      convex_decomposition(work, {segmentation_depth_fraction(work), SEG_COACD.max_convex_hull});
  std::erase_if(pieces, [](const geometry::TriMesh& p) { return p.num_vertices() == 0 || p.num_faces() == 0; });
  return pieces;
}

}  // namespace kinemora::collision
