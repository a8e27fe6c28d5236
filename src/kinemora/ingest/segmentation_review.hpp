#pragma once
// The segmentation review of a mesh upload: the proposal a person looks at,
// the plan they confirm, and the plan applied to the proposed parts.
//
// Every measure is taken on the part's stored triangles as they are (nothing
// welded or cleaned): part_trimesh checks them (InvalidMeshError for a
// non-finite coordinate or an index out of range) and changes nothing.
//
// Part summary (JSON object, keys in this order): "index", "name",
// "num_faces", "num_vertices" (unreferenced vertices counted), "bbox_min",
// "bbox_max" (box of the referenced vertices), "extents" (max - min before
// rounding), "centroid" (area-weighted surface centre), each coordinate
// rounded half-even to 6 places, and "preview" = "segmentation/part_<index>.stl".
// A part without faces has no box: the summary refuses it
// (std::invalid_argument naming the part).
//
// Proposal (JSON object, keys in this order): "parts" (one summary each, in
// order), "num_parts", "suggested_unit_scale" (1.0, 0.01, 0.0254 or 0.001 from
// the combined vertex diagonal; 1.0 when it cannot be measured),
// "suggested_up_axis" ("z"), "is_monolith" (exactly one part has faces and
// they form one edge-connected shell; parts are never welded to each other),
// "suggested_cut_planes" (cut-plane records for a monolith, at most 6, else
// empty). With a preview folder, it is created and each part is written there
// as binary STL "part_<i>.stl" (an existing file replaced atomically).
//
// Plan: groups of proposed part indices, each group one final part, in
// order; no group at all keeps every proposed part as its own part (named
// part_<i>). A group without members left after dropping indices out of
// range is skipped and takes no name. Checked, with std::invalid_argument and
// a message naming the fault: the unit scale must be finite and above zero;
// a part may belong to one group only; a repeated index counts once. Names
// are made safe as link names (slug: ASCII letters, digits and "_"), an
// unnamed group is "part_<position>", and a name already taken gets "_1",
// "_2", ... Scaling comes before turning the chosen up axis ("x", "y" or "z",
// any letter case; other text is ignored) onto +Z, both about the origin.
// Faces are never changed; the proposed parts are never changed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

// The part's mesh exactly as stored (validated, not processed).
geometry::TriMesh part_trimesh(const AssemblyPart& part);

Json part_summary(std::int64_t index, const AssemblyPart& part);

// The parts with faces stacked into one mesh (none when no part has faces),
// and whether that mesh is one edge-connected shell.
std::pair<std::optional<geometry::TriMesh>, bool> combined_shell(const std::vector<AssemblyPart>& parts);

// Cut-plane records for a monolith (at most max_cuts), else empty. Never
// throws.
std::vector<Json> suggested_cut_planes(const std::vector<AssemblyPart>& parts, int max_cuts = 6) noexcept;

Json propose_segmentation(const std::vector<AssemblyPart>& parts,
                          const std::optional<std::filesystem::path>& preview_dir = std::nullopt);

struct PlanGroup {
  std::optional<std::string> name;  // unset or empty: "part_<position>"
  std::vector<std::int64_t> members;
  bool operator==(const PlanGroup&) const = default;
};

struct SegmentationPlan {
  std::vector<PlanGroup> groups;  // empty: every proposed part kept as it is
  double unit_scale = 1.0;
  std::optional<std::string> up_axis;
  bool operator==(const SegmentationPlan&) const = default;

  // The JSON form {"groups": [{"name", "members"}], "unit_scale", "up_axis"}.
  // Missing keys, null, false, 0 and "" take the defaults; "unit_scale" may be
  // a number or a decimal number as text. Wrong types, text that is not a
  // number, a scale that is not finite and above zero: std::invalid_argument.
  // Other keys are ignored.
  static SegmentationPlan from_json(const Json& value);
  Json to_json() const;
  // One group per part, named names[i] when names is not empty (it must then
  // hold at least n names: std::invalid_argument), else part_<i>.
  static SegmentationPlan identity(std::size_t n, const std::vector<std::string>& names = {});
};

std::vector<AssemblyPart> apply_segmentation_plan(const std::vector<AssemblyPart>& parts,
                                                  const SegmentationPlan& plan);

// One part named `name` from the members: a single member keeps its arrays
// and watertight verdict; several are stacked (no welding) with their names
// in merged_from. Nothing else is carried over.
AssemblyPart merge_parts(const std::string& name, const std::vector<const AssemblyPart*>& members);

// The rotation that turns the named axis onto +Z; none for "z", unset, empty
// or unknown text.
std::optional<Eigen::Matrix3d> up_axis_rotation(const std::optional<std::string>& up_axis);

}  // namespace kinemora::ingest
