#pragma once
// The MJCF file's own edits: what MuJoCo's compile-and-save of a URDF leaves
// out for a stable simulation, and the loop constraints a URDF tree cannot
// hold. The compile itself runs where MuJoCo lives (validate/mjcf_export);
// these passes see only the facts they need of the compiled model.
//
// improve_mjcf_fidelity(out_path, model), on the saved file:
//   - one <contact><exclude body1=parent body2=child/> per body and its
//     parent body, in increasing child index, skipping bodies that hang from
//     a world without geoms and pairs already excluded in either order; the
//     root's first <contact>, else a new one appended last;
//   - then one <exclude body1 body2/> per pair of bodies in contact at the
//     reference pose (neither the world), an ancestor named first, else in
//     the order the contact names them, in the order the contacts came, once
//     each: a collision hull reaching into another link, up its own chain or
//     on another branch (a hand into the hip), would be pushed out the moment
//     the simulation starts, kicking the joints of both. Bodies clear of each
//     other at that pose keep colliding;
//   - a <joint armature="0.01" damping="0.1"/> in the root's first <default>
//     (a new one inserted first) unless that default has a direct <joint>;
//   - the root's first <option> (a new one inserted first) gets
//     integrator="implicit" and timestep="0.002" when absent (MuJoCo 2.2 has
//     no "implicitfast");
//   - an absolute mesh or texture file under the output file's folder becomes
//     relative to it, so the file and its meshes move together.
// add_loop_equalities(out_path, model, loop_joints): one
//   <connect body1=parent body2=child anchor=origin in the parent body's
//   frame/> per loop joint whose two bodies exist (origin_xyz a world point
//   at the reference pose: origin - parent position, turned by the inverse
//   of the parent's rotation when it has one), in list order, in the root's first
//   <equality> (else a new one appended last); anchors "%.9g" with single
//   blanks. The file is rewritten only when a connect was added.
// add_mimic_equalities_text(saved, urdf_text): MuJoCo's URDF compile drops
//   <mimic>, which would leave a follower free; one
//   <joint joint1=follower joint2=leader polycoef="offset multiplier 0 0 0"/>
//   per mimic joint of the URDF whose two joints the MJCF holds, in URDF
//   order, in the root's first <equality> (else a new one appended last), so
//   the follower moves with its leader. The text comes back unchanged when
//   nothing was added or on any error.
// restate_urdf_ranges_text(saved, urdf_text): MuJoCo saves every number at
//   six significant digits, which moves a joint's range bound by up to half a
//   unit in its sixth digit and often past the URDF's own limit (-2.0943951...
//   saved as -2.0944). Each saved `range` of a joint that is a revolute or
//   prismatic joint of the URDF with a finite, ordered lower and upper limit
//   is written again as those two limits, in the shortest digits that read
//   back to the same doubles (a whole number without ".0"). Only a compile
//   in radians is edited. The text comes back unchanged when nothing changed
//   or on any error.
// restate_urdf_damping_text(saved, urdf_text): MuJoCo leaves a zero damping
//   out of the joints it saves, and the joint default above would then damp
//   a joint the URDF states undamped. Each saved joint that holds no
//   `damping` and is a joint of the URDF whose <dynamics> states a finite,
//   non-negative damping is given that damping, in the shortest digits that
//   read back to the same double. The text comes back unchanged when nothing
//   changed or on any error.
// keep_massless_links_text(saved, urdf_text): a URDF link without an
//   <inertial> weighs nothing, but MuJoCo gives a body without one the mass
//   of its geoms at the density of water (a 10 cm camera box: a kilogram).
//   Each body that no joint moves (no <joint> or <freejoint> of its own),
//   holds no <inertial> and is a URDF link without one has every geom that
//   names no density or mass set to density="0". A body that moves keeps its
//   geoms' mass, which the engine needs there. The text comes back
//   unchanged when nothing changed or on any error.
// Both passes parse the file afresh, rewrite it with xml_tree's layout
// without a declaration line, atomically and only after every edit is made,
// and never throw: on any error the file stays as it was. The *_text forms
// make the same edits on the text MuJoCo saved, before any file is written
// (`folder`: where the file will live); on any error they return the text
// they were given. Default output name: mjcf_default_path.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::formats {

