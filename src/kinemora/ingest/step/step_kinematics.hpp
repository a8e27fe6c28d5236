#pragma once
// Kinematic pairs through the CAD kernel's kinematics tool.
//
// The OpenCASCADE build this project uses (7.6) has no XCAF kinematics tool,
// so kinematics_available() is false and scan_step_kinematics returns an empty
// list without opening the file; callers then read the pairs from the
// exchange text (scan_step_mates). Both never throw.
#include <filesystem>
#include <vector>

#include "kinemora/joints/native_mate.hpp"

namespace kinemora::ingest::step {

bool kinematics_available() noexcept;

std::vector<joints::NativeMate> scan_step_kinematics(const std::filesystem::path& path) noexcept;

}  // namespace kinemora::ingest::step
