#pragma once
// The robot as an OpenUSD stage with physics schemas, written as USD text
// (usda syntax, read by any OpenUSD build whatever the file's suffix): one
// rigid body per link of the URDF's tree (assemble::plan_link_tree, as the
// SDF writer), its triangle mesh as collision geometry and its mass
// properties, and one physics joint per tree joint and per loop-closing joint
// between two written bodies. No OpenUSD library is needed to write it.
//
// Stage: upAxis "Z", metersPerUnit 1, defaultPrim "World"; prims in order:
//   /World (Xform)
//   /World/<body>, one per link in build order: an Xform with a single
//     translate op at the link's frame origin fo (where the URDF sets the
//     link frame at joint value zero: a link a turned joint frame above turns
//     or moves has its translate there and an orient op, quatd, after it);
//     API schemas
//     PhysicsRigidBodyAPI, PhysicsMassAPI (and PhysicsArticulationRootAPI on
//     the root unless `anchored`: then the weld carries it); physics:mass, physics:centerOfMass (com - fo) and the inertia
//     tensor eigen-decomposed: physics:diagonalInertia (principal moments)
//     and physics:principalAxes (the rotation onto the principal axes, w >= 0;
//     identity, moments ixx iyy izz in that order, when the tensor is
//     already diagonal);
//     A body filters its collision (PhysicsFilteredPairsAPI,
//     physics:filteredPairs, one target as a path, several as a list in
//     build order) with the part a joint of several axes hangs it from
//     through massless bodies, and with each earlier body it overlaps at home
//     (`home_contacts`, pairs of link names: pairs a tree or loop joint
//     joins, names that are no written part, and repeats are left out);
//   /World/<body>/geom: a Mesh with PhysicsCollisionAPI; points = vertices
//     - fo (single precision; a turned link's turn Q applied, and to the
//     centre of mass and the tensor, as the URDF places them), every face a
//     triangle;
//   /World/Joints (Scope), then, when `anchored` (the robot's base is welded,
//     as in its URDF), a PhysicsFixedJoint "j_" + root with only body1, the
//     root (an unset body0 is the world); one prim per joint, tree joints in build order
//     (named "j_" + child) and loop joints in list order ("j_" + child +
//     "_loop", excluded from the articulation,
//     physics:excludeFromArticulation = 1, after body1): PRISMATIC PhysicsPrismaticJoint, SPHERICAL
//     PhysicsSphericalJoint, other movable kinds PhysicsRevoluteJoint (a screw
//     or planar joint turns about its axis only), FIXED PhysicsFixedJoint;
//     body0/body1, localPos0/1 = joint origin - each body's frame origin
//     (on turned bodies: the joint origin as the parent carries it, read in
//     each body's frame). A movable single-axis joint with an axis gets
//     physics:axis "X" and localRot0 = localRot1 = the rotation taking +X
//     onto the unit axis (so any direction and its sign are kept exactly;
//     turned with the parent as the URDF turns it, and read in each turned
//     body's frame); any other joint between two bodies one of which is
//     turned holds a world-aligned frame, localRot0/1 the inverse of each
//     body's rotation. Limits as the URDF has
//     them (degrees for rotary kinds, metres for prismatic, none for
//     continuous; a revolute or prismatic joint without limits gets the
//     URDF's defaults) and a force drive "angular"/"linear": stiffness 1000/2000,
//     damping 100/200, target position 0; a passive joint (actuated false)
//     stiffness 0, damping 0.5/1, no target.
// Prim names are usd_prim_name of the link or joint name, made unique among
// their siblings ("_2", "_3", ... in order; "Joints" is taken under /World).
// Numbers: the shortest text that reads back as the same float or double;
// zero as "0". The file is written atomically (parent folders created) and
// only after the whole stage is built. Errors: ExportError for no parts;
// mass-property errors pass through. No state; any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::formats {

// A valid ASCII prim name: every character but ASCII letters, digits and '_'
// becomes one '_' (a multi-byte UTF-8 character one '_'), and a '_' goes in
// front of an empty name or one that starts with a digit.
std::string usd_prim_name(std::string_view name);

// The stage text export_usd writes.
std::string usd_stage_text(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                           const std::vector<JointPrediction>& loop_joints = {}, bool anchored = false,
                           const std::vector<std::pair<std::string, std::string>>& home_contacts = {});

std::filesystem::path export_usd(const std::string& robot_name, const std::vector<AssemblyPart>& parts,
                                 const std::vector<JointPrediction>& joints, const std::filesystem::path& out_path,
                                 const std::vector<JointPrediction>& loop_joints = {}, bool anchored = false,
                                 const std::vector<std::pair<std::string, std::string>>& home_contacts = {});

// The text writer needs no library: always true.
bool usd_available() noexcept;

}  // namespace kinemora::formats
