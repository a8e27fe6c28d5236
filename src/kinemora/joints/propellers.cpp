/*
 * Reduces a part's vertices to a frame of principal directions, extents and per-sector radii, and
 * decides from that frame alone whether the part is a flat blade set. For each joint the frame of
 * the child is built once and passed through the shape tests; a child whose name matches skips the
 * tests on blades and parent, the others must pass them all. The frame's normal and centre then
 * become the joint's axis and origin.
 */
#include "kinemora/joints/propellers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;

// A part read in the frame of its own spread: its vertex mean, its plane
// normal (least spread) and in-plane directions, its extents along them and
// the outermost radius about the normal per sector.
struct BladeFrame {
  // The three directions are unit length and square to each other; their signs are arbitrary, as
  // eigenvectors come with either.
  Vec3 centre, normal, major, minor;
  double thickness = 0.0, length = 0.0, width = 0.0;
  double radius = 0.0;  // the outermost vertex distance from the normal line
  std::array<double, kPropellerSectors> sector{};  // 0: no vertex there
};

std::optional<BladeFrame> blade_frame(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.rows() < 4) return std::nullopt;
  BladeFrame f;
  f.centre = v.colwise().mean().transpose();
  const Vertices centred = v.rowwise() - f.centre.transpose();
  // The solver returns eigenvalues in increasing order, so column 0 is the direction of least
  // spread and column 2 that of the greatest. The scatter matrix is not divided by the vertex
  // count, as only its directions are used.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> pca(centred.transpose() * centred);
  if (pca.info() != Eigen::Success) return std::nullopt;
  f.normal = pca.eigenvectors().col(0).normalized();
  f.minor = pca.eigenvectors().col(1).normalized();
  f.major = pca.eigenvectors().col(2).normalized();
  const auto span = [&](const Vec3& d) {
    const Eigen::VectorXd t = centred * d;
    return t.maxCoeff() - t.minCoeff();
  };
  f.thickness = span(f.normal);
  f.length = span(f.major);
  f.width = span(f.minor);
  for (Eigen::Index r = 0; r < centred.rows(); ++r) {
    const Vec3 p = centred.row(r).transpose();
    const double x = p.dot(f.major), y = p.dot(f.minor);
    const double rho = std::hypot(x, y);
    const double a = std::atan2(y, x);
    // The angle from -pi to pi is mapped onto 36 sectors of 10 degrees: angle 0 falls in sector
    // 18, pi/2 in 27. An angle of exactly pi gives 36, which the remainder wraps to sector 0 and
    // keeps inside the array.
    const auto k = static_cast<std::size_t>((a + M_PI) / (2.0 * M_PI) * kPropellerSectors) % kPropellerSectors;
    f.sector[k] = std::max(f.sector[k], rho);
    f.radius = std::max(f.radius, rho);
  }
  return f;
}

bool flat(const BladeFrame& f) { return f.width > 0.0 && f.thickness <= kPropellerFlatness * f.width; }

// Each opposite pair is visited twice, once from either side, so matches come in twos. With all 36
// sectors filled the share asks for 30.6, which means 32. For a radius of 0.1, opposite radii of
// 0.095 and 0.088 match, being within 0.01; 0.028 against an empty sector matches as near the hub;
// 0.05 against an empty one does not.
bool half_turn_symmetric(const BladeFrame& f) {
  if (!(f.radius > 0.0)) return false;
  int filled = 0, matching = 0;
  constexpr int half = kPropellerSectors / 2;
  for (int k = 0; k < kPropellerSectors; ++k) {
    const double a = f.sector[k], b = f.sector[(k + half) % kPropellerSectors];
    if (a == 0.0 && b == 0.0) continue;
    ++filled;
    const bool near_hub = a <= kPropellerHubFraction * f.radius && b <= kPropellerHubFraction * f.radius;
    if (near_hub || (a > 0.0 && b > 0.0 && std::abs(a - b) <= kPropellerSymmetryTol * f.radius)) ++matching;
  }
  return filled > 0 && matching >= kPropellerSymmetricShare * filled;
}

