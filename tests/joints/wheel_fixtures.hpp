#pragma once
// Generated wheels and carts for the wheel-pass tests (metres, world frame,
// z up): discs and rings about any axle, and a four-wheel cart whose wheels
// turn on two axles across its body.
#include <string>
#include <vector>

#include "joints/test_infer_fixtures.hpp"

namespace kinemora::joints::testing {

// A closed disc of `radius` and `width` about `axle` centred on `at`.
inline AssemblyPart disc(const std::string& name, double radius, double width, const Vec3& at,
                         const Vec3& axle = Vec3::UnitY(), int segments = 64) {
  return part(name, oriented(shapes::cylinder(radius, width, segments), axle, at));
}

// A ring (a tube with a thick wall) about `axle` centred on `at`.
inline AssemblyPart ring(const std::string& name, double inner, double outer, double width, const Vec3& at,
                         const Vec3& axle = Vec3::UnitY(), int segments = 64) {
  return part(name, oriented(bored_cylinder(inner, outer, width, segments), axle, at));
}

inline AssemblyPart block(const std::string& name, const Vec3& size, const Vec3& centre) {
  return part(name, shapes::box(size, centre));
}

// Where the cart's wheels stand: x fore/aft, y across, the axle height.
inline constexpr double kCartWheelbaseHalf = 0.14;
inline constexpr double kCartTrackHalf = 0.16;
inline constexpr double kCartAxleZ = 0.066;
inline constexpr double kCartWheelRadius = 0.06;

inline Vec3 cart_wheel_centre(bool front, bool left) {
  return {front ? kCartWheelbaseHalf : -kCartWheelbaseHalf, left ? kCartTrackHalf : -kCartTrackHalf, kCartAxleZ};
}

enum class WheelBuild { kOneSolid, kTyreHubRim };
enum class WheelOrder { kAxleByAxle, kSideBySide };  // fl fr rl rr, or fl rl fr rr

// A body on two axles (rods along y under it) with a wheel at each end of
// each axle. A one-solid wheel is a bored disc on its axle; the three-solid
// wheel is a hub bored for the axle, a rim around the hub and a tyre around
// the rim. Wheel parts are named "<prefix>_fl", "<prefix>_fr", ... (front,
// rear, left = +y, right).
inline std::vector<AssemblyPart> cart(WheelBuild build = WheelBuild::kOneSolid,
                                      WheelOrder order = WheelOrder::kAxleByAxle) {
  std::vector<AssemblyPart> parts;
  parts.push_back(block("body", Vec3(0.40, 0.24, 0.06), Vec3(0.0, 0.0, kCartAxleZ + 0.006 + 0.03)));
  for (bool front : {true, false})
    parts.push_back(part(front ? "front_axle" : "rear_axle",
                         oriented(shapes::cylinder(0.006, 2 * kCartTrackHalf + 0.04, 48), Vec3::UnitY(),
                                  Vec3(front ? kCartWheelbaseHalf : -kCartWheelbaseHalf, 0.0, kCartAxleZ))));
  std::vector<std::pair<bool, bool>> spots = {{true, true}, {true, false}, {false, true}, {false, false}};
  if (order == WheelOrder::kSideBySide) spots = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& [front, left] : spots) {
    const std::string tag = std::string(front ? "f" : "r") + (left ? "l" : "r");
    const Vec3 at = cart_wheel_centre(front, left);
    if (build == WheelBuild::kOneSolid) {
      parts.push_back(ring("wheel_" + tag, 0.006, kCartWheelRadius, 0.03, at));
    } else {
      parts.push_back(ring("hub_" + tag, 0.006, 0.025, 0.03, at));
      parts.push_back(ring("rim_" + tag, 0.025, 0.045, 0.03, at));
      parts.push_back(ring("tyre_" + tag, 0.045, kCartWheelRadius, 0.03, at));
    }
  }
  return parts;
}

}  // namespace kinemora::joints::testing
