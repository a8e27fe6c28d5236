#pragma once
// The storage readers behind open_bag, one per container.
#include <filesystem>
#include <memory>

#include "kinemora/rosbag/bag.hpp"

namespace kinemora::rosbag::detail {

std::unique_ptr<BagReader> open_sqlite_bag(const std::filesystem::path& path);
std::unique_ptr<BagReader> open_mcap_bag(const std::filesystem::path& path);

}  // namespace kinemora::rosbag::detail
