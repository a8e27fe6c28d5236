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

// Cut planes in either of two forms, against the box (lo, hi) of a mesh's
// vertices, in the mesh's coordinates. World form: an object with "point"
// and "normal". Editor form, any other object: "axis" ("x", "y" or "z" in
// any case; "x" when missing) and "t" (a number or a decimal number as text;
// 0.5 when missing), the fraction of the box along that axis (not clamped).
// resolve_planes gives {"point", "normal"} records in input order (world
// form copied as given; editor form through the box centre with the axis's
// unit normal); an unknown axis is left out. enrich_planes adds "axis" (the
// normal's largest component, ties x before y before z) and "t" (the point's
// fraction of the box on that axis; a flat box counts 1.0 wide; clamped to
// 0..1, rounded to 4 places) to copies of world-form planes. An entry that
// is not an object, a "t" that is not a number or a missing point or normal
// in enrich_planes throws std::invalid_argument.
std::vector<Json> resolve_planes(const std::vector<Json>& planes, const geometry::TriMesh& mesh);
std::vector<Json> enrich_planes(const std::vector<Json>& planes, const geometry::TriMesh& mesh);

// "<stem>_part_<i>" with i zero-padded to the digits of (count - 1).
std::string numbered_part_name(const std::string& stem, std::size_t i, std::size_t count);

}  // namespace kinemora::ingest
