#include "kinemora/ingest/step/step_kinematics.hpp"

namespace kinemora::ingest::step {

// XCAFDoc_KinematicTool arrived after OpenCASCADE 7.6; this build has none.
bool kinematics_available() noexcept { return false; }

std::vector<joints::NativeMate> scan_step_kinematics(const std::filesystem::path& /*path*/) noexcept { return {}; }

}  // namespace kinemora::ingest::step
