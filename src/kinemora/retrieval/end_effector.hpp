#pragma once
// Removing the gripper or hand of a materialised robot (materialize.hpp) by
// link names alone, and asking whether it has one. Only the root element's
// direct children are looked at.
//
// is_end_effector_name(name): lower-cased, false when it holds a keep word
// (tool0, flange, wrist, ee_link, tcp, mount, tool_link), else true when it
// holds an end-effector word (gripper, finger, jaw, claw, palm, hand, thumb,
// gripper_base, robotiq, pincer, suction); substrings, so "door_handle" is
// one and "gripper_mount" is not.
// has_end_effector(path): some top-level link's name is one.
// strip_end_effector(path): those links and every link below them through
// top-level joints (whatever their names) go, with every joint whose parent
// or child is one of them, every <transmission> naming a removed joint or
// link, and every joint entry of a <ros2_control> block naming a removed
// joint; the file is rewritten once (write_urdf_tree). Returns the number of
// removed link names; 0 leaves the file byte for byte as it was. Read, parse
// and write errors pass through.
#include <filesystem>
#include <string_view>

namespace kinemora::retrieval {

bool is_end_effector_name(std::string_view name);
bool has_end_effector(const std::filesystem::path& urdf_path);
int strip_end_effector(const std::filesystem::path& urdf_path);

}  // namespace kinemora::retrieval
