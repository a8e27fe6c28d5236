/*
 * Lists the robots of a folder and reads each one's answer key and URDF into training data.
 * development_robots picks the folders of one half and attaches the licence notes; its entries are
 * what the two loaders expect. load_development_robot returns a sample whose joints run between
 * parts, moving the ends of a joint to other parts where a link has no geometry.
 * development_bodies keeps the joints between the links themselves and hands them to robot_bodies.
 */
#include "kinemora/trainsets/development_robots.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;

// Carriage returns count as blanks, so files with CR LF line ends give the same names. A line of
// blanks returns early, because find_first_not_of then gives npos, which substr rejects.
std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::set<std::string> check_half_names(const fs::path& root) {
  std::set<std::string> names;
  // A missing file makes the first getline fail, which leaves the set empty: Half::Tune then takes
  // every complete robot folder and Half::Check none.
  std::ifstream in(root / "CHECK.txt");
  for (std::string line; std::getline(in, line);) {
    // Without a '#' find returns npos and substr keeps the whole line. "arm_a  # spare" becomes
    // "arm_a", and a line with only a comment becomes empty and is skipped.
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
      // Cells are parted by a bar with a blank on each side, three characters, hence the step of 3
      // below. "arm | cad | own | MIT | x" gives five cells and the note arm -> MIT.
      const std::size_t bar = line.find(" | ", at);
      cells.push_back(trimmed(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
    // A robot name is one word, so prose and rows whose first cell holds a space are passed over.
    // A later row for the same name replaces the earlier one.
    if (cells.size() >= 4 && !cells[0].empty() && cells[0].find(' ') == std::string::npos) notes[cells[0]] = cells[3];
  }
  return notes;
}

std::optional<fs::path> urdf_of(const fs::path& folder) {
  // The URDF must bear the folder's name: for the folder arm only arm/arm.urdf is accepted.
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
  // With the error code, a root that cannot be opened gives an empty list and no exception.
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    // Keeps a folder when its presence in CHECK.txt matches the half asked for, so no robot falls
    // into both halves.
    if ((half == Half::Check) != (check.count(name) > 0)) continue;
    if (!fs::is_regular_file(e.path() / "assembly.obj.xz") || !fs::is_regular_file(e.path() / "joints.json") ||
        !urdf_of(e.path()))
      continue;
    const auto note = notes.find(name);
    out.push_back({e.path(), name, note == notes.end() ? "" : note->second});
  }
  // Directory iteration has no fixed order; sorting makes the list the same on every run.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

namespace {

// The rigid bodies the URDF's fixed joints make: a link without geometry
// stands for the part its body carries, found upwards (the fixed joint's
// parent, then its parent) for a joint's parent and downwards (fixed
// children, nearest first) for its child. A moving joint is never crossed.
struct RigidBodies {
  std::map<std::string, std::string> fixed_parent;
  std::map<std::string, std::vector<std::string>> fixed_children;
  // Refers to the caller's set of part names, which must outlive this object.
  const std::set<std::string>& parts;

  std::optional<std::string> up(std::string link) const {
    // A chain without a cycle visits at most one link more than there are fixed joints: two joints
    // make three links, guard 0 to 2. Running past that means a cycle, and the result is none.
    for (std::size_t guard = 0; guard <= fixed_parent.size(); ++guard) {
      if (parts.count(link)) return link;
      const auto it = fixed_parent.find(link);
      if (it == fixed_parent.end()) return std::nullopt;
      link = it->second;
    }
    return std::nullopt;
  }
  std::optional<std::string> down(const std::string& link) const {
    // Breadth first, starting with the link itself, so a link that is a part stands for itself and
    // a nearer child wins over a deeper one. `seen` ends the walk on cyclic fixed joints.
    std::vector<std::string> queue{link};
    std::set<std::string> seen{link};
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (parts.count(queue[i])) return queue[i];
      if (const auto it = fixed_children.find(queue[i]); it != fixed_children.end())
        for (const auto& c : it->second)
          if (seen.insert(c).second) queue.push_back(c);
    }
    return std::nullopt;
  }
};

// Three finite numbers, or none.
std::optional<Eigen::Vector3d> vector_of(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Eigen::Vector3d a;
  for (int k = 0; k < 3; ++k) {
    if (!v[static_cast<std::size_t>(k)].is_number()) return std::nullopt;
    a[k] = v[static_cast<std::size_t>(k)].get<double>();
  }
  if (!a.allFinite()) return std::nullopt;
  return a;
}

// The key's moving joints whose parent or child link has no geometry of its
// own, between the parts that stand for them (RigidBodies); a joint whose
// two sides land on one part, or on none, is left out.
void add_proxied_joints(const fs::path& folder, const corpus::ParsedRobot& urdf, const std::set<std::string>& parts,
                        std::vector<benchmark::GroundTruthJoint>& out) {
  // Only the first fixed parent of a child is kept, and the child is listed under that parent
  // alone, so up and down walk the same edges in opposite directions.
  RigidBodies bodies{{}, {}, parts};
  for (const auto& j : urdf.joints)
    if (j.type == "fixed" && bodies.fixed_parent.emplace(j.child, j.parent).second)
      bodies.fixed_children[j.parent].push_back(j.child);
  const Json key = parse_json(read_text_file(folder / "joints.json"));
  if (!key.contains("joints") || !key["joints"].is_array()) return;
  for (const Json& j : key["joints"]) {
    if (!j.is_object() || !j.contains("parent") || !j.contains("child") || !j.contains("type")) continue;
    if (!j["parent"].is_string() || !j["child"].is_string() || !j["type"].is_string()) continue;
    const std::string parent = j["parent"].get<std::string>(), child = j["child"].get<std::string>();
    if (parts.count(parent) && parts.count(child)) continue;  // the sample has it already
    // Example: mount is fixed to the part torso, the part leg is fixed to hip, and a joint moves
    // hip against mount. up(mount) gives torso and down(hip) gives leg, so the joint is added
    // between torso and leg.
    const auto p = bodies.up(parent);
    const auto c = bodies.down(child);
    if (!p || !c || *p == *c) continue;
    benchmark::GroundTruthJoint gt;
    gt.parent = *p;
    gt.child = *c;
    gt.joint_type = j["type"].get<std::string>();
    // As the sample reads the key: the axis made unit (none when about zero
    // long), the anchor as it stands.
    if (const auto a = j.contains("axis") ? vector_of(j["axis"]) : std::nullopt; a && a->norm() > 1e-9)
      gt.world_axis = a->normalized();
    // A missing anchor, or one that is not three finite numbers, leaves the origin without a
    // value; the joint itself is still kept.
    if (j.contains("anchor")) gt.world_origin = vector_of(j["anchor"]);
    out.push_back(std::move(gt));
  }
}

}  // namespace

benchmark::RobotSample load_development_robot(const DevelopmentRobot& robot) {
  benchmark::RobotSample sample = benchmark::load_assembly_sample(robot.folder, robot.name, robot.licence);
  // The part names come from the loaded sample, so they must be gathered before the key is read
  // again: they decide which joints are already present and where the others attach.
  std::set<std::string> parts;
  for (const auto& p : sample.parts) parts.insert(p.mesh.name);
  // The URDF path is dereferenced without a test; the caller must pass a robot whose folder still
  // holds the file, as development_robots requires.
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(*urdf_of(robot.folder));
  add_proxied_joints(robot.folder, urdf, parts, sample.gt_joints);
  for (const auto& j : urdf.joints) {
    // A fixed joint with an end that is no part gets no label here; such joints serve only as
    // steps for up and down above.
    if (j.type != "fixed" || !parts.count(j.parent) || !parts.count(j.child)) continue;
    benchmark::GroundTruthJoint gt;
    gt.parent = j.parent;
    gt.child = j.child;
    gt.joint_type = "fixed";
    sample.gt_joints.push_back(std::move(gt));
  }
  return sample;
}

RobotBodies development_bodies(const DevelopmentRobot& robot) {
  std::vector<std::pair<std::string, std::string>> fixed;
  // Links without geometry stay in, because contact_pairs follows chains of joints through bodies
  // that carry no part.
  for (const auto& j : corpus::parse_urdf_file(*urdf_of(robot.folder)).joints)
    if (j.type == "fixed") fixed.emplace_back(j.child, j.parent);
  std::vector<benchmark::GroundTruthJoint> moving;
  const Json key = parse_json(read_text_file(robot.folder / "joints.json"));
  if (key.contains("joints") && key["joints"].is_array())
    for (const Json& j : key["joints"]) {
      if (!j.is_object() || !j.contains("parent") || !j.contains("child") || !j.contains("type")) continue;
      if (!j["parent"].is_string() || !j["child"].is_string() || !j["type"].is_string()) continue;
      benchmark::GroundTruthJoint gt;
      gt.parent = j["parent"].get<std::string>();
      gt.child = j["child"].get<std::string>();
      gt.joint_type = j["type"].get<std::string>();
      if (gt.joint_type == "fixed") {
        // Fixed joints of the key come after the URDF's. robot_bodies keeps the first parent of a
        // child, so the URDF decides where the two disagree.
        fixed.emplace_back(gt.child, gt.parent);
        continue;
      }
      if (const auto a = j.contains("axis") ? vector_of(j["axis"]) : std::nullopt; a && a->norm() > 1e-9)
        gt.world_axis = a->normalized();
      if (j.contains("anchor")) gt.world_origin = vector_of(j["anchor"]);
      moving.push_back(std::move(gt));
    }
  return robot_bodies(fixed, std::move(moving));
}

}  // namespace kinemora::trainsets
