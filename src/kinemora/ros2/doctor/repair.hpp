#pragma once
// The doctor's repair step: changes a parsed URDF in place with every repair
// that has one correct answer, and proposes the ones that would change the
// robot's kinematic meaning. The log is a list of RepairAction in the order
// the repairs were made.
//
// repair_urdf, in this order:
//   1. every mesh reference the resolver finds becomes an absolute,
//      forward-slash path, and so does a relative path it cannot find (the
//      file it names beside the source URDF), so that the fixed file, written
//      elsewhere, names the same files (no action is logged);
//   2. a robot without a name gets `robot_name` ("set_robot_name");
//   3. per link, in document order, only for links the audit flagged: a
//      convex-hull collision for a link flagged "missing_collision"
//      ("add_collision_hull"), then a recomputed inertial for a link flagged
//      with an inertia code ("recompute_inertia"; a link without geometry has
//      nothing to recompute from and its action is logged not applied, unless
//      it is seeded), the zero-mass <inertial> of a frame flagged
//      "zero_mass_welded_frames" removed ("drop_empty_inertial"), and a token
//      inertial for a link flagged "massless_moving_link" ("seed_inertial"). Links the audit
//      found sound keep what their author wrote;
//   4. per joint: dynamics defaults, then limit fixes;
//   5. a ros2_control and gazebo block when there are movable joints and the
//      robot has no direct <ros2_control> child ("add_ros2_control");
//   6. one proposal ("proposed:<code>", never applied) per finding whose fix
//      would change kinematic meaning, and per finding that no automatic
//      repair settles (a joint without <limit>, a robot without links).
// Nothing is caught: a failure outside the mesh loads that the physical
// repairs absorb ends the run, the tree then partly repaired.
//
// Geometry is read in the link frame: a mesh's `scale` and its visual's or
// collision's `origin` are applied to its vertices before the hull or the
// mass properties are computed, and box, cylinder and sphere geometry is
// integrated analytically when the link has no mesh that resolves.
// Hull files are `<out_dir>/<link>_hull.stl`, the link name made a safe file
// stem and unique within the run.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/engine/inertia.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/doctor/finding.hpp"
#include "kinemora/ros2/doctor/mesh_resolve.hpp"
#include "kinemora/ros2/doctor/repair_action.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::ros2::doctor {

inline constexpr double kDefaultDamping = 0.1;
inline constexpr double kDefaultFriction = 0.0;
inline constexpr double kDefaultEffort = 10.0;
inline constexpr double kDefaultVelocity = 1.0;
// The token inertial of a link that moves without mass: a gram, well above
// the 1e-6 kg at or below which Gazebo's URDF reader still drops a link, and
// too little to change the robot's dynamics.
inline constexpr double kSeedMass = 1e-3;         // kg
inline constexpr double kSeedInertiaDiag = 1e-6;  // kg m^2

// Finding codes that only a proposal answers (the kinematic-meaning codes and
// the errors no repair settles).
bool is_proposal_only_code(std::string_view code) noexcept;

struct RepairSettings {
  std::string distro = "humble";  // whether mimic followers name their leader (inject_ros2_control)
  std::string sim = "gz";         // "gz", or "classic" (any other key reads as "classic")
  std::string robot_name = "robot";
  std::string controllers_pkg_suffix = "description";
};

std::vector<RepairAction> repair_urdf(formats::XmlElement& root, const std::vector<Finding>& findings,
                                      const MeshResolver& mesh_resolver, const std::filesystem::path& out_dir,
                                      const RepairSettings& settings = {});

// ---- the operations repair_urdf runs, for callers that need one of them

// Step 1 above.
void rewrite_mesh_paths(formats::XmlElement& root, const MeshResolver& mesh_resolver);

// The first `mesh` under collision/geometry, else under visual/geometry, and
// the visual or collision element holding it; each path looks at its first
// mesh only. Nothing when neither has a mesh with a non-empty filename.
struct MeshGeometry {
  const formats::XmlElement* owner = nullptr;  // the <collision> or <visual>
  const formats::XmlElement* mesh = nullptr;
};
std::optional<MeshGeometry> find_mesh_geometry(const formats::XmlElement& link);
std::optional<std::string> find_mesh_uri(const formats::XmlElement& link);

// Hull file names handed out in one run.
using HullNames = UniqueNames;

std::optional<RepairAction> repair_collision(formats::XmlElement& link, const MeshResolver& mesh_resolver,
                                             const std::filesystem::path& out_dir, HullNames& hull_names);
std::optional<RepairAction> repair_inertia(formats::XmlElement& link, const MeshResolver& mesh_resolver);

// A frame without geometry flagged "zero_mass_welded_frames" loses its
// <inertial> elements, which state a mass of 0 and carry nothing.
RepairAction drop_empty_inertial(formats::XmlElement& link);

// A link without geometry that moves carrying no mass gets kSeedMass with a
// diagonal of kSeedInertiaDiag at its origin, so the engines keep the body and
// its joint.
RepairAction seed_inertial(formats::XmlElement& link);

// Replaces the children of the link's first <inertial> (or appends one) with
// origin, mass and inertia, numbers in six significant digits.
void write_inertial(formats::XmlElement& link, double mass, const Triple& com, const engine::InertiaValues& tensor);

std::optional<RepairAction> repair_dynamics(formats::XmlElement& joint);
std::vector<RepairAction> repair_limit(formats::XmlElement& joint);

// The joint a mimic follower copies, and the factor it copies it by.
struct MimicLeader {
  std::string joint;
  double multiplier = 1.0;
};

// Joints named in `mimic_followers` (a <mimic> joint follows its leader) get
// state interfaces only: ros2_control refuses or double-drives a commanded
// follower. For a `distro` whose plugins need them
// (ros2_control_reads_mimic_params), a follower whose leader is known and
// among `movable_joint_names` also gets <param name="mimic"> and
// <param name="multiplier">. Joints named in `passive` (nothing drives
// them: a caster, an idler, a joint the URDF's transmissions leave out) get
// state interfaces only too.
RepairAction inject_ros2_control(formats::XmlElement& root, const std::vector<std::string>& movable_joint_names,
                                 std::string_view sim, std::string_view robot_name,
                                 std::string_view controllers_pkg_suffix = "description",
                                 const std::map<std::string, std::optional<MimicLeader>>& mimic_followers = {},
                                 std::string_view distro = "humble", const std::set<std::string>& passive = {});

// The movable joints of `root` that nothing drives, read as the URDF import
// reads a robot's intent (ros2::apply_imported_intent): with <transmission>
// or <ros2_control> blocks, every movable joint they leave out; without, the
// joints the converter's passive naming marks (a caster, an idler, ...).
// Mimic followers are not listed (they have a leader). A URDF the import
// cannot read gives none.
std::set<std::string> passive_joint_names(const formats::XmlElement& root);

}  // namespace kinemora::ros2::doctor
