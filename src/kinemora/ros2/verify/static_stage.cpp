/*
 * Judges a workspace from its files alone and returns the result as a single check. verify_stub
 * takes the package names from discover_packages, looks at each package's manifest, build file and
 * launch files, and collects every problem as text instead of stopping at the first. An empty
 * problem list is what makes the check pass. The evidence is gathered alongside, so it also covers
 * packages without problems.
 */
#include "kinemora/ros2/verify/static_stage.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/verify/python_compile.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Falls back to the plan when src is missing or holds no directories. The names then usually have
// no folder behind them, so an empty workspace is reported as missing files instead of passing
// with nothing checked.
std::vector<std::string> discover_packages(const fs::path& src_root, const StackPlan& plan) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::is_directory(src_root, ec)) {
    for (const auto& entry : fs::directory_iterator(src_root)) {
      std::error_code kind;
      if (entry.is_directory(kind)) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting keeps the report the same from run to run.
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
    if (!names.empty()) return names;
  }
  if (!plan.packages.empty()) return plan.packages;
  return {plan.robot_name + "_description"};
}

// Decoding serves only as a check here: the original bytes are returned, and invalid UTF-8 throws
// std::runtime_error, which verify_stub does not catch.
std::string read_utf8(const fs::path& path) {
  std::string text = read_text_file(path);
  if (!decode_utf8(text)) throw std::runtime_error(path.string() + " is not valid UTF-8");
  return text;
}

std::vector<std::string> launch_file_problems(const fs::path& pkg_dir) {
  const fs::path launch = pkg_dir / "launch";
  std::error_code ec;
  // A package without a launch folder has no launch problems, so its evidence entry says the
  // launch files are valid.
  if (!fs::is_directory(launch, ec)) return {};
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(launch)) {
    const std::string name = entry.path().filename().string();
    if (ends_with(name, ".launch.py")) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> problems;
  const std::string pkg = pkg_dir.filename().string();
  for (const auto& name : files) {
    const fs::path file = launch / name;
    // The compiler's answer is empty for valid source; a returned text is the syntax error and
    // becomes one problem, while the remaining files are still compiled.
    if (const auto error = python_syntax_error(read_utf8(file), file.string()))
      problems.push_back(pkg + "/launch/" + name + ": invalid Python (" + *error + ")");
  }
  return problems;
}

}  // namespace

VerdictReport verify_stub(const fs::path& ws_dir, const StackPlan& plan) {
  const fs::path src_root = ws_dir / "src";
  std::vector<std::string> problems;
  Json packages_checked = Json::array();
  for (const auto& pkg : discover_packages(src_root, plan)) {
    const fs::path pkg_dir = src_root / pkg;
    const fs::path manifest = pkg_dir / "package.xml";
    std::error_code ec;
    // With an error code, exists does not throw; a path whose status cannot be determined gives
    // false and counts as missing.
    const bool has_manifest = fs::exists(manifest, ec);
    const bool has_build_file = fs::exists(pkg_dir / "CMakeLists.txt", ec);
    Json entry = Json::object();
    entry["package"] = pkg;
    entry["package_xml"] = has_manifest;
    entry["cmakelists"] = has_build_file;
    if (!has_manifest) {
      problems.push_back(pkg + ": missing package.xml");
    } else {
      // Only ExportError becomes a finding. Any other exception leaves verify_stub, and no report
      // is returned.
      try {
        formats::parse_xml(read_text_file(manifest), "package.xml");
        entry["package_xml_parses"] = true;
      } catch (const formats::ExportError& e) {
        entry["package_xml_parses"] = false;
        problems.push_back(pkg + ": package.xml does not parse (" + e.message() + ")");
      }
    }
    if (!has_build_file) problems.push_back(pkg + ": missing CMakeLists.txt");
    const auto launch_problems = launch_file_problems(pkg_dir);
    entry["launch_files_valid_python"] = launch_problems.empty();
    problems.insert(problems.end(), launch_problems.begin(), launch_problems.end());
    packages_checked.push_back(std::move(entry));
  }

  GateCheck check;
  check.stage = "static";
  check.passed = problems.empty();
  check.evidence = Json::object({{"packages_checked", std::move(packages_checked)}});
  if (check.passed) {
    check.message = "static check passed";
  } else {
    check.taxonomy_class = "xacro/parse";
    // The separator goes before every problem but the first, so two findings read "a: missing
    // package.xml; a: missing CMakeLists.txt".
    for (std::size_t i = 0; i < problems.size(); ++i) check.message += (i ? "; " : "") + problems[i];
  }
  VerdictReport report;
  report.robot_name = plan.robot_name;
  report.checks.push_back(std::move(check));
  return report;
}

}  // namespace kinemora::ros2::verify