// Blades reaching out from a hub, not a round disc.
bool has_blades(const BladeFrame& f) {
  // A long narrow part passes on its extents alone. One with similar extents both ways, such as a
  // four-bladed cross, must show a sector that stays near the hub; empty sectors are passed over,
  // since their 0 means no vertex rather than a short radius.
  if (f.width > 0.0 && f.length >= kPropellerMinAspect * f.width) return true;
  double smallest = f.radius;
  for (double r : f.sector)
    if (r > 0.0) smallest = std::min(smallest, r);
  return smallest <= kPropellerHubFraction * f.radius;
}

// The parent holds the blade at its hub, from one side: see the header.
bool held_at_hub(const BladeFrame& f, const AssemblyPart& parent) {
  const auto& v = parent.mesh.vertices;
  // With a length of 0.2 and a thickness of 0.004, parent vertices up to 0.012 from the plane
  // count as touching.
  const double gap = kPropellerTouchGap * f.length;
  const double half = 0.5 * f.thickness;
  bool touches = false, above = false, below = false;
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec3 p = v.row(r).transpose() - f.centre;
    const double h = p.dot(f.normal);
    const double rho = (p - h * f.normal).norm();
    if (rho > f.radius) continue;
    // The side is noted before the touch test, so a parent vertex far above or below still counts
    // towards holding the blade from both sides, as long as it lies within the footprint.
    if (h > half) above = true;
    if (h < -half) below = true;
    if (std::abs(h) > half + gap) continue;
    if (rho > kPropellerHubFraction * f.radius) return false;  // it touches a blade, not the hub
    touches = true;
  }
  return touches && !(above && below);
}

}  // namespace

bool propeller_name(std::string_view name) {
  static const std::set<std::string, std::less<>> words = {
      "prop",  "props",  "propeller", "propellers", "rotor",   "rotors",    "blade",
      "blades", "cw",    "ccw",       "propcw",     "propccw", "propellercw", "propellerccw"};
  std::string word;
  // The loop runs one step past the end, where c is 0 and acts as a separator, so a word that ends
  // the name is tested too. Digits and underscores also separate: "arm2_ccw" yields "arm" and then
  // "ccw", which matches, while "proper" is one word and does not.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (c < 0x80 && std::isalpha(c)) {
      word.push_back(static_cast<char>(std::tolower(c)));
      continue;
    }
    if (!word.empty() && words.count(word)) return true;
    word.clear();
  }
  return false;
}

bool is_blade_set(const AssemblyPart& part) {
  const auto f = blade_frame(part);
  return f && flat(*f) && half_turn_symmetric(*f);
}

void spin_propellers(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  // Collected before any joint is changed; an unnamed child that is itself the parent of some
  // joint is not taken for a propeller.
  std::set<std::string, std::less<>> carriers;
  for (const auto& j : joints) carriers.insert(j.parent);
  for (auto& joint : joints) {
    // Rotor joints are recognised by their source alone, so they keep their result only if it was
    // set before this call.
    if (model::is_declared_source(joint.source) || joint.source == kRotorSource) continue;
    const AssemblyPart* child = lookup.find(joint.child);
    if (child == nullptr) continue;
    const auto f = blade_frame(*child);
    if (!f || !flat(*f) || !half_turn_symmetric(*f)) continue;
    const bool named = propeller_name(joint.child);
    if (!named) {
      const AssemblyPart* parent = lookup.find(joint.parent);
      if (parent == nullptr || carriers.count(joint.child) || !has_blades(*f) || !held_at_hub(*f, *parent)) continue;
    }
    Vec3 axis = f->normal;
    // Flipping the axis so that its largest component is positive removes the arbitrary
    // eigenvector sign: (0.1, 0, -0.99) becomes (-0.1, 0, 0.99).
    Eigen::Index lead = 0;
    axis.cwiseAbs().maxCoeff(&lead);
    if (axis[lead] < 0.0) axis = -axis;
    joint.kind = JointKind::CONTINUOUS;
    joint.axis = Triple{axis.x(), axis.y(), axis.z()};
    joint.origin_xyz = Triple{f->centre.x(), f->centre.y(), f->centre.z()};
    joint.limits.reset();
    joint.confidence = named ? kPropellerNamedConfidence : kPropellerShapeConfidence;
    joint.source = std::string(named ? kSourcePropellerNamed : kSourcePropellerShape);
  }
}

}  // namespace kinemora::joints
