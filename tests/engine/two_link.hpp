#pragma once
// A two-link arm built through RobotBuilder: "base" (root, box) and "upper"
// (cylinder) on the revolute joint "j_upper" about y, range (-1.2, 0.8).
#include "kinemora/engine/engine.hpp"

namespace kinemora::engine::testing {

inline RobotBuilder two_link_arm() {
  RobotBuilder b("two_link");
  b.link("base")
      .visual(box(0.2, 0.2, 0.1), {.xyz = {0, 0, 0.05}, .material = Material{"mat_808080ff", Color{0.5, 0.5, 0.5, 1}}})
      .collision(box(0.2, 0.2, 0.1), {.xyz = {0, 0, 0.05}})
      .mass(2.0, {.origin_xyz = {0, 0, 0.05}, .inertia = InertiaTensor(0.0083, 0.0083, 0.0133)})
      .root();
  b.link("upper", {.parent = "base"})
      .visual(cylinder(0.03, 0.4), {.xyz = {0, 0, 0.2}, .name = "shaft"})
      .collision(cylinder(0.03, 0.4), {.xyz = {0, 0, 0.2}})
      .mass(0.5, {.origin_xyz = {0, 0, 0.2}, .inertia = InertiaTensor(0.0068, 0.0068, 0.000225)})
      .revolute({.axis = {0, 1, 0}, .limits = std::pair{-1.2, 0.8}, .xyz = {0, 0, 0.1}, .name = "j_upper"})
      .commit();
  return b;
}

}  // namespace kinemora::engine::testing
