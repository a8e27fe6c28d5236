#pragma once
// A lenient URDF reader for descriptions other programs wrote (exporter
// packages, URDF import, benchmarks), and their zero-pose forward kinematics.
//
// The strict reader (urdf_reader.hpp) builds a Robot and refuses anything that
// is not a complete, valid description. This one keeps the kinematic skeleton
// and the visual meshes and tolerates the rest:
// - links and joints are kept in document order; a link or joint without a
//   name, a joint without parent or child is skipped;
// - the joint type is kept as written (any text);
// - per visual: the mesh file name and scale when the geometry is a <mesh>,
//   the kind and sizes of a <box>, <sphere> or <cylinder> (box: size x y z;
//   sphere: radius; cylinder: radius, length), the origin;
// - per link: the mass its <inertial> states, when that reads as a number
//   (an unreadable one counts as not stated);
// - per joint: the origin, the axis only when an <axis> element is present,
//   the lower and upper limit, the effort and the velocity each only when
//   written, the mimic element;
// - other elements are ignored.
// Text that is not well-formed XML, a root other than <robot>, and a number or
// vector that does not parse (origin, axis, scale, limit, mimic) throw
// UrdfParseError naming the link or joint and the attribute.
//
// zero_pose_link_transforms: the pose of every link's frame in the frame of
// its tree's root link with every joint at zero (the chain of joint origins).
// A link that is no joint's child is a root, placed at the identity. When two
// joints name the same child the later one wins. Links in a joint cycle that
// no root reaches have no entry.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

namespace kinemora::engine {

struct LoosePrimitive {
  std::string kind;           // "box", "sphere" or "cylinder"
  std::vector<double> sizes;  // box: x y z; sphere: radius; cylinder: radius, length
};

struct LooseVisual {
  std::optional<std::string> mesh_filename;         // absent: not a <mesh> geometry (or no geometry)
  std::optional<LoosePrimitive> primitive;          // a box, sphere or cylinder geometry
  std::optional<std::array<double, 3>> mesh_scale;  // one written factor is repeated on all three axes
  std::optional<Eigen::Isometry3d> origin;          // pose in the link frame, when written
};

struct LooseLink {
  std::string name;
  std::vector<LooseVisual> visuals;
  std::optional<double> mass;  // kg, as <inertial><mass value> states it
};

struct LooseMimic {
  std::string joint;
  std::optional<double> multiplier;
  std::optional<double> offset;
};

struct LooseJoint {
  std::string name;
  std::string type;
  std::string parent;
  std::string child;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
  std::optional<Eigen::Vector3d> axis;
  std::optional<double> lower;
  std::optional<double> upper;
  std::optional<double> effort;
  std::optional<double> velocity;
  bool has_limit = false;
  std::optional<LooseMimic> mimic;
};

struct LooseUrdf {
  std::string name;
  std::vector<LooseLink> links;
  std::vector<LooseJoint> joints;
};

LooseUrdf parse_urdf_loosely(std::string_view text);

std::map<std::string, Eigen::Isometry3d> zero_pose_link_transforms(const LooseUrdf& urdf);

}  // namespace kinemora::engine
