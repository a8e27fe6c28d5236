#pragma once
// Multi-degree-of-freedom joints as chains of one-degree-of-freedom joints,
// since URDF has no ball, planar or helical joint. Intermediate links weigh
// kTinyMass with kTinyInertia and carry no geometry; the last link is the
// child itself (its geometry via `add_geometry`) and its joint is named
// "j_" + child, so mimic couplings and lookups by name still find it. The
// first joint sits at `local_origin`, the others at (0,0,0); no chain joint
// carries a frame rotation.
//   spherical: C__ball_rx (j_C_rx, x) -> C__ball_ry (j_C_ry, y) -> C (j_C, z),
//              revolutes over (-3.14159, 3.14159).
//   planar:    C__planar_x (j_C_px, u) -> C__planar_y (j_C_py, v) prismatics
//              over the joint's limits or (-0.1, 0.1), then C (j_C, n)
//              revolute; (u, v, n) = orthonormal_basis(axis = plane normal).
//   screw:     C__screw_rot (j_C_rot, revolute over (-1e4, 1e4)) -> C (j_C,
//              prismatic over the limits or (-1, 1), mimic of j_C_rot with
//              multiplier lead / 2pi, lead = screw_lead or 0.008 m per turn).
// Engine and add_geometry errors pass through.
#include <array>
#include <functional>
#include <optional>

#include "kinemora/engine/builder.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/models.hpp"

namespace kinemora::assemble {

// The token mass (a compound hip whose massless link Gazebo dropped would
// lose its leg).
inline constexpr double kTinyMass = inertia::kTokenMass;  // kg
inline constexpr double kTinyInertiaDiag = 1e-9;  // kg m^2
inline constexpr double kDefaultScrewLead = 0.008;  // m per turn

// The inertia of every link that carries no part.
engine::InertiaTensor tiny_inertia();

// Adds one part's visuals, collisions and inertial to a link (frame origin fo).
using AddGeometry = std::function<void(engine::LinkBuilder&, AssemblyPart&, const Triple& fo)>;

struct Basis {
  Triple u, v, n;
};

// n = the axis (or (0,0,1)) normalised (length 0 treated as 1); seed x unless
// |n.x| >= 0.9, then y; u = seed x n normalised; v = n x u.
Basis orthonormal_basis(const std::optional<Triple>& axis);

// Each chain: its first joint at local_origin in the parent's frame, turned
// by `rpy` (only to undo a turned parent's turn), the rest at zero.

void build_spherical_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                           const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                           const std::optional<Triple>& rpy = std::nullopt);
void build_planar_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                        const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                        const std::optional<Triple>& rpy = std::nullopt);
void build_screw_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                       const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                       const std::optional<Triple>& rpy = std::nullopt);

}  // namespace kinemora::assemble
