#pragma once
// The joint questions a real assembly asks, labelled from a robot's true
// kinematics: for every pair of parts the contact stage of joint inference
// finds touching (features::build_contact_tree with its loops, the stage the
// rules run on), does the pair move, and how.
//
// A pair whose parts lie in two rigid bodies that a true joint joins takes
// that joint's type, axis and anchor ("joint"); a pair inside one rigid body
// (parts carried by fixed joints: shells, cameras, a drive bolted to its
// leg) is "fixed" ("one body"), and so is a pair of bodies that touch with no
// joint between them ("no joint": writing one there would be a false joint).
// Two bodies joined only through bodies that carry no part (a shoulder's
// three hinges through two empty links) do move against each other: such a
// pair takes the type of the chain's first joint from the parent's side and
// no axis (the chain has several; "joint chain").
// Each pair is oriented as the contact tree first meets it (parent = the
// tree's or the loop's shallow end), the orientation inference asks a model
// about; its interface point is the contact's. Fallback edges (parts the
// contact walk did not reach) touch nothing and are left out.
//
// Rigid bodies come from the robot's fixed joints: each link's body is named
// after the top link its chain of fixed joints reaches; a link no fixed
// joint names is a body of its own. Of several true joints between the same
// two bodies the first counts.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/benchmark/sample.hpp"
#include "kinemora/models.hpp"

namespace kinemora::trainsets {

struct RobotBodies {
  std::map<std::string, std::string> body_of;      // link -> its rigid body's top link
  std::vector<benchmark::GroundTruthJoint> joints;  // the true moving joints, between links
  std::string body(const std::string& link) const {
    const auto it = body_of.find(link);
    return it == body_of.end() ? link : it->second;
  }
};

// The bodies of fixed joints (child, parent) between links, and the moving joints.
RobotBodies robot_bodies(const std::vector<std::pair<std::string, std::string>>& fixed_child_parent,
                         std::vector<benchmark::GroundTruthJoint> moving);

enum class PairRelation { Joint, JointChain, OneBody, NoJoint };
// "joint", "joint chain", "one body", "no joint"
std::string_view relation_name(PairRelation relation);

struct ContactPair {
  benchmark::GroundTruthJoint label;  // parent / child: part names as the tree hangs them
  Triple interface_xyz{0.0, 0.0, 0.0};
  PairRelation relation = PairRelation::NoJoint;
};

// Parts are named after their links. Fewer than two parts give no pairs;
// errors of the contact stage (a part without faces) reach the caller.
std::vector<ContactPair> contact_pairs(const std::vector<AssemblyPart>& parts, const RobotBodies& bodies);

}  // namespace kinemora::trainsets
