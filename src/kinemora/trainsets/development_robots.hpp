#pragma once
// Robots given as a CAD user exports them, read as training samples beside
// the corpus and the synthetic robots: a robots folder holds one folder per
// robot with "assembly.obj.xz", the answer key "joints.json" and the robot's
// URDF (benchmark/assembly_sample.hpp), a "README.txt" whose table gives each
// robot's licence (fourth column of the rows "robot | kind | source |
// licence | ..."), and optionally "CHECK.txt", the robots kept out of every
// training and tuning run (one name a line, '#' starts a comment).
//
// development_robots lists the folders of one half: Half::Tune every robot
// not named in CHECK.txt (all of them without the file), Half::Check only
// those named there; folders sorted by name, robots without the three files
// left out. load_development_robot reads one: the parts and movable joints of
// the answer key, then the key's joints whose parent or child link has no
// geometry of its own (a drive frame, an empty hip link), between the parts
// that stand for those links (up the URDF's fixed joints for the parent, down
// them for the child, a moving joint never crossed; left out when both sides
// land on one part or on none), in key order, then every fixed URDF joint
// between two parts as a "fixed" joint (axis absent), in URDF order.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kinemora/benchmark/sample.hpp"
#include "kinemora/trainsets/contact_pairs.hpp"

namespace kinemora::trainsets {

enum class Half { Tune, Check };

struct DevelopmentRobot {
  std::filesystem::path folder;
  std::string name;
  std::string licence;  // the README's note, "" when the table does not name the robot
};

std::vector<DevelopmentRobot> development_robots(const std::filesystem::path& root, Half half);

// The names CHECK.txt beside the robot folders lists (none without the file).
// A training-set build leaves a robot of any source out when its name is one
// of them, so the same robot from a corpus copy never trains either.
std::set<std::string> check_half_names(const std::filesystem::path& root);

benchmark::RobotSample load_development_robot(const DevelopmentRobot& robot);

// The robot's rigid bodies (its URDF's fixed joints and the key's) and the
// key's moving joints between links, whether or not the links have
// geometry, as contact_pairs reads them.
RobotBodies development_bodies(const DevelopmentRobot& robot);

}  // namespace kinemora::trainsets
