#pragma once
// The tolerant URDF reader of the corpus tools: one harvested URDF file into
// a ParsedRobot holding, per link, the inertial block and the first visual
// and collision geometry, and per joint its type, parent, child, origin,
// axis (with its canonical name), limits, dynamics and mimic data.
//
// It never throws for any input file. A file it cannot use comes back with
// `error` set, no links, no joints and the file stem as its name; the tests,
// in order: "read failed: <why>"; "unexpanded-xacro" when the text holds
// "${" or "<xacro:" outside XML comments (checked before parsing, so broken
// xacro is reported as xacro; a commented-out xacro line does not make an
// expanded file unusable); "xml parse error:
// <expat's message>"; "no <robot> root (got <tag>)" when the root is not
// `robot` and has no direct `robot` child. Malformed or missing numbers
// never fail a file: they read through parse_floats / optional_float as
// absent values or zeros. Only direct children are looked up, tags are
// compared exactly, and everything not named here (materials, transmissions,
// simulator blocks, further visuals) is ignored. This reader is for mining
// corpora; the engine's lenient reader is the one for conversion inputs.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kinemora::corpus {

struct Geometry {
  std::string kind;  // "mesh", "box", "cylinder", "sphere", "capsule" or "none"
  std::optional<std::string> mesh_file;                // "mesh" only: the filename as written
  std::optional<std::array<double, 3>> mesh_scale;     // "mesh" only, when a non-empty scale is written
  std::optional<std::vector<double>> size;             // box (x,y,z); cylinder, capsule (radius, length); sphere (radius)
};

struct Inertial {
  std::optional<double> mass;
  std::array<double, 3> origin_xyz{};
  std::array<double, 3> origin_rpy{};
  std::optional<std::array<double, 6>> inertia;  // ixx, ixy, ixz, iyy, iyz, izz
};

struct Link {
  std::string name;
  std::optional<Inertial> inertial;
  std::optional<Geometry> visual;
  std::optional<Geometry> collision;
};

// Joint limits; angular limits in radians. Each value is absent when the file
// does not give it or gives no number.
struct JointLimit {
  std::optional<double> lower;
  std::optional<double> upper;
  std::optional<double> effort;
  std::optional<double> velocity;
};

struct JointDynamics {
  std::optional<double> damping;
  std::optional<double> friction;
};

struct JointMimic {
  std::optional<std::string> joint;  // the leading joint's name as written
  std::optional<double> multiplier;
  std::optional<double> offset;
};

struct Joint {
  std::string name;             // "" when missing
  std::string type;             // as written, "unknown" when missing
  std::string parent;           // "" when missing
  std::string child;            // "" when missing
  std::array<double, 3> origin_xyz{};
  std::array<double, 3> origin_rpy{};
  std::optional<std::array<double, 3>> axis;  // as written; absent without an axis element
  std::optional<std::string> axis_canonical;  // absent exactly when axis is
  std::optional<double> axis_deviation_deg;   // absent exactly when axis is
  std::optional<JointLimit> limit;
  std::optional<JointDynamics> dynamics;
  std::optional<JointMimic> mimic;
};

struct ParsedRobot {
  std::string name;
  std::string path;
  std::vector<Link> links;
  std::vector<Joint> joints;
  std::optional<std::string> error;

  bool ok() const noexcept { return !error.has_value(); }
};

ParsedRobot parse_urdf_file(const std::filesystem::path& path);

}  // namespace kinemora::corpus
