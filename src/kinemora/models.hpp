#pragma once
// The records every stage of a conversion passes: parts and their geometry,
// B-rep face features, joint kinds and predictions.
//
// Records are plain mutable values with fields in a fixed order. Units are
// metres, radians, kilograms and kg/m^3; positions and directions are in the
// assembly's world frame; colours are RGBA in 0..1; an orientation is a
// roll-pitch-yaw triple about the fixed x, y, z axes. None of these types
// refers to the robot-model engine: robot-model assembly translates them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/json.hpp"

namespace kinemora {

using Triple = std::array<double, 3>;
using Rgba = std::array<double, 4>;
using Vertices = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
using Faces = Eigen::Matrix<std::int64_t, Eigen::Dynamic, 3, Eigen::RowMajor>;

// A cylindrical B-rep face (shaft, bore or boss).
struct CylinderFeature {
  Triple axis_origin;  // a point on the axis
  Triple axis_dir;     // unit axis direction
  double radius = 0.0;
  double area = 0.0;
  bool operator==(const CylinderFeature&) const = default;
};

// A planar B-rep face; the normal's sense is as the surface stores it.
struct PlaneFeature {
  Triple point;   // centre of area
  Triple normal;  // unit normal
  double area = 0.0;
  bool operator==(const PlaneFeature&) const = default;
};

// A spherical B-rep face (ball or socket).
struct SphereFeature {
  Triple center;
  double radius = 0.0;
  double area = 0.0;
  bool operator==(const SphereFeature&) const = default;
};

// The B-rep face features of one solid (STEP/IGES inputs only).
struct BRepFeatures {
  std::vector<CylinderFeature> cylinders;
  std::vector<PlaneFeature> planes;
  std::vector<SphereFeature> spheres;
  bool operator==(const BRepFeatures&) const = default;
};

// One CAD solid's display geometry kept apart inside a merged link.
struct VisualComponent {
  std::string name;
  Vertices vertices;
  Faces faces;
  std::optional<Rgba> color;
};

// A fitted collision proxy placed in the world frame.
// dims: "box" full side lengths (x, y, z); "cylinder" radius then length
// along its own z; "sphere" radius.
struct PrimitiveCollision {
  std::string shape;
  std::vector<double> dims;
  Triple xyz{0.0, 0.0, 0.0};
  Triple rpy{0.0, 0.0, 0.0};
  bool operator==(const PrimitiveCollision&) const = default;
};

// A named, massless connection frame fixed to a parent link.
struct PortFrame {
  std::string name;
  std::string parent;
  Triple xyz{0.0, 0.0, 0.0};
  Triple rpy{0.0, 0.0, 0.0};
  bool operator==(const PortFrame&) const = default;
};

// One rigid part's triangle mesh and everything later stages attach to it.
struct PartMesh {
  std::string name;
  Vertices vertices;
  Faces faces;
  std::optional<std::filesystem::path> visual_path;
  std::optional<Vertices> visual_vertices;
  std::optional<Faces> visual_faces;
  std::vector<VisualComponent> visual_components;
  std::vector<std::string> collision_paths;
  std::vector<PrimitiveCollision> collision_primitives;
  std::optional<Rgba> color;
  std::optional<double> density;  // kg/m^3
  std::optional<double> mass;     // kg; preferred to density
  std::optional<bool> is_watertight;
  std::optional<BRepFeatures> brep;
  std::vector<std::string> merged_from;
  std::vector<std::string> assembly_path;  // enclosing assemblies, outermost first

