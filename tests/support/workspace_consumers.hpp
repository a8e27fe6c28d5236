#pragma once
// Test helper: the consumers a generated ROS 2 workspace is read back with —
// a Python script (PyYAML, catkin_pkg, py_compile) and colcon.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.hpp"

namespace kinemora::testing {

// Runs `script` with /usr/bin/python3 -c and the given arguments; the exit code.
inline int python_check(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv).exit_code;
}

// Regular files under `root` whose names end in `suffix`, sorted.
inline std::vector<std::string> files_named(const std::filesystem::path& root, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.ends_with(suffix)) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// catkin_pkg's parse_package over every package folder: the exit code.
inline int parse_packages(const std::vector<std::string>& package_dirs) {
  return python_check("import sys\nfrom catkin_pkg.package import parse_package\n"
                      "for d in sys.argv[1:]: parse_package(d)\n",
                      package_dirs);
}

// python3 -m py_compile over every file: the exit code.
inline int py_compile(const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "py_compile"};
  argv.insert(argv.end(), files.begin(), files.end());
  return run_command(argv).exit_code;
}

inline bool colcon_installed() { return std::filesystem::exists("/usr/bin/colcon"); }

// colcon build of the workspace into ws/install (merged); on failure the
// result's output holds colcon's log.
inline CommandResult colcon_build(const std::filesystem::path& ws) {
  const std::string script =
      "cd \"$1\" && PATH=/usr/bin:$PATH colcon --log-base log build --base-paths \"$1\" --build-base build "
      "--install-base install --merge-install --event-handlers console_direct- >colcon.out 2>&1 "
      "|| { cat colcon.out; exit 1; }";
  return run_command({"/bin/sh", "-c", script, "sh", ws.string()});
}

}  // namespace kinemora::testing