// What the passes read of a compiled model; index 0 is the world body.
struct MjcfModelFacts {
  std::vector<std::string> body_name;  // empty when the body has none
  std::vector<int> body_parent;
  std::vector<int> body_geom_count;
  std::vector<Triple> body_home_position;  // world position at the reference pose
  // World rotation at the reference pose, row-major; none for a body that is
  // unturned (and for all when the facts hold no rotations).
  std::vector<std::optional<std::array<double, 9>>> body_home_rotation;
  // Contacts the engine finds at the reference pose.
  int home_contact_count = 0;
  // The two bodies of each of those contacts, by index.
  std::vector<std::pair<int, int>> home_contact_bodies;

  int body_count() const { return static_cast<int>(body_name.size()); }
  // The index of the body of that name, or -1.
  int body_id(const std::string& name) const;
};

inline constexpr const char* kMjcfIntegrator = "implicit";
inline constexpr const char* kMjcfTimestep = "0.002";
inline constexpr const char* kMjcfArmature = "0.01";
inline constexpr const char* kMjcfDamping = "0.1";
// The fewest contacts and constraint rows an MJCF's buffers hold (MuJoCo's
// own sizes for a model that names none).
inline constexpr int kMjcfMinContacts = 100;
inline constexpr int kMjcfMinConstraintRows = 500;

// The <size> of a model whose engine keeps a fixed contact buffer: contacts
// past nconmax are dropped, so the simulation goes wrong without a word. A
// converted assembly's meshes touch where their joints are, so the buffer
// holds twice the contacts found at the reference pose (room for the feet on
// the ground and the moves that follow), never fewer than
// kMjcfMinContacts, and njmax holds four rows for each (a pyramidal
// friction cone of the default condim 3), never fewer than
// kMjcfMinConstraintRows. A larger size the text already names is kept;
// text that is no MJCF passes through unchanged.
std::string size_contact_buffer_text(const std::string& saved, int home_contacts) noexcept;

// `urdf_path` with its last suffix replaced by ".mjcf.xml" (appended when it
// has none).
std::filesystem::path mjcf_default_path(const std::filesystem::path& urdf_path);

std::string improve_mjcf_fidelity_text(const std::string& saved, const MjcfModelFacts& model,
                                      const std::filesystem::path& folder) noexcept;
std::string add_loop_equalities_text(const std::string& saved, const MjcfModelFacts& model,
                                     const std::vector<JointPrediction>& loop_joints) noexcept;
std::string add_mimic_equalities_text(const std::string& saved, const std::string& urdf_text) noexcept;
std::string restate_urdf_ranges_text(const std::string& saved, const std::string& urdf_text) noexcept;
std::string restate_urdf_damping_text(const std::string& saved, const std::string& urdf_text) noexcept;
std::string keep_massless_links_text(const std::string& saved, const std::string& urdf_text) noexcept;
void improve_mjcf_fidelity(const std::filesystem::path& out_path, const MjcfModelFacts& model) noexcept;
// free_floating_base(out_path): a floating base. MuJoCo welds the root of a
// URDF it compiles; a `<freejoint name="floating_base"/>` is put first in
// every body directly under <worldbody> that has no joint of its own. The
// file is rewritten atomically; errors pass through (the file is then left
// as it was), since a welded base where a floating one was decided would be
// a wrong model, not a lesser one.
void free_floating_base(const std::filesystem::path& out_path);
// The same edit on MJCF text; errors (text that is no MJCF) pass through.
std::string free_floating_base_text(const std::string& saved);
void add_loop_equalities(const std::filesystem::path& out_path, const MjcfModelFacts& model,
                         const std::vector<JointPrediction>& loop_joints) noexcept;

}  // namespace kinemora::formats
