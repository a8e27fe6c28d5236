#pragma once
// Cutting one fused shell into parts by painted face labels or by planes.
//
// Labels: one 64-bit label per face; a negative label leaves the face out.
// split_mesh_by_labels gives one group per label >= 0, ascending: the
// group's faces in face order, renumbered onto a copy of the vertices they
// use (ascending input order; a vertex on a border is copied into both
// groups), winding kept. A label count other than the face count throws
// std::invalid_argument "labels length <L> != face count <M>".
//
// parts_from_labels names the parts by position: names[i] when given and not
// empty, else "<stem>_part_<i>" with i zero-padded to the digits of
// (count - 1). No labelled face throws std::invalid_argument "no labelled
// faces; nothing to segment". is_watertight is the verdict on the group as
// it stands (nothing is welded).
//
// Planes: a cut-plane record is {"point": [x, y, z], "normal": [x, y, z]}
// (further keys ignored; the normal is normalised, a zero normal splits
// nothing). labels_from_planes labels faces by the side their centroid lies
// on: bit j of a face's region code is set when the centroid is on plane j's
// non-negative side, and the codes present are numbered ascending from 0.
// parts_from_planes cuts the mesh itself along the planes
// (geometry::cut_by_planes): faces the planes cross are split and every cut
// is capped, so a closed shell gives closed parts whose volumes add up to
// the shell's. Parts come in region-code order, named "<stem>_part_<i>". More
// than geometry::kMaxCutPlanes planes, or a malformed record (missing key,
// not three numbers), throws std::invalid_argument.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/plane_cut.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

struct LabelGroup {
  std::int64_t label = 0;
  Vertices vertices;
  Faces faces;
};

std::vector<LabelGroup> split_mesh_by_labels(const Vertices& vertices, const Faces& faces,
                                             const std::vector<std::int64_t>& labels);

std::vector<AssemblyPart> parts_from_labels(const std::string& stem, const Vertices& vertices, const Faces& faces,
                                            const std::vector<std::int64_t>& labels,
                                            const std::vector<std::string>& names = {});

geometry::Plane plane_from_record(const Json& record);

std::vector<std::int64_t> labels_from_planes(const geometry::Points& face_centroids, const std::vector<Json>& planes);

std::vector<AssemblyPart> parts_from_planes(const std::string& stem, const geometry::TriMesh& mesh,
                                            const std::vector<Json>& planes);

// "<stem>_part_<i>" with i zero-padded to the digits of (count - 1).
std::string numbered_part_name(const std::string& stem, std::size_t i, std::size_t count);

}  // namespace kinemora::ingest
