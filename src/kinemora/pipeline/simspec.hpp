#pragma once
// The browser physics-preview spec "kinemora.simspec/1": the final parts and
// joints of a conversion, already solved for a light rigid-body engine that
// reads no URDF. Everything is in the assembly's world frame at the rest pose
// (every joint at zero), z up.
//
//   {"schema": "kinemora.simspec/1", "up_axis": "z",
//    "roots": [names of links that are no joint's child],
//    "links": [{"name", "mass", "box": {"center": [x,y,z], "half": [x,y,z]}}],
//    "joints": [{"parent", "child", "type", "axis", "anchor", "lower", "upper",
//                "actuated"}]}
//
// Where the URDF sets a link off its CAD place at joint value zero (below a
// joint frame whose child carries its turn: assemble::LinkTree::placed), the
// preview puts it there too: its box is around its vertices so placed, and the
// anchor and axis of a joint are where its parent holds them; a robot
// without such frames is described as its CAD vertices stand, to the digit.
//
// One link per part that has vertices, in part order: its vertex bounding
// box (half extents at least 0.1 mm) and a preview mass (the part's own mass
// when set and non-zero, else box volume times its density, 700 kg/m^3 by
// default, at least one gram). Then, in joint order, one link per joint
// child that names no part at all yet is another joint's parent (a compound
// joint's massless link between two hinges): a box of the least half
// extents at the origin of the first joint it is the child of, of one gram.
// One joint per input joint whose parent and child are both links, in input
// order: its URDF type name (planar and screw joints become "fixed"), its
// axis in world directions (0,0,1 when absent), its origin as anchor, its limits (null
// when absent) and `actuated` (null when unset). A joint left out (one to a
// part without vertices) still keeps its child from being a root. Every
// number is rounded to 6 decimals (ties to even). Deterministic but for the
// order of "roots", which consumers must not rely on. Pure: safe on any
// thread.
//
// A conversion's spec weighs what its URDF weighs: the "simspec" stage hands
// the built document to take_model_masses with the URDF it wrote, so that a
// link's preview mass is the inertial mass the URDF gives the link of that
// name (the mass properties of the link's mesh), not the box estimate above.
#include <optional>
#include <utility>
#include <vector>

#include "kinemora/engine/model.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::pipeline {

inline constexpr const char* kSimspecSchema = "kinemora.simspec/1";
inline constexpr double kSimspecDefaultDensity = 700.0;  // kg/m^3

// Centre and half extents of the part's vertex box; nothing without vertices.
std::optional<std::pair<Triple, Triple>> simspec_box(const AssemblyPart& part);
// The preview mass in kg of a part with those half extents.
double simspec_mass(const AssemblyPart& part, const Triple& half);

// Build the browser physics-preview spec (world frame, q=0).
Json build_simspec(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

// Sets the "mass" of every link of `spec` that `model` has a link of the
// same name with an inertial for to that inertial's mass (rounded like every
// number of that file); other links keep the mass they have.
void take_model_masses(Json& spec, const engine::Robot& model);

}  // namespace kinemora::pipeline
