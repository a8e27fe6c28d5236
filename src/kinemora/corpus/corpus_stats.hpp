#pragma once
// Statistics over a corpus of parsed URDF files: the conventions a
// CAD-to-URDF model has to learn (joint types and axes, range widths,
// efforts and velocities, rotated joint frames, dynamics and mimic tags,
// geometry kinds, mesh formats and whether the meshes exist, inertials, and
// degrees of freedom per robot). The caller creates one record, adds one to
// `n_files` per file found, and folds every parse result in with accumulate
// (failed parses included); the record only grows.
//
// An articulated joint has the type text "revolute", "continuous" or
// "prismatic" exactly; other types count only in joint_types, has_dynamics
// and has_mimic. Counting maps keep their keys in first-counted order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/corpus/ordered_map.hpp"
#include "kinemora/corpus/urdf_parse.hpp"

namespace kinemora::corpus {

using Counts = OrderedMap<std::int64_t>;

struct CorpusStats {
  std::int64_t n_files = 0;   // kept by the caller
  std::int64_t n_parsed = 0;
  Counts parse_errors;        // error text ("unknown" when empty) -> robots
  Counts source_counts;       // source -> parsed robots
  Counts joint_types;         // every joint by type
  Counts axis_canonical;      // articulated joints with a canonical axis name
  OrderedMap<Counts> axis_by_type;
  std::int64_t nonzero_origin_rpy = 0;  // articulated joints with a rotated frame (> 1e-9 rad)
  std::int64_t articulated_total = 0;
  OrderedMap<std::vector<double>> limit_span_by_type;  // upper - lower, signed
  OrderedMap<std::vector<double>> effort_by_type;
  OrderedMap<std::vector<double>> velocity_by_type;
  std::int64_t has_dynamics = 0;
  std::int64_t has_mimic = 0;
  Counts geom_kinds_visual;
  Counts geom_kinds_collision;
  Counts mesh_formats;
  std::int64_t mesh_resolved = 0;
  std::int64_t mesh_total = 0;
  std::int64_t links_total = 0;
  std::int64_t links_with_inertial = 0;
  std::int64_t links_with_full_inertia = 0;  // a product of inertia above 1e-12
  std::vector<std::int64_t> dof_per_robot;
};

// Folds `robot` into `stats`. A robot that is not ok only adds to
// parse_errors. Meshes are looked up with resolve_mesh from `urdf_path`,
// bounded to `mesh_root` when one is given.
void accumulate(CorpusStats& stats, const ParsedRobot& robot, std::string_view source,
                const std::filesystem::path& urdf_path,
                const std::optional<std::filesystem::path>& mesh_root = std::nullopt);

}  // namespace kinemora::corpus
