#pragma once
// The Isaac Lab starting point of one conversion: an environment
// configuration source that spawns the robot from its USD file, lists its
// movable joints, randomizes body masses and friction over the randomization ranges
// and carries stub observation, reward and environment classes for the user
// to complete; the randomization spec as "randomization.json"; a README.
// Only text is written: nothing of Isaac Lab is needed to make it. The
// configuration is valid Python for any robot name, joint name or USD path
// (identifiers are made from the name, texts are escaped literals).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/pipeline/result.hpp"
#include "kinemora/rl/randomization.hpp"

namespace kinemora::rl {

struct IsaacLabFiles {
  std::filesystem::path env_cfg;         // <robot>_env_cfg.py
  std::filesystem::path randomization;   // randomization.json
  std::filesystem::path readme;          // README.md
};

// Writes the three files into `out_dir` (created with its parents), each
// atomically, replacing earlier ones. Without a spec, the one
// build_randomization makes from `result` is used.
IsaacLabFiles export_isaac_lab_env(const pipeline::ConversionResult& result, const std::string& usd_path,
                                   const std::filesystem::path& out_dir,
                                   const std::optional<RandomizationSpec>& spec = std::nullopt);

// The articulation section and the randomization events section of the
// configuration file.
std::string articulation_block(const std::string& robot, const std::string& usd_path,
                               const std::vector<std::string>& joint_names);
std::string events_block(const RandomizationSpec& spec);

// The names the configuration derives from a robot name: the articulation
// constant's prefix ("arm-v2_x" -> "ARM_V2_X") and the class prefix
// ("arm-v2_x" -> "ArmV2X"); both always valid Python identifiers.
std::string robot_constant(const std::string& robot);
std::string robot_title(const std::string& robot);

}  // namespace kinemora::rl
