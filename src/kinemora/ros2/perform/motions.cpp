/*
 * Holds a fixed set of looping motions as JSON and works out the joint angles of a motion at a
 * phase of its cycle. The library is assembled once by small builder helpers and kept in a
 * function-local static, which both the name list and the JSON text read, so the two cannot drift
 * apart. Evaluation does not depend on the library: joint_angles takes a motion object and a joint
 * table, matches tracks to joints by role and side, and has sample_track interpolate each matching
 * angle. Keys are parsed and sorted again on each call, so no state passes from one sample to the
 * next.
 */
#include "kinemora/ros2/perform/motions.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kinemora::ros2::perform {
namespace {

Json keys(std::initializer_list<std::pair<double, double>> pairs) {
  Json out = Json::array();
  for (const auto& [p, a] : pairs) out.push_back(Json::array({p, a}));
  return out;
}

// A zero right_phase is left out of the object because joint_angles reads a missing one as 0.0.
// With 0.5 the right side runs half a cycle apart: at phase 0.25 of march the left hip_pitch is at
// its peak of 0.7 while the right is sampled at 0.75 and gives 0.0.
Json track(const char* base, const char* sides, std::initializer_list<std::pair<double, double>> k,
           double right_phase = 0.0) {
  Json t = Json::object();
  t["base"] = base;
  t["sides"] = sides;
  if (right_phase != 0.0) t["right_phase"] = right_phase;
  t["keys"] = keys(k);
  return t;
}

Json motion(double period, double advance, const char* description, std::vector<Json> tracks) {
  Json m = Json::object();
  m["period"] = period;
  if (advance != 0.0) m["advance"] = advance;
  m["description"] = description;
  m["tracks"] = Json(std::move(tracks));
  return m;
}

// Insertion order matters, since known_motions reports the names in it. Each track starts at phase
// 0.0 and ends at 1.0 with the same angle; as sampling does not blend across the wrap, unequal
// ends would make the joint jump once per cycle.
Json build_library() {
  Json lib = Json::object();
  lib["arms_up_down"] = motion(3.0, 0.0, "Both arms raise overhead and lower, together.",
                               {track("shoulder_pitch", "both", {{0.0, 0.0}, {0.5, -2.6}, {1.0, 0.0}}),
                                track("elbow", "both", {{0.0, 0.0}, {0.5, 0.3}, {1.0, 0.0}})});
  // Two keys of equal angle hold a joint still for the whole cycle, so only the right elbow moves
  // here. The two shoulder_roll tracks name different sides and therefore do not overwrite each
  // other.
  lib["wave"] = motion(1.6, 0.0, "Right arm lifted out to the side, forearm waving.",
                       {track("shoulder_roll", "right", {{0.0, -1.4}, {1.0, -1.4}}),
                        track("shoulder_pitch", "right", {{0.0, -0.3}, {1.0, -0.3}}),
                        track("elbow", "right", {{0.0, 0.4}, {0.5, 1.5}, {1.0, 0.4}}),
                        track("shoulder_roll", "left", {{0.0, -0.15}, {1.0, -0.15}})});
  lib["squat"] = motion(2.6, 0.0, "Deep knee bend (squat / push-up cadence), arms forward for balance.",
                        {track("hip_pitch", "both", {{0.0, 0.0}, {0.5, 0.9}, {1.0, 0.0}}),
                         track("knee", "both", {{0.0, 0.05}, {0.5, 1.6}, {1.0, 0.05}}),
                         track("ankle_pitch", "both", {{0.0, 0.0}, {0.5, -0.7}, {1.0, 0.0}}),
                         track("shoulder_pitch", "both", {{0.0, -0.2}, {0.5, -1.4}, {1.0, -0.2}}),
                         track("elbow", "both", {{0.0, 0.2}, {0.5, 0.9}, {1.0, 0.2}})});
  lib["march"] = motion(1.4, 0.0, "March in place: legs alternate, arms counter-swing.",
                        {track("hip_pitch", "both", {{0.0, 0.0}, {0.25, 0.7}, {0.5, 0.0}, {1.0, 0.0}}, 0.5),
                         track("knee", "both", {{0.0, 0.1}, {0.25, 1.1}, {0.5, 0.1}, {1.0, 0.1}}, 0.5),
                         track("shoulder_pitch", "both", {{0.0, 0.5}, {0.5, -0.5}, {1.0, 0.5}}, 0.5),
                         track("elbow", "both", {{0.0, 0.5}, {1.0, 0.5}})});
  // Hip and shoulder of one side carry opposite signs at the same phase (-0.35 against 0.4 at 0.0,
  // 0.45 against -0.4 at 0.5), which gives the counter-swing. One cycle advances 0.45 * 1.2 = 0.54
  // m.
  lib["walk"] = motion(1.2, 0.45, "Walk forward: alternating step gait, arms counter-swing, base glides ahead.",
                       {track("hip_pitch", "both", {{0.0, -0.35}, {0.5, 0.45}, {1.0, -0.35}}, 0.5),
                        track("knee", "both", {{0.0, 0.1}, {0.35, 0.9}, {0.6, 0.1}, {1.0, 0.1}}, 0.5),
                        track("ankle_pitch", "both", {{0.0, 0.1}, {0.5, -0.2}, {1.0, 0.1}}, 0.5),
                        track("shoulder_pitch", "both", {{0.0, 0.4}, {0.5, -0.4}, {1.0, 0.4}}, 0.5),
                        track("elbow", "both", {{0.0, 0.35}, {1.0, 0.35}})});
  return lib;
}

// Python's float %: the remainder takes the divisor's sign, so it lies in [0, 1).
double wrap_phase(double phase) {
  // fmod keeps the sign of the dividend: -0.25 stays -0.25 and needs the added 1.0 to become 0.75,
  // while 1.25 gives 0.25 directly.
  double p = std::fmod(phase, 1.0);
  if (p < 0.0) p += 1.0;
  if (p >= 1.0) p = 0.0;  // -tiny + 1.0 rounds up to 1.0
  return p;
}

}  // namespace

