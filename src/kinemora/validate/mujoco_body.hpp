#pragma once
// A URDF loaded into MuJoCo, headless, as a ScreenBody for the joint screen.
//
// The root link is fixed to the world. Joints are MuJoCo's, in the order it
// numbers them in the tree as written;
// their child link is the body the joint moves. Overlap is measured with the
// engine's narrow-phase functions between the collision geometry (contype or
// conaffinity set) of the child, or, for a child without any (the massless
// links between a compound joint's axes), of the first links with geometry
// below it, and that of every link that is neither what the joint hangs from
// (its parent; for a child without geometry, also the links above a parent
// without any up to the first that has) nor one of those moving links nor a
// child of one. A collision mesh without volume (the engine gives it no
// bounding radius) takes no part in the overlap: the engine cannot place
// it, and its depths would change with where the robot stands in the world;
// it still makes its link one with geometry. The
// engine's own contact filter is
// not used: it also hides links welded to the moving link's parent, which the
// screen must see. Nothing is simulated: joints are placed and forward
// kinematics evaluated.
//
// A URDF whose engine copy hangs welded links from the root (sim_input.hpp)
// is loaded with the real tree: the rehung links are placed where the real
// tree puts them, by the same arithmetic the engine's forward kinematics
// uses along the real chain, so every pose is the one the whole copy gives,
// and adjacency is the real tree's.
//
// Every engine call goes through call_engine (engine_guard.hpp), so an engine
// error becomes SimEngineError with the engine's message. Loading is
// serialised by the engine's load lock. Model and data are released on every
// path.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/validate/engine_guard.hpp"
#include "kinemora/validate/joint_screen.hpp"
#include "kinemora/validate/sim_input.hpp"

namespace kinemora::validate {

// The engine's bodies are not the links of the real tree in its walk order:
// the copy with the tree as written must be loaded instead.
class EngineOrderError : public SimEngineError {
 public:
  using SimEngineError::SimEngineError;
};

class MujocoBody final : public ScreenBody {
 public:
  // Loads a URDF already checked by prepare_engine_input; `links` is its
  // EngineInput::links(). Throws SimEngineError with the engine's message
  // when it cannot be loaded, EngineOrderError when the bodies do not match
  // `links`.
  explicit MujocoBody(const std::filesystem::path& urdf_path, const std::vector<EngineLink>& links = {});
  ~MujocoBody() override;
  // Another body over the same loaded model with a state of its own, every
  // joint at its model default (as a freshly loaded body): joints are placed
  // in it without touching this one, so the two may be used on two threads.
  std::unique_ptr<MujocoBody> twin() const;
  // The bytes of engine state a twin allocates (and touches) of its own.
  std::size_t state_bytes() const;
  MujocoBody(const MujocoBody&) = delete;
  MujocoBody& operator=(const MujocoBody&) = delete;

  // The hinge and slide joints in the order in which the engine numbers them
  // in the tree as written (by child link, in the walk of the tree from the
  // root, children in joint order). `declared_types` (joint name
  // to URDF type) tells a continuous joint, which the engine loads as an
  // unlimited hinge with range [0, 0], from a revolute joint with equal limits;
  // unlimited joints get lower 0.0 and upper -1.0 (no usable limits). Names
  // that are not valid UTF-8 carry U+FFFD in place of the bad bytes.
  std::vector<ScreenedJoint> movable_joints(const std::map<std::string, std::string>& declared_types) const;

  // The name of the link with engine id `link` (an Overlap's link) in the
  // URDF, as movable_joints names a child link (whatever the copy named it).
  std::string link_name(int link) const;

  // The pairs of links (engine ids, the lower first, pairs in order) whose
  // collision geometry overlaps at the current joint values: every pair of
  // links, adjacent or not, the world excluded. Touching is not overlap.
  std::vector<std::pair<int, int>> overlapping_links();

  void set_joint(int joint, double q) override;
  LinkPose child_pose(int joint) override;
  OverlapMap child_penetrations(int joint, double q) override;

 private:
  struct Impl;
  explicit MujocoBody(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kinemora::validate
