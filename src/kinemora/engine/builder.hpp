#pragma once
// RobotBuilder: assembles a robot model one link at a time.
//
//   RobotBuilder b("arm");
//   b.link("base").mass(2.0, {.inertia = InertiaTensor(0.1, 0.1, 0.1)}).root();
//   b.link("upper", {.parent = "base"})
//       .collision(box(0.1, 0.1, 0.5), {.xyz = {0, 0, 0.25}})
//       .mass(1.0, {.origin_xyz = {0, 0, 0.25}, .inertia = InertiaTensor(0.02, 0.02, 0.01)})
//       .revolute({.axis = {0, 0, 1}, .limits = {{-1.5, 1.5}}, .xyz = {0, 0, 0.1}, .name = "j_upper"})
//       .commit();
//   std::string urdf = b.export_urdf();
//
// Contract:
// - link(name) opens the root link; link(name, {.parent = p}) opens a link
//   attached to p, which must already be in the model. Nothing enters the
//   model until the link builder's root() (root link, no joint) or commit()
//   (every other link, after exactly one of fixed, revolute, continuous,
//   prismatic). Links and joints appear in the model in that order.
// - Misuse throws RobotModelError at once: an empty or repeated link name,
//   an unknown parent, a second root, a joint set twice or missing at
//   commit, mimic before the joint or on a fixed joint, using a link builder
//   after it ended, a repeated joint name.
// - A joint name left out is "j_" + the child link's name. An rpy left out
//   means no rotation. Axes and limits are stored exactly as given (no
//   normalising, no ordering of lower and upper); validate_robot judges them.
// - revolute and prismatic need `limits`; effort and velocity left out take
//   kDefaultEffort and kDefaultVelocity. continuous takes no position range:
//   its limits carry effort and velocity only, so no consumer locks it.
// - collision() without geometry asks for the default collision: at root()
//   or commit() the link gets one collision per visual, same geometry and
//   origin.
// - robot() is the model under construction. Its `joints` may be replaced by
//   a new sequence (changed copies of the records); build() and
//   export_urdf() then use it.
// - build() returns a copy of the model. With validate (the default) it
//   first runs the structural checks of validate_robot (names, references,
//   one root, no cycles, mimic targets) and throws RobotModelError listing
//   every structural error; physical findings are left to validate_robot.
// - export_urdf() writes the model as URDF text (see urdf_writer.hpp) with
//   the current local time in its header.
//
// A LinkBuilder refers to its RobotBuilder, which must outlive it and stay
// in place (not be moved) until the link is ended.
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "kinemora/engine/inertia.hpp"
#include "kinemora/engine/model.hpp"
#include "kinemora/engine/shapes.hpp"

namespace kinemora::engine {

// Actuator bounds of a joint whose caller names none.
inline constexpr double kDefaultEffort = 10.0;   // N*m or N
inline constexpr double kDefaultVelocity = 1.0;  // rad/s or m/s

struct LinkOptions {
  std::optional<std::string> parent;
};

struct VisualOptions {
  Triple xyz{0.0, 0.0, 0.0};
  std::optional<Triple> rpy;
  std::optional<std::string> name;
  std::optional<Material> material;
};

struct CollisionOptions {
  Triple xyz{0.0, 0.0, 0.0};
  std::optional<Triple> rpy;
  std::optional<std::string> name;
};

// Centre of mass in the link frame and the tensor about it (required).
struct MassOptions {
  Triple origin_xyz{0.0, 0.0, 0.0};
  std::optional<Triple> origin_rpy;  // the tensor's axes in the link frame; none: the link's own
  InertiaTensor inertia;
};

struct FixedOptions {
  Triple xyz{0.0, 0.0, 0.0};
  std::optional<Triple> rpy;
  std::optional<std::string> name;
};

// Revolute (radians) and prismatic (metres) joints.
struct RevoluteOptions {
  Triple axis{1.0, 0.0, 0.0};
  std::optional<std::pair<double, double>> limits;  // (lower, upper), required
  Triple xyz{0.0, 0.0, 0.0};
  std::optional<Triple> rpy;
  std::optional<std::string> name;
  std::optional<double> effort;
  std::optional<double> velocity;
};
using PrismaticOptions = RevoluteOptions;

struct ContinuousOptions {
  Triple axis{1.0, 0.0, 0.0};
  Triple xyz{0.0, 0.0, 0.0};
  std::optional<Triple> rpy;
  std::optional<std::string> name;
  std::optional<double> effort;
  std::optional<double> velocity;
};

struct MimicOptions {
  double multiplier = 1.0;
  double offset = 0.0;
};

struct BuildOptions {
  bool validate = true;
};

class RobotBuilder;

class LinkBuilder {
 public:
  LinkBuilder(const LinkBuilder&) = delete;
  LinkBuilder& operator=(const LinkBuilder&) = delete;
  LinkBuilder(LinkBuilder&&) noexcept = default;
  LinkBuilder& operator=(LinkBuilder&&) noexcept = default;

  const std::string& name() const noexcept { return link_.name; }

  LinkBuilder& visual(Geometry geometry, const VisualOptions& options = {});
  LinkBuilder& collision(Geometry geometry, const CollisionOptions& options = {});
  LinkBuilder& collision();
  // Sets the inertial (a second call replaces the first).
  LinkBuilder& mass(double kg, const MassOptions& options);

  LinkBuilder& fixed(const FixedOptions& options = {});
  LinkBuilder& revolute(const RevoluteOptions& options);
  LinkBuilder& continuous(const ContinuousOptions& options = {});
  LinkBuilder& prismatic(const PrismaticOptions& options);
  // After the joint: follow joint `leader` as multiplier * leader + offset.
  LinkBuilder& mimic(std::string leader, const MimicOptions& options = {});

  void commit();
  void root();

 private:
  friend class RobotBuilder;
  LinkBuilder(RobotBuilder& owner, std::string name, std::optional<std::string> parent);
  void require_open(const char* operation) const;
  void set_joint(JointType type, const Triple& xyz, const std::optional<Triple>& rpy,
                 const std::optional<std::string>& name);
  // revolute and prismatic: a joint with a position range (`kind` names it
  // in messages).
  LinkBuilder& ranged_joint(JointType type, const char* kind, const RevoluteOptions& options);
  Link finished_link();

  RobotBuilder* owner_;
  Link link_;
  std::optional<std::string> parent_;
  std::optional<Joint> joint_;
  bool default_collision_ = false;
  bool ended_ = false;
};

class RobotBuilder {
 public:
  explicit RobotBuilder(std::string name);

  LinkBuilder link(std::string name, const LinkOptions& options = {});

  // The model as built so far. What a caller changes through it is read
  // again by the next link added.
  Robot& robot() noexcept {
    names_stale_ = true;
    return robot_;
  }
  const Robot& robot() const noexcept { return robot_; }

  Robot build(const BuildOptions& options = {}) const;
  std::string export_urdf() const;

 private:
  friend class LinkBuilder;
  void add(Link link, std::optional<Joint> joint);
  // The names in the model, so that adding a link does not search every
  // link and joint before it (a model of ten thousand links).
  void index_names();
  bool has_link(const std::string& name);

  Robot robot_;
  std::unordered_set<std::string> link_names_, joint_names_;
  bool names_stale_ = false;
};

}  // namespace kinemora::engine
