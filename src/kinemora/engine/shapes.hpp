#pragma once
// Geometry and appearance of a link's visuals and collisions.
//
// Sizes are in metres. The constructors box, cylinder and sphere demand
// positive finite sizes and throw RobotPhysicsError otherwise; mesh takes the
// file reference as written into the URDF ("meshes/part_visual.stl",
// relative to the package directory) and never opens the file. The structs
// themselves hold any values, so a model read from a file can carry a bad
// size for validate_robot to report.
#include <optional>
#include <string>
#include <variant>

#include "kinemora/models.hpp"

namespace kinemora::engine {

struct Box {
  Triple size{0.0, 0.0, 0.0};  // full edge lengths along the shape's x, y, z
  bool operator==(const Box&) const = default;
};

struct Cylinder {
  double radius = 0.0;
  double length = 0.0;  // along the shape's z, centred on its origin
  bool operator==(const Cylinder&) const = default;
};

struct Sphere {
  double radius = 0.0;
  bool operator==(const Sphere&) const = default;
};

struct Mesh {
  std::string filename;
  std::optional<Triple> scale;  // absent: not written, the file's own unit
  bool operator==(const Mesh&) const = default;
};

using Geometry = std::variant<Box, Cylinder, Sphere, Mesh>;

Geometry box(double x, double y, double z);
Geometry cylinder(double radius, double length);
Geometry sphere(double radius);
Geometry mesh(std::string filename);

// RGBA, each channel in 0..1.
struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;
  bool operator==(const Color&) const = default;
};

// A named visual material. Several visuals may share a name while each
// keeps its own colour: every visual writes its material in full.
struct Material {
  std::string name;
  std::optional<Color> color;
  bool operator==(const Material&) const = default;
};

}  // namespace kinemora::engine
