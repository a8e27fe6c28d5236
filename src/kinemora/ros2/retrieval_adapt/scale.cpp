/*
 * Picks one factor per world axis and stretches a URDF tree in place by them. The rest-pose
 * rotation of each link is collected first, then the tree is walked once per kind of element, and
 * each element is handed the rotation of the frame its numbers are written in. The walks change
 * positions and sizes but no rpy, so the collected rotations hold throughout and the order of the
 * walks does not matter. Nothing is rolled back when a number fails to parse.
 */
#include "kinemora/ros2/retrieval_adapt/scale.hpp"

#include <cctype>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/number_format.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// Zero counts as unknown on both sides: a measured zero would be a divisor, and a target of zero
// would flatten the robot.
std::optional<double> known(const std::optional<double>& v) {
  return v && *v != 0.0 ? v : std::nullopt;
}

std::optional<double> known(const TargetDims& t, std::string_view key) {
  const auto it = t.find(key);
  return it != t.end() && it->second != 0.0 ? std::optional<double>(it->second) : std::nullopt;
}

// Exactly three whitespace-separated numbers, or std::invalid_argument.
Eigen::Vector3d exact_triple(const std::string& text) {
  std::vector<double> v;
  std::size_t i = 0;
  auto blank = [&](std::size_t k) { return std::isspace(static_cast<unsigned char>(text[k])) != 0; };
  while (i < text.size()) {
    while (i < text.size() && blank(i)) ++i;
    std::size_t j = i;
    while (j < text.size() && !blank(j)) ++j;
    // Trailing blanks leave an empty run here, which is not counted, so "1 2 3 " still gives three
    // numbers.
    if (j > i) v.push_back(urdf_number(std::string_view(text).substr(i, j - i)));
    i = j;
  }
  if (v.size() != 3)
    throw std::invalid_argument("expected 3 numbers, got " + std::to_string(v.size()) + " in '" + text + "'");
  return {v[0], v[1], v[2]};
}

std::string triple_text(const Eigen::Vector3d& v) {
  return format_general(v.x()) + " " + format_general(v.y()) + " " + format_general(v.z());
}