  // Number of triangles (rows of faces).
  std::int64_t num_triangles() const noexcept { return faces.rows(); }
};

// Named real values in a fixed order: the learned-model feature vectors.
using FeatureMap = std::vector<std::pair<std::string, double>>;

// A part as a node of the assembly; parent_index -1 when none is recorded.
struct AssemblyPart {
  PartMesh mesh;
  int parent_index = -1;
  // The part's shape features once computed (ml::cached_part_features); empty
  // until then. A cache, not data: never serialised or compared, filled even
  // through a const part, copied with the part. Whoever replaces the mesh of
  // a part in place after features were asked resets it.
  mutable std::optional<FeatureMap> shape_feats;
};

// Joint types, a string enumeration whose values are the URDF type names.
enum class JointKind { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC, SPHERICAL, PLANAR, SCREW };

inline constexpr std::array<JointKind, 7> kAllJointKinds = {
    JointKind::FIXED,     JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC,
    JointKind::SPHERICAL, JointKind::PLANAR,   JointKind::SCREW};

// "fixed", "revolute", ...
std::string_view to_string(JointKind kind) noexcept;
// Exact (case-sensitive) lookup of a value string; throws std::invalid_argument
// naming the text for anything that is none of the seven values.
JointKind joint_kind_from_string(std::string_view value);
// Member name ("REVOLUTE") for bindings and messages.
std::string_view joint_kind_member_name(JointKind kind) noexcept;

// Every kind but FIXED: the child can move relative to the parent, so its
// link frame sits at the joint origin.
constexpr bool is_movable(JointKind kind) noexcept { return kind != JointKind::FIXED; }
// REVOLUTE, CONTINUOUS and PRISMATIC: the one-axis kinds, which carry an axis
// (and, but for CONTINUOUS, limits) and count as the robot's articulation.
constexpr bool is_single_axis(JointKind kind) noexcept {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}
// SPHERICAL, PLANAR and SCREW: the kinds a robot model writes as a chain of
// simpler joints, none of which carries a frame rotation (origin_rpy plays
// no part; their axis is in world directions).
constexpr bool is_chain_kind(JointKind kind) noexcept {
  return kind == JointKind::SPHERICAL || kind == JointKind::PLANAR || kind == JointKind::SCREW;
}

// One predicted joint between two parts named by their part names.
struct JointPrediction {
  std::string parent;
  std::string child;
  JointKind kind = JointKind::FIXED;
  std::optional<Triple> axis;  // unit vector in the joint frame
  Triple origin_xyz{0.0, 0.0, 0.0};
  Triple origin_rpy{0.0, 0.0, 0.0};
  std::optional<std::pair<double, double>> limits;  // rad, or m for prismatic
  std::optional<std::string> limits_source;
  std::optional<bool> actuated;
  double confidence = 1.0;
  std::string source = "default";
  std::optional<std::pair<std::string, double>> mimic;  // leader child, multiplier
  std::optional<double> screw_lead;                     // m per full turn
  bool is_loop = false;
  // A fixed joint whose origin a person placed (a review edit): its child link
  // takes its frame at origin_xyz, as an articulated joint's child does,
  // instead of sharing its parent's frame. Not part of the map form.
  bool origin_placed = false;
  // The turn (roll, pitch, yaw, world directions, about origin_xyz) the
  // child's geometry and everything below it take at joint value zero.
  // Absent, the joint frame's whole turn origin_rpy carries them (a unit's
  // calibrated zero offset turns its arm so); a frame a person re-oriented
  // in review carries nothing, (0, 0, 0): the meshes stay where the CAD put
  // them and the frame only reads the motion in other directions. Not part
  // of the map form.
  std::optional<Triple> child_turn;
  // The effort (N m, or N for prismatic) and velocity (rad/s, or m/s) bounds
  // and the mimic offset (rad, or m) a source states for the joint (an
  // exporter's URDF); absent, the robot model's defaults hold. Not part of
  // the map form.
  std::optional<double> stated_effort;
  std::optional<double> stated_velocity;
  std::optional<double> mimic_offset;
  // What the geometry showed, or failed to show, at this interface, in words
  // a reviewer reads: the review row's notes of a joint left fixed (why it
  // was kept fixed). Not part of the map form.
  std::string evidence;

  bool operator==(const JointPrediction&) const = default;
};

// Map form of a joint: the fourteen field names in order, absent values null.
Json to_json(const JointPrediction& joint);

}  // namespace kinemora
