#include "kinemora/ingest/segment.hpp"

#include <algorithm>
#include <numeric>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::ingest {

double bbox_volume(const TriMesh& mesh) {
  if (mesh.num_faces() == 0) return 0.0;
  const auto e = geometry::extents(mesh);
  return e.x() * e.y() * e.z();
}

std::vector<TriMesh> split_connected_components(const TriMesh& mesh) {
  std::vector<TriMesh> parts;
  try {
    parts = geometry::split_components(mesh);
  } catch (const std::exception&) {
    return {mesh};
  }
  if (parts.size() <= 1) return {mesh};

  std::vector<TriMesh> kept;
  for (auto& p : parts)
    if (p.num_faces() >= kMinComponentFaces) kept.push_back(std::move(p));
  if (kept.empty()) return {mesh};

  std::vector<double> volumes;
  volumes.reserve(kept.size());
  for (const auto& p : kept) volumes.push_back(bbox_volume(p));
  const double largest = *std::max_element(volumes.begin(), volumes.end());

  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!(largest > 0.0) || volumes[i] >= kMinRelativeVolume * largest) order.push_back(i);
  if (order.size() <= 1) return {mesh};

  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return volumes[a] > volumes[b]; });
  std::vector<TriMesh> out;
  out.reserve(order.size());
  for (auto i : order) out.push_back(std::move(kept[i]));
  return out;
}

std::vector<TriMesh> MonolithSegmenter::segment_learned(const TriMesh&) const { return {}; }
std::vector<TriMesh> MonolithSegmenter::segment_deterministic(const TriMesh&) const { return {}; }

const MonolithSegmenter& default_monolith_segmenter() {
  static const MonolithSegmenter segmenter;
  return segmenter;
}

}  // namespace kinemora::ingest