// URDF rpy turns about fixed axes, roll first, then pitch, then yaw, so the matrices multiply as
// Rz Ry Rx. Another order gives a different frame as soon as two angles are non-zero.
Eigen::Matrix3d rpy_rotation(const XmlElement* origin) {
  const auto rpy = urdf_floats(origin ? origin->attribute("rpy") : nullptr, 3);
  return (Eigen::AngleAxisd(rpy[2], Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(rpy[1], Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(rpy[0], Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Holds rotations without translations, because stretching a vector or a size depends on the
// direction of its frame and not on its place. A missing or unknown link name falls back to the
// world axes.
struct Frames {
  std::map<std::string, Eigen::Matrix3d> link_rotation;
  Eigen::Matrix3d of_link(const std::string* name) const {
    if (!name) return Eigen::Matrix3d::Identity();
    const auto it = link_rotation.find(*name);
    return it == link_rotation.end() ? Eigen::Matrix3d::Identity() : it->second;
  }
};

// Visits every element named `tag` below `el` in document order, with the
// rotation of the frame its numbers are written in; `frame` is the frame of
// `el`'s own <origin>.
void visit(XmlElement& el, const Eigen::Matrix3d& frame, const Frames& frames, std::string_view tag,
           const std::function<void(XmlElement&, const Eigen::Matrix3d&)>& fn) {
  // A visual's or collision's geometry lies in the frame its origin places.
  const bool placed = el.name == "visual" || el.name == "collision";
  const Eigen::Matrix3d below = placed ? Eigen::Matrix3d(frame * rpy_rotation(el.find("origin"))) : frame;
  for (XmlElement& child : el.children) {
    // An element's origin is itself written in the outer frame; what lies beside it, such as the
    // geometry, is in the frame that origin has turned.
    const Eigen::Matrix3d& here = child.name == "origin" ? frame : below;
    if (child.name == tag) fn(child, here);
    // Links and joints are siblings in a URDF, so nesting says nothing about their frames. Each
    // one restarts from the table: a joint from its parent link, a link from its own name.
    if (child.name == "joint") {
      const XmlElement* parent = child.find("parent");
      visit(child, frames.of_link(parent ? parent->attribute("link") : nullptr), frames, tag, fn);
    } else if (child.name == "link") {
      visit(child, frames.of_link(child.attribute("name")), frames, tag, fn);
    } else {
      visit(child, here, frames, tag, fn);
    }
  }
}

}  // namespace

// An axle ratio wins over an extent ratio. With a target wheelbase of 3.0 and a measured one of
// 1.5, x gets 2.0 whatever length_m says. If either wheelbase is unknown, length_m 4.0 over a box
// of 2.5 gives 1.6. The measured wheel radius takes no part.
ScaleTriple resolve_scale_factors(const MeasuredDims& measured, const TargetDims& target) {
  ScaleTriple s = {1.0, 1.0, 1.0};
  const auto& bbox = measured.bbox_m;
  const struct {
    std::optional<double> measured_axle;
    const char* axle_key;
    const char* extent_key;
  } planar[2] = {{measured.wheelbase_m, "wheelbase_m", "length_m"}, {measured.track_m, "track_m", "width_m"}};
  for (int i = 0; i < 2; ++i) {
    const auto want_axle = known(target, planar[i].axle_key);
    const auto have_axle = known(planar[i].measured_axle);
    const auto want_extent = known(target, planar[i].extent_key);
    if (want_axle && have_axle)
      s[i] = *want_axle / *have_axle;
    else if (want_extent && bbox && (*bbox)[i] != 0.0)
      s[i] = *want_extent / (*bbox)[i];
  }
  if (const auto h = known(target, "height_m"); h && bbox && (*bbox)[2] != 0.0) s[2] = *h / (*bbox)[2];
  return s;
}

void rescale_urdf(XmlElement& root, const ScaleTriple& scale) {
  const Eigen::Vector3d sv(scale[0], scale[1], scale[2]);
  const Eigen::Matrix3d S = sv.asDiagonal();
  Frames frames;
  for (const auto& [link, m] : link_world_transforms(root, joints_from_urdf(root, false)))
    frames.link_rotation.emplace(link, m.block<3, 3>(0, 0));
  const Eigen::Matrix3d world = Eigen::Matrix3d::Identity();
  // The world scale as seen in a frame; entries at rounding level (a quarter
  // turn's cosine) are cleared so that an axis-aligned frame writes exact zeros.
  auto conjugated = [&](const Eigen::Matrix3d& r) {
    // Reads from right to left: r takes a local vector to world axes, S stretches it, the
    // transpose brings it back. For a frame turned a quarter about z and factors (2, 1, 1), the
    // local y axis lies along world x, so the diagonal becomes (1, 2, 1). A tilted frame also gets
    // off-diagonal entries, which mix the coordinates.
    Eigen::Matrix3d m = r.transpose() * S * r;
    // The threshold is relative to the largest entry: with a largest factor of 2 it is 2e-12.
    const double tiny = 1e-12 * m.cwiseAbs().maxCoeff();
    for (int i = 0; i < 9; ++i)
      if (std::abs(m(i)) <= tiny) m(i) = 0.0;
    return m;
  };
  // The factor along each local axis of a frame.
  auto axis_factors = [&](const Eigen::Matrix3d& r) {
    // Column i of r is local axis i in world axes, so the norm is how much a unit step along it
    // grows. With factors (2, 1, 1), an axis halfway between x and y gets sqrt(2.5), about 1.58. A
    // size can carry only this length; the shear of a tilted shape is not expressed.
    return Eigen::Vector3d((S * r.col(0)).norm(), (S * r.col(1)).norm(), (S * r.col(2)).norm());
  };

  visit(root, world, frames, "origin", [&](XmlElement& el, const Eigen::Matrix3d& r) {
    const std::string* xyz = el.attribute("xyz");
    if (!xyz || xyz->empty()) return;
    el.set("xyz", triple_text(conjugated(r) * exact_triple(*xyz)));
  });
  visit(root, world, frames, "mesh", [&](XmlElement& el, const Eigen::Matrix3d& r) {
    const std::string* text = el.attribute("scale");
    const Eigen::Vector3d m = text && !text->empty() ? exact_triple(*text) : Eigen::Vector3d(1, 1, 1);
    // Multiplies the scale already there instead of replacing it, so a millimetre mesh at 0.001
    // with factor 2 ends at 0.002.
    el.set("scale", triple_text(m.cwiseProduct(axis_factors(r))));
  });
  visit(root, world, frames, "box", [&](XmlElement& el, const Eigen::Matrix3d& r) {
    const std::string* text = el.attribute("size");
    const Eigen::Vector3d b = text && !text->empty() ? exact_triple(*text) : Eigen::Vector3d::Zero();
    el.set("size", triple_text(b.cwiseProduct(axis_factors(r))));
  });
  auto number = [](const XmlElement& el, std::string_view key) {
    const std::string* text = el.attribute(key);
    return text ? urdf_number(*text) : 0.0;
  };
  visit(root, world, frames, "cylinder", [&](XmlElement& el, const Eigen::Matrix3d& r) {
    const double radius = number(el, "radius"), length = number(el, "length");
    const Eigen::Vector3d f = axis_factors(r);
    // A URDF cylinder has a single radius and cannot turn elliptical, hence the mean: factors 2
    // and 1 take a radius of 0.1 to 0.15.
    el.set("radius", format_general(radius * ((f.x() + f.y()) / 2.0)));
    el.set("length", format_general(length * f.z()));
  });
  visit(root, world, frames, "sphere", [&](XmlElement& el, const Eigen::Matrix3d& r) {
    const Eigen::Vector3d f = axis_factors(r);
    el.set("radius", format_general(number(el, "radius") * ((f.x() + f.y() + f.z()) / 3.0)));
  });
}

}  // namespace kinemora::ros2
