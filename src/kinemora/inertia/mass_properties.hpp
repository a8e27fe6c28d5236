#pragma once
// Mass, centre of mass and inertia of a part, from its triangle mesh.
//
// compute_mass_properties takes the part's vertices and faces exactly as
// stored (nothing merged or cleaned) and stops at the first stage that works:
//   "mirtich"            the mesh is closed with consistent winding and the
//                        exact polyhedral integration succeeds on it;
//   "mirtich_repaired"   a copy with small holes filled and normals fixed is
//                        closed, encloses at least 1e-4 of its bounding box,
//                        and integrates;
//   "mirtich_voxelized"  a solid-filled voxel grid of the unrepaired mesh
//                        (refused when it holds less than 0.15 of the convex
//                        hull's volume, or is empty);
//   "hull_fallback"      the convex hull of the whole part; when a voxel
//                        fill of the open mesh was refused for filling too
//                        little of the hull, a "[WARNING] " line names the
//                        part, its mass and the factor by which the hull's
//                        volume exceeds that fill (the hull fills every
//                        cavity of an open shell).
// A part whose points span no volume (a lone triangle, a flat sheet) has
// nothing a density can weigh: it keeps its own positive mass, else gets
// kTokenMass and a "[WARNING] " line asking for its mass, with volume 0; the
// voxel cells of the sheet (or, without cells, its points) spread that mass.
// Mass: the part's `mass` when it is positive and finite, else its `density`
// (when positive and finite, else DEFAULT_DENSITY) times the volume, the
// volume floored at 1e-9 m^3. A zero, negative or non-finite explicit mass or
// density is never used: the fallback is taken and a "[WARNING] " line naming
// the part is added to `warnings`.
// Frames: `com` in the vertex frame (the world frame on the conversion road);
// `inertia` about `com`, axes parallel to the vertex frame, kg m^2, with the
// negated products of inertia off the diagonal.
// Errors that reach the caller: an invalid mesh (geometry::InvalidMeshError),
// a part whose convex hull cannot be built when it is needed
// (geometry::HullError), and an integration failure on that hull. The part is
// never changed; nothing is cached; safe on any thread.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/engine/inertia.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::inertia {

inline constexpr double DEFAULT_DENSITY = 2700.0;             // kg/m^3
inline constexpr double kMinVolumeFractionOfBbox = 0.0001;     // repaired-solid plausibility
inline constexpr int kVoxelMinResolution = 24;                 // cells across the thinnest extent
inline constexpr long kVoxelMaxCells = 250000;                 // cell budget over the bounding box
inline constexpr long kVoxelMaxGridCells = 4000000;            // bound on the grid's own cells
inline constexpr long kVoxelMaxFaceCells = 64000000;           // bound on the face-cell tests
inline constexpr double kMinVoxelHullFraction = 0.15;          // voxel volume / hull volume
inline constexpr double kMinResolvedVolume = 1e-9;             // m^3, floor of density x volume
// A token, not zero (a link of zero mass fails the physics checks), and above
// the 1e-6 kg at or below which Gazebo's URDF reader takes a link for massless
// and drops it with its joint and everything below it: ten milligrams,
// nothing to a robot's dynamics. The mass of a link no volume can weigh.
inline constexpr double kTokenMass = 1e-5;                     // kg

struct MassProperties {
  double mass;                       // kg
  Triple com;                        // m, vertex frame
  engine::InertiaTensor inertia;     // kg m^2 about com
  double volume;                     // m^3, never negative
  bool watertight;                   // own mesh closed and consistently wound
  std::string method;                // "mirtich", "mirtich_repaired", "mirtich_voxelized", "hull_fallback"
  std::vector<std::string> warnings; // "[WARNING] " lines: an unusable mass or density, a hull's excess
};

MassProperties compute_mass_properties(const PartMesh& part);

// The steps of the cascade, exposed for the tools that reuse one of them.

// Mass for a volume: explicit positive mass, else density (or the default)
// times max(volume, 1e-9). Appends a "[WARNING] " line to `warnings` for an
// explicit value that cannot be used.
double resolve_mass(const PartMesh& part, double volume, std::vector<std::string>* warnings = nullptr);

// Voxel size: thinnest positive extent / 24 (at least 1e-5 m), coarsened by
// the cube root of the cell-count excess when the bounding box would hold
// more than 250000 cells. That count takes an axis thinner than a cell as one
// cell, so for a long needle or a wide film it undershoots the grid; the
// pitch is then coarsened further along the axes that span cells until the
// grid (each axis at most extent / pitch + 2 cells) holds at most
// kVoxelMaxGridCells. Parts whose every axis spans a cell keep the first
// pitch.
double voxel_pitch(geometry::MeshRef mesh);

// The voxel estimate of `mesh` (the part's unrepaired mesh), or nothing when
// voxelising fails or passes its budgets (kVoxelMaxGridCells cells,
// kVoxelMaxFaceCells face-cell tests), gives no cell, gives no inertia
// tensor (cells on one line), or the filled volume is below 0.15 of the
// hull's. Each cell is a uniform cube; com is the mean of the cell centres.
std::optional<MassProperties> voxel_properties(const PartMesh& part, geometry::MeshRef mesh);

}  // namespace kinemora::inertia
