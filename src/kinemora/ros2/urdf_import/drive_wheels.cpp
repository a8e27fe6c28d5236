/*
 * Works out from joint records which wheels carry a base, how far apart they sit and how large
 * they are. The differential rule runs a chain of tests on each joint's own origin and stops at
 * the first failure with its reason, each test relying on those before it; the Ackermann rule goes
 * by wheel names and world positions and gives no reason. Both look the radius up in the XML tree
 * by child link name, so the tree and the joint records must describe the same robot.
 */
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/names/vocabulary.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"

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
  // Starting at infinity lets the first wheel set the minimum. With offsets 0.20 and 0.16 the
  // spread 0.04 is within 0.05 and passes; 0.20 and 0.14 spread 0.06 and fail. An empty side would
  // pass, so the caller rules that out beforehand.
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
    // Counted before the side is known: a wheel at y = 0 enters neither list, and the sum of the
    // lists falling short of this count is how it is noticed.
    ++count;
    const double y = j.origin_xyz[1];
    if (y > 0.0) left.push_back({y, j.child});
    if (y < 0.0) right.push_back({y, j.child});
  }
  // Every continuous joint counts, wheel or not, so two drive wheels plus one continuous caster
  // swivel make three and are refused here.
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
  // Sorting precedes the radius search because it decides which wheel is asked first; the outcome
  // then does not hang on the order of the joints, unless two child names are equal.
  std::stable_sort(left.begin(), left.end(), by_name);
  std::stable_sort(right.begin(), right.end(), by_name);
  double ly = 0.0, ry = 0.0;
  DiffDriveWheels w;
  for (const Wheel& x : left) ly += x.y, w.left_children.push_back(x.child);
  for (const Wheel& x : right) ry += x.y, w.right_children.push_back(x.child);
  // Both sides are non-empty by now, so neither division is by zero. Left wheels at 0.20 and 0.18
  // with right ones at -0.20 and -0.18 give |0.19 - (-0.19)| = 0.38.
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

std::optional<AckermannAxles> detect_ackermann_axles(const XmlElement& root,
                                                    const std::vector<JointPrediction>& joints) {
  std::vector<const JointPrediction*> wheels;
  // Revolute joints are admitted here, unlike in the differential rule, so the name test is what
  // keeps an arm's joints out.
  for (const JointPrediction& j : joints)
    if ((j.kind == JointKind::CONTINUOUS || j.kind == JointKind::REVOLUTE) && names::is_wheel_name(j.child))
      wheels.push_back(&j);
  if (wheels.size() != 4) return std::nullopt;
  const auto transforms = link_world_transforms(root, joints);
  // A link without a transform is placed at the origin and still takes part in the sorting. The
  // explicit Vector3d makes the lambda return a copied vector, not an expression referring into
  // the map.
  auto pos = [&](const JointPrediction* j) {
    const auto it = transforms.find(j->child);
    return it == transforms.end() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(it->second.block<3, 1>(0, 3));
  };
  std::vector<const JointPrediction*> by_x = wheels;
  std::stable_sort(by_x.begin(), by_x.end(), [&](auto* a, auto* b) { return pos(a).x() > pos(b).x(); });
  const double front_x = (pos(by_x[0]).x() + pos(by_x[1]).x()) / 2;
  const double rear_x = (pos(by_x[2]).x() + pos(by_x[3]).x()) / 2;
  // After the descending sort the front mean cannot be the smaller one, so this rejects the case
  // where all four wheels share one x and no axle can be told from the other.
  if (front_x <= rear_x) return std::nullopt;
  // Orders a pair as (left, right).
  auto split = [&](const JointPrediction* a, const JointPrediction* b)
      -> std::optional<std::pair<const JointPrediction*, const JointPrediction*>> {
    if (pos(a).y() == pos(b).y()) return std::nullopt;
    return pos(a).y() > pos(b).y() ? std::make_pair(a, b) : std::make_pair(b, a);
  };
  const auto front = split(by_x[0], by_x[1]);
  const auto rear = split(by_x[2], by_x[3]);
  if (!front || !rear) return std::nullopt;
  // Walks the wheels in joint order, not front to rear, so a rear wheel listed first supplies the
  // radius.
  std::optional<double> radius;
  for (const JointPrediction* w : wheels)
    if (!radius) radius = cylinder_radius(root, w->child);
  if (!radius) return std::nullopt;
  AckermannAxles a;
  a.front_left = front->first->child;
  a.front_right = front->second->child;
  a.rear_left = rear->first->child;
  a.rear_right = rear->second->child;
  // Front wheels at x = 0.30 and 0.28 with rear ones at 0 give a wheelbase of 0.29; y spans of
  // 0.50 in front and 0.54 behind give a track of 0.52.
  a.wheelbase = front_x - rear_x;
  a.track = (std::abs(pos(front->first).y() - pos(front->second).y()) +
             std::abs(pos(rear->first).y() - pos(rear->second).y())) /
            2;
  a.wheel_radius = *radius;
  return a;
}

}  // namespace kinemora::ros2
