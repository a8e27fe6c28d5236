#include "kinemora/memory_gate.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/ingest/normalize.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <limits>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ingest {

namespace {

struct Unit {
  const char* name;
  double factor;
};
// Iteration order is the tie-break of the unit choice.
constexpr std::array<Unit, 4> kUnitFactors = {{{"m", 1.0}, {"cm", 0.01}, {"inch", 0.0254}, {"mm", 0.001}}};
constexpr double kPlausibleMin = 0.05, kPlausibleMax = 5.0;  // metres, bounding-box diagonal

// General number format ("%g"), independent of the process locale.
std::string format_g(double value, int precision) { return format_general(value, precision); }

}  // namespace

bool NormalizationReport::scaled() const { return std::abs(scale_factor - 1.0) > 1e-9; }

std::string NormalizationReport::summary() const {
  std::string out = std::to_string(num_parts) + " part(s)";
  if (scaled())
    out += "; scaled x" + format_g(scale_factor, 6) + " (assumed " + scale_unit + "): " +
           format_g(original_diagonal, 3) + " -> " + format_g(normalized_diagonal, 3) + " m";
  else
    out += "; unit scale 1.0 (already metric-plausible)";
  if (!repaired_parts.empty()) out += "; repaired " + std::to_string(repaired_parts.size()) + " mesh(es)";
  out += "; " + std::to_string(watertight_after) + "/" + std::to_string(num_parts) + " watertight";
  return out;
}

std::pair<double, std::string> infer_scale_factor(double diagonal) {
  if (!std::isfinite(diagonal) || diagonal <= 0.0) return {1.0, "m"};
  if (diagonal >= kPlausibleMin && diagonal <= kPlausibleMax) return {1.0, "m"};
  const double target = std::sqrt(kPlausibleMin * kPlausibleMax);
  Unit best = kUnitFactors[0];
  double best_error = std::numeric_limits<double>::infinity();
  for (const auto& unit : kUnitFactors) {
    const double error = std::abs(std::log(diagonal * unit.factor) - std::log(target));
    if (error < best_error) {
      best = unit;
      best_error = error;
    }
  }
  return {best.factor, best.name};
}

double combined_diagonal(const std::vector<AssemblyPart>& parts) {
  bool any = false;
  Eigen::RowVector3d lo, hi;
  for (const auto& part : parts) {
    const auto& v = part.mesh.vertices;
    if (v.rows() == 0) continue;
    // A non-finite coordinate makes the size unmeasurable.
    if (!v.allFinite()) return std::numeric_limits<double>::quiet_NaN();
    const Eigen::RowVector3d pmin = v.colwise().minCoeff(), pmax = v.colwise().maxCoeff();
    lo = any ? lo.cwiseMin(pmin).eval() : pmin;
    hi = any ? hi.cwiseMax(pmax).eval() : pmax;
    any = true;
  }
  return any ? (hi - lo).norm() : 0.0;
}

bool repair_part(AssemblyPart& part) {
  auto& mesh = part.mesh;
  if (mesh.vertices.size() == 0 || mesh.faces.size() == 0) return false;
  const auto nv = mesh.vertices.rows();
  if ((mesh.faces.array() < 0).any() || (mesh.faces.array() >= nv).any()) return false;
  // The part lends its arrays to the repair and gets them back unless they
  // were replaced, on every path: no copy of the mesh is kept beside the
  // repaired one (the repair runs on many parts at once).
  geometry::TriMesh original{std::move(mesh.vertices), std::move(mesh.faces)};
  const auto give_back = [&] {
    mesh.vertices = std::move(original.vertices);
    mesh.faces = std::move(original.faces);
  };
  try {
    // With every coordinate finite (the indices are checked above) there is
    // nothing to remove: the weld reads the lent arrays as they are.
    geometry::TriMesh m = original.vertices.allFinite()
                              ? geometry::weld_vertices(original)
                              : geometry::weld_vertices(geometry::remove_non_finite(original.vertices, original.faces));
    // Each step takes the working mesh over and reuses its arrays.
    m = geometry::remove_degenerate_faces(std::move(m));
    m = geometry::remove_duplicate_faces(std::move(m));
    bool now_watertight = geometry::is_watertight(m);
    if (!now_watertight) {
      m = geometry::fill_small_holes(m);
      now_watertight = geometry::is_watertight(m);
    }
    // Re-winding only reorders the corners within faces: every edge keeps
    // its faces, so the mesh stays as closed (or open) as it is now.
    m = geometry::fix_normals(std::move(m));

    // Any change of the arrays counts, a re-wound face included: the repaired
    // winding is what mass properties need. Whether the input was closed
    // matters only for a change that closed it.
    const bool changed = m.vertices.rows() != original.vertices.rows() || m.faces.rows() != original.faces.rows() ||
                         m.vertices != original.vertices || m.faces != original.faces;
    const bool closed_it = changed && now_watertight && !geometry::is_watertight(original);
    if (changed) {
      mesh.vertices = std::move(m.vertices);
      mesh.faces = std::move(m.faces);
    } else {
      give_back();
    }
    mesh.is_watertight = now_watertight;
    return closed_it;
  } catch (const std::exception&) {
    give_back();
    return false;
  } catch (...) {
    give_back();
    throw;
  }
}

NormalizationReport normalize_assembly(std::vector<AssemblyPart>& parts, bool scale, bool repair) {
  NormalizationReport report;
  report.num_parts = static_cast<int>(parts.size());
  if (parts.empty()) return report;

  report.original_diagonal = combined_diagonal(parts);
  if (scale) {
    auto [factor, unit] = infer_scale_factor(report.original_diagonal);
    report.scale_factor = factor;
    report.scale_unit = unit;
    if (report.scaled()) {
      for (auto& part : parts) part.mesh.vertices *= factor;
      report.warnings.push_back("[WARNING] mesh units inferred as " + unit + ": scaled x" + format_g(factor, 6) +
                                " to metres (bounding-box diagonal " + format_g(report.original_diagonal, 3) +
                                " file units)");
    }
  }
  report.normalized_diagonal = combined_diagonal(parts);

  if (repair) {
    // Each part is repaired on its own; the report keeps part order.
    std::vector<char> repaired(parts.size(), 0);
    // A repair's working set (weld keys, the new arrays, edge tables) is a
    // few times the part's mesh: the repairs running at once share a budget.
    constexpr std::size_t kBytesPerFace = 200;
    constexpr std::size_t kRepairBudget = std::size_t{64} << 20;
    static MemoryGate gate(kRepairBudget);
    parallel_for_index(parts.size(), [&](std::size_t i) {
      const auto claim = gate.claim(kBytesPerFace * static_cast<std::size_t>(parts[i].mesh.faces.rows()));
      repaired[i] = repair_part(parts[i]) ? 1 : 0;
    });
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (repaired[i]) report.repaired_parts.push_back(parts[i].mesh.name);
  }

  for (const auto& part : parts)
    if (part.mesh.is_watertight.value_or(false)) ++report.watertight_after;
  return report;
}

}  // namespace kinemora::ingest
