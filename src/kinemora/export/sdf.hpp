#pragma once
// The SDFormat 1.9 model of a robot, `<robot>.sdf`, written straight from the
// parts and joints, closed loops included (a link may be the child of more
// than one joint, which a URDF cannot say).
//
// export_sdf(robot_name, parts, joints, mesh_dir, out_path, loop_joints, anchored, urdf):
//   - the link tree is plan_link_tree's (the one the URDF is built from):
//     its root, its accepted joints (first joint per child) and its frames;
//     only the tree hanging from the root is written. Parts that tree does
//     not reach get no link (and their joints none), and a "[WARNING] " line
//     naming them is returned, since the URDF hangs them from the root instead;
//   - links in breadth-first order, each with its pose (where the URDF sets
//     the link frame at joint value zero: the frame origin, unturned, unless
//     a turned joint frame above turns or moves it), inertial
//     (compute_mass_properties, com - fo, mass and the six tensor
//     components), one mesh visual at -fo with an optional colour material,
//     and the fitted primitives as collisions (else the collision mesh files,
//     else none), each in the link as the URDF writes it (a turned link's
//     turn Q applied, link_tree.hpp); all links come before the first joint;
//   - with `anchored` (the base welded, as in the URDF), first a fixed joint
//     "j_" + root from "world" to the root;
//   - tree joints in link order, named "j_" + child; then every loop joint
//     whose two ends are written, distinct links, named "j_" + child + "_loop";
//   - types: FIXED fixed, REVOLUTE and CONTINUOUS revolute, PRISMATIC
//     prismatic, SPHERICAL ball, SCREW screw (thread_pitch -2*pi / lead, lead
//     screw_lead or 0.008 m per turn, limits or (-1, 1)), PLANAR as two
//     prismatic joints (j_C_px, j_C_py along u, v within +-0.1 m) and a
//     revolute j_C about n through the massless links C__planar_x and
//     C__planar_y at the child's frame origin ((u, v, n) = orthonormal_basis
//     of the plane normal);
//   - axes are written in the model frame (expressed_in "__model__"), not
//     normalised, turned with the parent link as the URDF turns them; default axis (0, 0, 1); revolute limits or +-3.14159,
//     continuous always +-1e16, prismatic limits or (0, 0.1);
//   - with `urdf` (the URDF model written beside this one), a tree joint
//     whose URDF joint of the same name moves the same way (revolute here:
//     revolute or continuous there; prismatic: prismatic; so the planar
//     helpers too, never the screw, which the URDF splits in two) carries
//     that joint's effort and velocity in its <limit> and, when the URDF
//     gives dynamics, <axis><dynamics> with its damping and friction, in
//     shortest round-trip digits; a value that is not finite is left out (the
//     simulator's unlimited / undamped default). Loop joints and joints the
//     URDF gives none of these carry none;
//   - a loop joint carries the pose of origin_xyz, as its parent carries it,
//     in the child's frame (origin_xyz - child frame on unturned links; screw
//     and planar loops none: they meet at the child's frame);
//   - names the tree does not fix (loop joints, planar helper links and
//     partial joints) that are already taken by a link or joint of the model
//     get "_2", "_3", ... so the model stays valid;
//   - a screw lead that is zero or not finite would make the pitch infinite:
//     the default lead is written instead, with a "[WARNING] " line.
// Numbers: vectors and poses by sdf_vector (nine significant digits, zero as
// "0"), single values by sdf_number (".9g", negative zero "-0"), colour
// channels ".4g". The file layout is xml_document_text's.
// mesh_dir is created when missing; a link without an existing visual_path
// file gets "<stem>_visual.stl" written there (never over another link's
// visual file), listed in `mesh_files` so the package carries it too. The directory of out_path must exist; the file is replaced
// atomically and only after the whole document is built.
// Errors: ExportError for no parts, an unknown primitive shape or too few
// primitive dims; mesh, mass-property and file errors pass through.
// Pure apart from the files; any thread, for different outputs.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::engine {
struct Robot;
}

namespace kinemora::formats {

inline constexpr double kContinuousLimit = 1e16;
inline constexpr double kPlanarTravel = 0.1;                  // m, both signs
inline constexpr std::pair<double, double> kDefaultScrewLimits{-1.0, 1.0};

// ".9g": nine significant digits, correctly rounded; -0.0 gives "-0".
std::string sdf_number(double value);
// Each value as sdf_number except that any zero is "0"; single blanks.
std::string sdf_vector(const std::vector<double>& values);
std::string sdf_vector(const Triple& values);
// Six numbers: xyz then rpy.
std::string sdf_pose(const Triple& xyz, const Triple& rpy = {0.0, 0.0, 0.0});

struct SdfExport {
  std::filesystem::path path;
  std::vector<std::string> warnings;  // "[WARNING] " lines
  std::vector<std::filesystem::path> mesh_files;  // the visual files this export wrote into mesh_dir, in link order
};

SdfExport export_sdf(const std::string& robot_name, const std::vector<AssemblyPart>& parts,
                     const std::vector<JointPrediction>& joints, const std::filesystem::path& mesh_dir,
                     const std::filesystem::path& out_path, const std::vector<JointPrediction>& loop_joints = {},
                     bool anchored = false, const engine::Robot* urdf = nullptr);

}  // namespace kinemora::formats
