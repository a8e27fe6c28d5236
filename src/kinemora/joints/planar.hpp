#pragma once
// Planar joints: a flat sliding part on its support (an X-Y stage, a slider
// plate, a puck on a table) moves in two translations and one rotation
// within a plane. The joint keeps the plane normal as its axis.
//
// A flat contact looks the same as a press fit, so names decide whether a
// joint is planar and geometry only chooses the normal.
//
// detect_planar(parts, joints): re-types joints in place and returns how many
// it promoted; it never adds, removes or reorders joints and changes no part.
// A joint is a candidate when its kind is FIXED, REVOLUTE, CONTINUOUS or
// PRISMATIC, its source is not declared (is_declared_source: a person, a
// native mate, a contract, the part catalog or a multi-pose solve decided
// it), its child's or its parent's name is a planar name (the names alone,
// whether or not the parts exist) and its child part exists.
// The normal is the child's dominant B-rep plane ("brep:planar") unless the
// parent also has one that is not parallel to it (then the faces disagree
// and the joint falls back like a mesh part); a child without B-rep planes
// takes the joint's present axis, else +Z ("name:planar"). The normal is
// made unit length, sign kept; a normal shorter than 1e-9 leaves the joint
// untouched. A promoted joint gets kind PLANAR, that axis, no limits and
// confidence max(old, 0.6); nothing else changes.
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Least |cos| between two plane normals that counts as parallel (~18.2 deg).
inline constexpr double kPlanarParallelCos = 0.95;
inline constexpr double kPlanarConfidenceFloor = 0.6;

// The planar vocabulary, searched anywhere, any letter case, no letter
// directly before or after: planar, xy stage, x y stage, slider plate,
// sliding plate, puck, planar joint, floating plate (an optional '_' or ' '
// between the words; "XY_Stage_2" and "Puck3" match, "planarity",
// "slider-plate" and "pucks" do not). An empty name never matches.
bool is_planar_name(std::string_view name);

// The plane of largest area among the part's B-rep planes (the first of
// equal areas); nullopt without B-rep planes.
std::optional<PlaneFeature> dominant_plane(const AssemblyPart& part);

// |cos| between the normals >= kPlanarParallelCos, either sense; false when
// either is shorter than 1e-9.
bool normals_parallel(const Triple& a, const Triple& b);

int detect_planar(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
