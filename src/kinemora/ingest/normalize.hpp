#pragma once
// Unit inference and mesh repair for a freshly loaded mesh assembly.
//
// normalize_assembly runs two assembly-wide passes over `parts`, in place:
// 1. Units (when `scale`): one factor for the whole assembly from the
//    bounding-box diagonal of all vertices together, chosen among metre,
//    centimetre, inch and millimetre so the diagonal lands nearest 0.5 m on a
//    log scale. A diagonal already within 0.05..5.0 (inclusive), or one that
//    cannot be measured (no vertices, zero, NaN, infinite), keeps 1.0. When
//    the factor differs from 1, every part's vertices are multiplied by it and
//    a "[WARNING] " line in the report names the factor and the unit assumed.
// 2. Repair (when `repair`): each part's mesh is welded, stripped of
//    degenerate and repeated faces and non-finite vertices, its small holes
//    filled when open, and its winding made consistent and outward. Whenever
//    that changed the arrays (winding included) they are written back; the
//    part's is_watertight is refreshed. A part whose arrays cannot be
//    repaired (e.g. an index that names no vertex) keeps its mesh and flag.
// Only `mesh.vertices`, `mesh.faces` and `mesh.is_watertight` are touched;
// display geometry, collision entries and B-rep features are not scaled.
// Orientation and the up axis are left alone. B-rep inputs (already metres)
// are not meant to pass through the unit pass.
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

struct NormalizationReport {
  double scale_factor = 1.0;   // metres per file unit applied to every vertex
  std::string scale_unit = "m";
  double original_diagonal = 0.0;    // file units
  double normalized_diagonal = 0.0;  // after the unit pass
  std::vector<std::string> repaired_parts;  // names of meshes sealed by the repair, in part order
  int watertight_after = 0;
  int num_parts = 0;
  std::vector<std::string> warnings;  // "[WARNING] " lines (the rescale)

  // |scale_factor - 1| > 1e-9.
  bool scaled() const;
  // "<n> part(s); scaled x0.001 (assumed mm): 1.23e+03 -> 1.23 m; repaired 1 mesh(es); 2/3 watertight"
  // or "<n> part(s); unit scale 1.0 (already metric-plausible); ..." when not scaled.
  std::string summary() const;
};

NormalizationReport normalize_assembly(std::vector<AssemblyPart>& parts, bool scale = true, bool repair = true);

// (factor, unit) that turns `diagonal` file units into a plausible size in
// metres; (1.0, "m") for a diagonal within 0.05..5.0, or not finite, or <= 0.
// Ties keep the earlier unit of m, cm, inch, mm.
std::pair<double, std::string> infer_scale_factor(double diagonal);

// Diagonal of the axis-aligned box of all vertices of all parts; 0.0 when no
// part has vertices; non-finite when a coordinate is.
double combined_diagonal(const std::vector<AssemblyPart>& parts);

// Repairs one part in place (see above); true exactly when it turned an open
// mesh into a watertight one.
bool repair_part(AssemblyPart& part);

}  // namespace kinemora::ingest
