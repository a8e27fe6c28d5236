/*
 * Turns JSON cut-plane records into a point and a normal, and works out which box axis and
 * fraction describe such a pair. resolve_planes comes first, since its output has the point and
 * normal that enrich_planes requires. Both measure against the box corners lo and hi, so they need
 * the same box for the fractions to agree. The first bad entry throws, so no partial list is
 * returned.
 */
#include "kinemora/pipeline/cut_planes.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::pipeline {
namespace {

Triple three_numbers(const Json& value, const char* what) {
  if (!value.is_array() || value.size() != 3) throw std::invalid_argument(std::string(what) + " must be three numbers");
  Triple out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!value[i].is_number()) throw std::invalid_argument(std::string(what) + " must be three numbers");
    out[i] = value[i].get<double>();
  }
  return out;
}

double number_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto v = joints::parse_decimal(value.get<std::string>())) return *v;
  }
  throw std::invalid_argument("cut plane t must be a number");
}

bool is_world_form(const Json& plane) { return plane.contains("point") && plane.contains("normal"); }

void require_object(const Json& plane) {
  if (!plane.is_object()) throw std::invalid_argument("a cut plane must be a mapping");
}

}  // namespace

std::vector<Json> resolve_planes(const std::vector<Json>& planes, const Triple& lo, const Triple& hi) {
  std::vector<Json> out;
  for (const Json& plane : planes) {
    require_object(plane);
    if (is_world_form(plane)) {
      Json p = Json::object();
      p["point"] = plane.at("point");
      p["normal"] = plane.at("normal");
      if (!p["point"].is_array() || !p["normal"].is_array())
        throw std::invalid_argument("cut plane point and normal must be sequences");
      out.push_back(std::move(p));
      continue;
    }
    std::string axis = "x";
    if (plane.contains("axis")) {
      const Json& a = plane.at("axis");
      // A non-string axis is taken as its JSON text, so 1 becomes "1", matches no letter below and
      // is dropped like an unknown name.
      axis = a.is_string() ? a.get<std::string>() : a.dump();
    }
    std::transform(axis.begin(), axis.end(), axis.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int index = -1;
    if (axis == "x") index = 0;
    if (axis == "y") index = 1;
    if (axis == "z") index = 2;
    if (index < 0) continue;
    const double t = plane.contains("t") ? number_of(plane.at("t")) : 0.5;
    Triple point{(lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, (lo[2] + hi[2]) / 2.0};
    // With lo 2, hi 10 and t 0.25 the coordinate is 2 + 0.25 * 8 = 4; the other two stay at the
    // box centre.
    point[index] = lo[index] + t * (hi[index] - lo[index]);
    Triple normal{0.0, 0.0, 0.0};
    normal[index] = 1.0;
    Json p = Json::object();
    p["point"] = point;
    p["normal"] = normal;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Json> enrich_planes(const std::vector<Json>& planes, const Triple& lo, const Triple& hi) {
  static const char* const kAxes[3] = {"x", "y", "z"};
  std::vector<Json> out;
  for (const Json& plane : planes) {
    require_object(plane);
    if (!is_world_form(plane)) throw std::invalid_argument("a world-form plane needs point and normal");
    const Triple normal = three_numbers(plane.at("normal"), "cut plane normal");
    const Triple point = three_numbers(plane.at("point"), "cut plane point");
    std::size_t i = 0;
    // The strict comparison keeps the earlier axis on a tie, and the absolute value lets a normal
    // of (0, -1, 0) pick y.
    for (std::size_t k = 1; k < 3; ++k)
      if (std::fabs(normal[k]) > std::fabs(normal[i])) i = k;
    double span = hi[i] - lo[i];
    if (span == 0.0) span = 1.0;
    double t = (point[i] - lo[i]) / span;
    // A point at 12 in a box from 0 to 10 gives 1.2, stored as 1.0. The record keeps its own point
    // and normal, so the exact plane survives clamping, rounding and a tilted normal.
    t = std::isnan(t) ? 0.0 : std::min(1.0, std::max(0.0, t));
    Json p = plane;
    p["axis"] = kAxes[i];
    p["t"] = round_half_even(t, 4);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kinemora::pipeline
