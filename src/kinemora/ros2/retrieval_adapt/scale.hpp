#pragma once
// Bringing a retrieved URDF to the size a mission states.
//
// resolve_scale_factors(measured, target): one factor per axis, 1.0 unless
// both sides know a dimension for it (a value known when present and not
// zero). X: target / measured wheelbase, else target length_m / bbox x;
// Y: the same with track and width_m / bbox y; Z: height_m / bbox z only.
// Other target keys are ignored. The factors are independent.
//
// rescale_urdf(root, scale): the robot stretched by the factors along the
// WORLD axes of its rest pose, in place. Every number is rewritten where it
// stands (".6g"), but in its own frame: a vector v written in a frame whose
// rest-pose world rotation is R becomes R^T S R v, and a size along a local
// axis e is multiplied by |S R e|. So a wheel link turned a quarter about x
// has its cylinder length follow the world y factor. The frames: a joint's
// origin is in its parent link's frame; a visual, collision or inertial
// origin in its link's frame; a geometry's sizes in its element's frame (the
// link's rotation times the element origin's rpy); any other origin in the
// frame of the nearest enclosing joint or link, world axes when there is
// none. With axis-aligned frames this is the per-axis product; rotations,
// axes, limits, masses and inertias keep their text.
//   - origin: xyz (absent or empty: untouched, nothing added);
//   - mesh scale ("1 1 1" when absent or empty), box size ("0 0 0");
//   - cylinder radius by the mean of its local x and y factors, length by its
//     local z factor (both written, "0" when absent); sphere radius by the
//     mean of the three.
// A triple that is not exactly three numbers, or a radius or length that is
// not one number, throws std::invalid_argument; elements rewritten before it
// stay rewritten. The joint reader's ModelFromUrdfError passes through.
#include <array>
#include <map>
#include <optional>
#include <string>

#include "kinemora/export/xml_tree.hpp"

namespace kinemora::ros2 {

using ScaleTriple = std::array<double, 3>;

// What was measured on the file, metres; absent when not measured.
struct MeasuredDims {
  std::optional<std::array<double, 3>> bbox_m;
  std::optional<double> wheelbase_m;
  std::optional<double> track_m;
  std::optional<double> wheel_radius_m;
};

// The mission's dimensions by key ("length_m", "width_m", "height_m",
// "wheelbase_m", "track_m", ...), metres.
using TargetDims = std::map<std::string, double, std::less<>>;

ScaleTriple resolve_scale_factors(const MeasuredDims& measured, const TargetDims& target);

void rescale_urdf(formats::XmlElement& root, const ScaleTriple& scale);

}  // namespace kinemora::ros2
