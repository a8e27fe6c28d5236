#include "kinemora/trainsets/development_robots.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/corpus/urdf_parse.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::set<std::string> check_half_names(const fs::path& root) {
  std::set<std::string> names;
  std::ifstream in(root / "CHECK.txt");
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line.substr(0, line.find('#')));
    if (!line.empty()) names.insert(line);
  }
  return names;
}

namespace {

// robot -> licence from the README's table rows.
std::map<std::string, std::string> licence_notes(const fs::path& root) {
  std::map<std::string, std::string> notes;
  std::ifstream in(root / "README.txt");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      const std::size_t bar = line.find(" | ", at);
      cells.push_back(trimmed(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
    if (cells.size() >= 4 && !cells[0].empty() && cells[0].find(' ') == std::string::npos) notes[cells[0]] = cells[3];
  }
  return notes;
}

std::optional<fs::path> urdf_of(const fs::path& folder) {
  const fs::path named = folder / (folder.filename().string() + ".urdf");
  if (fs::is_regular_file(named)) return named;
  return std::nullopt;
}

}  // namespace

std::vector<DevelopmentRobot> development_robots(const fs::path& root, Half half) {
  const std::set<std::string> check = check_half_names(root);
  const auto notes = licence_notes(root);
  std::vector<DevelopmentRobot> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    if ((half == Half::Check) != (check.count(name) > 0)) continue;
    if (!fs::is_regular_file(e.path() / "assembly.obj.xz") || !fs::is_regular_file(e.path() / "joints.json") ||
        !urdf_of(e.path()))
      continue;
    const auto note = notes.find(name);
    out.push_back({e.path(), name, note == notes.end() ? "" : note->second});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

benchmark::RobotSample load_development_robot(const DevelopmentRobot& robot) {
  benchmark::RobotSample sample = benchmark::load_assembly_sample(robot.folder, robot.name, robot.licence);
  std::set<std::string> parts;
  for (const auto& p : sample.parts) parts.insert(p.mesh.name);
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(*urdf_of(robot.folder));
  for (const auto& j : urdf.joints) {
    if (j.type != "fixed" || !parts.count(j.parent) || !parts.count(j.child)) continue;
    benchmark::GroundTruthJoint gt;
    gt.parent = j.parent;
    gt.child = j.child;
    gt.joint_type = "fixed";
    sample.gt_joints.push_back(std::move(gt));
  }
  return sample;
}

}  // namespace kinemora::trainsets