const std::set<std::string>& known_bases() {
  static const std::set<std::string> bases = {"ankle_pitch", "ankle_roll",    "elbow",          "hip_pitch",
                                              "hip_roll",    "hip_yaw",       "knee",           "shoulder_pitch",
                                              "shoulder_roll", "shoulder_yaw", "torso",         "wrist_roll"};
  return bases;
}

const Json& motions() {
  static const Json library = build_library();
  return library;
}

std::vector<std::string> known_motions() {
  std::vector<std::string> names;
  for (const auto& [name, m] : motions().items()) names.push_back(name);
  return names;
}

std::string motions_json(int indent) {
  Json doc = Json::object();
  doc["motions"] = motions();
  doc["default"] = std::string(kDefaultMotion);
  return doc.dump(indent, ' ', /*ensure_ascii=*/true);
}

double sample_track(const Json& keys, double phase) {
  const double p = wrap_phase(phase);
  std::vector<std::pair<double, double>> sorted;
  for (const Json& k : keys) {
    if (!k.is_array() || k.size() != 2) throw std::invalid_argument("a motion key is not a [phase, angle] pair");
    sorted.emplace_back(k.at(0).get<double>(), k.at(1).get<double>());
  }
  // front() and back() below need at least one element, so this test has to come before them.
  if (sorted.empty()) throw std::out_of_range("a motion track has no keys");
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (p <= sorted.front().first) return sorted.front().second;
  // Example: keys (0.0, 0.4) and (0.5, 1.5) at p = 0.25 give t = 0.5 and the angle 0.4 + 0.5 * 1.1
  // = 0.95.
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const auto [p0, a0] = sorted[i];
    const auto [p1, a1] = sorted[i + 1];
    if (p0 <= p && p <= p1) {
      if (p1 == p0) return a1;
      const double t = (p - p0) / (p1 - p0);
      return a0 + t * (a1 - a0);
    }
  }
  return sorted.back().second;
}

std::vector<std::pair<std::string, double>> joint_angles(const Json& motion, const std::vector<JointRole>& joints,
                                                         double phase) {
  std::vector<std::pair<std::string, double>> out;
  out.reserve(joints.size());
  // The result has one entry per joint at the same index as in the table, which lets the track
  // loop write through out[i] without a lookup by name.
  for (const JointRole& j : joints) out.emplace_back(j.name, 0.0);
  if (!motion.contains("tracks")) return out;
  for (const Json& t : motion.at("tracks")) {
    const std::string base = t.at("base").get<std::string>();
    const Json& keys = t.at("keys");
    const std::string sides = t.value("sides", std::string("both"));
    const double right_phase = t.contains("right_phase") ? t.at("right_phase").get<double>() : 0.0;
    const bool mirror = t.contains("mirror") && json_truthy(t.at("mirror"));
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const JointRole& j = joints[i];
      if (j.base != base) continue;
      // A value of sides other than "left" or "right" filters nothing, so a center joint such as
      // the torso is reached by "both" but never by a one-sided track.
      if ((sides == "left" || sides == "right") && j.side != sides) continue;
      // The sum may pass 1.0, as sample_track wraps it: 0.75 + 0.5 is sampled at 0.25. Left and
      // center joints take the plain phase.
      double v = sample_track(keys, j.side == "right" ? phase + right_phase : phase);
      if (mirror && j.side == "right") v = -v;
      out[i].second = v;
    }
  }
  return out;
}

}  // namespace kinemora::ros2::perform
