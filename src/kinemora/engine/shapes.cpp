/*
 * Makes geometry values for links, refusing sizes no body can have with RobotPhysicsError and an
 * empty mesh filename with RobotModelError.
 */
#include "kinemora/engine/shapes.hpp"

#include <cmath>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/number_text.hpp"

namespace kinemora::engine {
namespace {

double positive(const char* what, double value) {
  // The negated form also catches NaN, which fails every comparison.
  if (!(std::isfinite(value) && value > 0.0)) {
    throw RobotPhysicsError(std::string(what) + " must be a positive finite size, got " +
                            format_number(value));
  }
  return value;
}

}  // namespace

Geometry box(double x, double y, double z) {
  // Braces evaluate left to right, so the first bad size in x, y, z order is the one reported.
  return Box{{positive("box size x", x), positive("box size y", y), positive("box size z", z)}};
}

Geometry cylinder(double radius, double length) {
  return Cylinder{positive("cylinder radius", radius), positive("cylinder length", length)};
}

Geometry sphere(double radius) { return Sphere{positive("sphere radius", radius)}; }

Geometry mesh(std::string filename) {
  if (filename.empty()) throw RobotModelError("mesh filename must not be empty");
  return Mesh{std::move(filename), std::nullopt};
}

}  // namespace kinemora::engine
