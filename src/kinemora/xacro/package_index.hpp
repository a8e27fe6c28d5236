#pragma once
// Filling a PackageIndex the way callers need it: every package.xml found
// under the given folders names its package's folder. Nothing is read from
// the environment; a caller that follows AMENT_PREFIX_PATH passes the
// <prefix>/share folders itself.
#include <filesystem>
#include <vector>

#include "kinemora/xacro/context.hpp"

namespace kinemora::xacro {

// Walks each folder (symbolic links to folders are not followed, at most
// `max_depth` levels down) for files named package.xml and maps the text of
// their <name> element to the folder holding them. The first folder found for
// a name wins, in folder order and then in sorted path order; unreadable or
// malformed package.xml files are skipped.
PackageIndex scan_package_index(const std::vector<std::filesystem::path>& folders, int max_depth = 8);

}  // namespace kinemora::xacro
