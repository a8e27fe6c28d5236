#include "kinemora/inertia/mass_properties.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/geometry/voxel.hpp"

namespace kinemora::inertia {

namespace {

using geometry::TriMesh;

Triple to_triple(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

void add_warning(std::vector<std::string>* warnings, const std::string& line) {
  if (warnings != nullptr && std::find(warnings->begin(), warnings->end(), line) == warnings->end())
    warnings->push_back(line);
}

std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// A closed surface whose every shared edge is walked both ways: the exact
// integration needs both, an edge count alone accepts a mis-wound solid.
bool closed_and_oriented(geometry::MeshRef m) { return geometry::is_watertight(m) && geometry::is_winding_consistent(m); }

bool is_plausible_solid(geometry::MeshRef m) {
  try {
    const double vol = std::abs(geometry::signed_volume(m));
    const double bbox_vol = geometry::extents(m).prod();
    return vol > 0 && bbox_vol > 0 && vol >= kMinVolumeFractionOfBbox * bbox_vol;
  } catch (const std::exception&) {
    return false;
  }
}

struct Integrated {
  Triple com;
  engine::InertiaTensor inertia;
};

// The exact integration of a closed surface with total mass `mass`.
Integrated integrate(geometry::MeshRef w, double mass) {
  engine::InertiaTensor inertia = engine::calculate_mesh_inertia_from_triangles(w.vertices, w.faces, mass);
  const geometry::MeshMassProperties props = geometry::mass_properties(w, 1.0);
  return {to_triple(props.center_mass), inertia};
}

}  // namespace

double resolve_mass(const PartMesh& part, double volume, std::vector<std::string>* warnings) {
  if (part.mass) {
    if (std::isfinite(*part.mass) && *part.mass > 0.0) return *part.mass;
    add_warning(warnings, "[WARNING] part '" + part.name + "': mass " + number_text(*part.mass) +
                              " kg is not a positive number; using the mass computed from its volume");
  }
  double density = DEFAULT_DENSITY;
  if (part.density) {
    if (std::isfinite(*part.density) && *part.density > 0.0) {
      density = *part.density;
    } else {
      add_warning(warnings, "[WARNING] part '" + part.name + "': density " + number_text(*part.density) +
                                " kg/m^3 is not a positive number; using the default density " +
                                number_text(DEFAULT_DENSITY) + " kg/m^3");
    }
  }
  return density * std::max(volume, kMinResolvedVolume);
}

double voxel_pitch(geometry::MeshRef mesh) {
  const Eigen::Vector3d extents = geometry::extents(mesh);
  double min_extent = 0.0;
  bool any_positive = false;
  for (int k = 0; k < 3; ++k) {
    if (extents[k] > 1e-9 && (!any_positive || extents[k] < min_extent)) {
      min_extent = extents[k];
      any_positive = true;
    }
  }
  if (!any_positive) {
    min_extent = extents.maxCoeff();
    if (min_extent == 0.0) min_extent = 0.001;
  }
  double pitch = std::max(min_extent / kVoxelMinResolution, 1e-5);
  double product = 1.0;
  for (int k = 0; k < 3; ++k) product *= std::max(extents[k], pitch);
  const double total_cells = product / (pitch * pitch * pitch);
  if (total_cells > static_cast<double>(kVoxelMaxCells))
    pitch *= std::pow(total_cells / static_cast<double>(kVoxelMaxCells), 0.3333333333333333);
  // The count above holds an axis thinner than a cell at one cell, so when
  // such axes stay that thin the cube root coarsens too little; the grid's
  // own count is bounded here, coarsening only the axes that span cells.
  for (int round = 0; round < 200; ++round) {
    double grid = 1.0;
    int spanning = 0;
    for (int k = 0; k < 3; ++k) {
      grid *= extents[k] / pitch + 2.0;
      if (extents[k] > pitch) ++spanning;
    }
    if (!(grid > static_cast<double>(kVoxelMaxGridCells))) break;  // NaN: voxelize refuses the pitch
    pitch *= std::max(std::pow(grid / static_cast<double>(kVoxelMaxGridCells), 1.0 / std::max(spanning, 1)), 1.01);
  }
  return pitch;
}

namespace {

// The points span no volume (a plane, a line or a point): no density can
// weigh such a part.
bool encloses_no_volume(geometry::MeshRef mesh) { return geometry::spanned_dimension(mesh.vertices) < 3; }

// The mass of a part that encloses no volume: its own positive mass, else
// the token mass, and a line that asks for the real one.
double sheet_mass(const PartMesh& part, std::vector<std::string>& warnings) {
  if (part.mass && std::isfinite(*part.mass) && *part.mass > 0.0) return *part.mass;
  const std::string own = part.mass ? " (its mass " + number_text(*part.mass) + " kg is not a positive number)" : "";
  add_warning(&warnings, "[WARNING] part '" + part.name + "': its mesh is flat and encloses no volume" + own +
                             ", so it gets a token mass of " + number_text(kTokenMass) + " kg; give the part its mass");
  return kTokenMass;
}

// A flat part whose cells could not be counted: its mass at the middle of
// its points, spread over their span.
MassProperties sheet_point(const PartMesh& part, geometry::MeshRef mesh) {
  std::vector<std::string> warnings;
  const double mass = sheet_mass(part, warnings);
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  double span = 0.0;
  if (mesh.vertices.rows() > 0) {
    com = mesh.vertices.colwise().mean().transpose();
    span = (mesh.vertices.colwise().maxCoeff() - mesh.vertices.colwise().minCoeff()).norm();
  }
  const double d = mass * std::max(span * span / 12.0, 1e-8);
  return MassProperties{mass, to_triple(com), engine::InertiaTensor::from_matrix(d * Eigen::Matrix3d::Identity()), 0.0,
                        false, "hull_fallback", std::move(warnings)};
}

// voxel_properties, and the filled volume it found when it refused the
// estimate for filling too little of the hull (0 otherwise).
std::optional<MassProperties> voxel_attempt(const PartMesh& part, geometry::MeshRef mesh, double* refused_volume) {
  double pitch = 0.0;
  geometry::Points centers;
  try {
    pitch = voxel_pitch(mesh);
    centers = geometry::voxelize(mesh, pitch, true, 4 * kVoxelMaxGridCells, kVoxelMaxFaceCells).centers();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto n = centers.rows();
  if (n == 0) return std::nullopt;
  // A flat part (a lone triangle, a sheet) encloses nothing: its cells are a
  // slab one cell thick, and the cell is a fraction of the sheet's width, so
  // the slab's volume says nothing of the part (a 1 m triangle weighed
  // tens of kilograms). The cells still say where the sheet lies.
  const bool flat = encloses_no_volume(mesh);
  double volume = flat ? 0.0 : static_cast<double>(n) * pitch * pitch * pitch;
  double hull_volume = 0.0;
  try {
    if (!flat) hull_volume = std::abs(geometry::signed_volume(geometry::convex_hull_or_throw(mesh)));
  } catch (const std::exception&) {
    hull_volume = 0.0;
  }
  if (hull_volume > 0 && volume < kMinVoxelHullFraction * hull_volume) {
    if (refused_volume) *refused_volume = volume;
    return std::nullopt;
  }

  std::vector<std::string> warnings;
  const double mass = flat ? sheet_mass(part, warnings) : resolve_mass(part, volume, &warnings);
  const double cell_mass = mass / static_cast<double>(n);
  const Eigen::Vector3d com = centers.colwise().mean().transpose();
  // The cells' offsets from the centre of mass, made in place: a fine grid
  // holds a quarter of a million cells, and a second array of them (the
  // same numbers) doubled what each part measured side by side held.
  centers.rowwise() -= com.transpose();
  const geometry::Points& d = centers;
  const double s = d.squaredNorm();
  const Eigen::Matrix3d o = d.transpose() * d;
  const Eigen::Matrix3d e = Eigen::Matrix3d::Identity();
  // Each cell's own inertia (a cube: m p^2 / 6 about every axis) plus the
  // parallel-axis terms that move it to the common centre of mass.
  const Eigen::Matrix3d inertia = mass * pitch * pitch / 6.0 * e + cell_mass * (s * e - o);
  std::optional<engine::InertiaTensor> tensor;
  try {
    tensor = engine::InertiaTensor::from_matrix(inertia);
  } catch (const std::exception&) {
    return std::nullopt;  // cells on one line: rounding leaves no valid tensor
  }
  return MassProperties{mass, to_triple(com), *tensor, volume, false, "mirtich_voxelized", std::move(warnings)};
}

// The line that says how far the hull's mass may be off: the hull's volume
// over the voxel fill of the open mesh, when there was one.
void warn_hull_excess(const PartMesh& part, double hull_volume, double mass, double voxel_volume,
                      std::vector<std::string>& warnings) {
  if (!(voxel_volume > 0.0) || !(hull_volume > voxel_volume)) return;
  const double factor = hull_volume / voxel_volume;
  char text[96];
  std::snprintf(text, sizeof text, "%.4g kg", mass);
  std::string line = "[WARNING] part '" + part.name + "': mass " + text + " from its convex hull, ";
  std::snprintf(text, sizeof text, "%.1f times", factor);
  line += std::string(text) + " the voxel estimate of its open mesh (";
  std::snprintf(text, sizeof text, "%.4g kg", mass / factor);
  line += std::string(text) + "); check the link's mass";
  warnings.push_back(std::move(line));
}

}  // namespace

std::optional<MassProperties> voxel_properties(const PartMesh& part, geometry::MeshRef mesh) {
  return voxel_attempt(part, mesh, nullptr);
}

MassProperties compute_mass_properties(const PartMesh& part) {
  // The part's own arrays, validated as a copy would be, read in place.
  const geometry::MeshRef m = geometry::view_of(part);
  const bool watertight = closed_and_oriented(m);
  std::string method = "mirtich";
  double refused_voxel_volume = 0.0;  // a voxel fill too thin for the hull, when one was tried
  // The surface integrated: the part's own mesh, or its repair or hull.
  std::optional<TriMesh> replaced;
  if (!watertight) {
    TriMesh r = geometry::fill_small_holes(m);
    if (geometry::is_watertight(r)) {
      // Re-winding keeps every edge's faces, so r stays closed: only the
      // winding needs checking again.
      r = geometry::fix_normals(std::move(r));
      if (geometry::is_winding_consistent(r) && is_plausible_solid(r)) {
        replaced = std::move(r);
        method = "mirtich_repaired";
      }
    }
    if (!replaced) {
      if (auto voxel = voxel_attempt(part, m, &refused_voxel_volume)) return std::move(*voxel);
      if (encloses_no_volume(m)) return sheet_point(part, m);  // a flat hull is no solid to integrate
      replaced = geometry::convex_hull_or_throw(m);
      method = "hull_fallback";
    }
  }
  const geometry::MeshRef w = replaced ? geometry::MeshRef(*replaced) : m;

  std::vector<std::string> warnings;
  double volume = std::abs(geometry::signed_volume(w));
  double mass = resolve_mass(part, volume, &warnings);
  try {
    Integrated result = integrate(w, mass);
    if (method == "hull_fallback") warn_hull_excess(part, volume, mass, refused_voxel_volume, warnings);
    return MassProperties{mass, result.com, result.inertia, volume, watertight, method, std::move(warnings)};
  } catch (const std::exception&) {
    // The integrator refused the surface: voxel estimate, then the hull. An
    // error of the hull path reaches the caller.
  }
  if (auto voxel = voxel_attempt(part, m, &refused_voxel_volume)) return std::move(*voxel);
  if (encloses_no_volume(m)) return sheet_point(part, m);
  const TriMesh h = geometry::convex_hull_or_throw(m);
  volume = std::abs(geometry::signed_volume(h));
  mass = resolve_mass(part, volume, &warnings);
  Integrated result = integrate(h, mass);
  warn_hull_excess(part, volume, mass, refused_voxel_volume, warnings);
  return MassProperties{mass, result.com, result.inertia, volume, watertight, "hull_fallback", std::move(warnings)};
}

}  // namespace kinemora::inertia
