#include "kinemora/ros2/urdf_import/drive_wheels.hpp"

#include <algorithm>
#include <cmath>

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

struct Wheel {
  double y;
  std::string child;
};

// The track of one side holds when its lateral offsets agree within a
// quarter of the largest.
bool one_track(const std::vector<Wheel>& side) {
  double lo = INFINITY, hi = 0.0;
  for (const Wheel& w : side) lo = std::min(lo, std::abs(w.y)), hi = std::max(hi, std::abs(w.y));
  return hi - lo <= 0.25 * hi;
}

std::string count_text(std::size_t n, const char* what) { return std::to_string(n) + " " + what; }

}  // namespace

std::optional<double> cylinder_radius(const XmlElement& root, std::string_view link_name) {
  for (const XmlElement& link : root.children) {
    if (link.name != "link") continue;
    const std::string* name = link.attribute("name");
    if (!name || *name != link_name) continue;
    const XmlElement* collision = link.find("collision");
    const XmlElement* geometry = collision ? collision->find("geometry") : nullptr;
    const XmlElement* cylinder = geometry ? geometry->find("cylinder") : nullptr;
    if (const std::string* radius = cylinder ? cylinder->attribute("radius") : nullptr) return urdf_number(*radius);
  }
  return std::nullopt;
}

DiffDriveDiagnosis diff_drive_diagnosis(const XmlElement& root, const std::vector<JointPrediction>& joints) {
  std::vector<Wheel> left, right;
  std::size_t count = 0;
  for (const JointPrediction& j : joints) {
    if (j.kind != JointKind::CONTINUOUS) continue;
    ++count;
    const double y = j.origin_xyz[1];
    if (y > 0.0) left.push_back({y, j.child});
    if (y < 0.0) right.push_back({y, j.child});
  }
  if (count < 2 || count % 2 != 0)
    return {std::nullopt, count_text(count, count == 1 ? "continuous joint" : "continuous joints") +
                              ": a drive needs an even number, at least two"};
  if (left.size() + right.size() != count)
    return {std::nullopt, "a continuous joint sits on the centre line (origin y = 0), so no side can be told"};
  if (left.empty() || right.empty() || left.size() != right.size())
    return {std::nullopt, count_text(left.size(), "left") + " and " + count_text(right.size(), "right") +
                              " continuous joints: the sides must match"};
  for (const auto* side : {&left, &right})
    if (!one_track(*side))
      return {std::nullopt, std::string("the ") + (side == &left ? "left" : "right") +
                                " wheels' lateral offsets differ by more than a quarter of the largest"};
  auto by_name = [](const Wheel& a, const Wheel& b) { return a.child < b.child; };
  std::stable_sort(left.begin(), left.end(), by_name);
  std::stable_sort(right.begin(), right.end(), by_name);
  double ly = 0.0, ry = 0.0;
  DiffDriveWheels w;
  for (const Wheel& x : left) ly += x.y, w.left_children.push_back(x.child);
  for (const Wheel& x : right) ry += x.y, w.right_children.push_back(x.child);
  w.separation = std::abs(ly / double(left.size()) - ry / double(right.size()));
  std::optional<double> radius;
  for (const auto* side : {&w.left_children, &w.right_children})
    for (const std::string& child : *side)
      if (!radius) radius = cylinder_radius(root, child);
  if (!radius) return {std::nullopt, "no wheel link has a collision cylinder to take the wheel radius from"};
  w.radius = *radius;
  return {std::move(w), {}};
}

std::optional<DiffDriveWheels> detect_diff_drive_wheels(const XmlElement& root,
                                                        const std::vector<JointPrediction>& joints) {
  return diff_drive_diagnosis(root, joints).wheels;
}

}  // namespace kinemora::ros2
