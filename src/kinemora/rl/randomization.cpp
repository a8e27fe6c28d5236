/*
 * Derives randomization bounds from a conversion result in one pass over its joints and one over
 * its links. Joint ranges scale with the travel and with an uncertainty taken from the limit
 * source and confidence; link mass ranges come from a table keyed by inertia method. The entries
 * are built as JSON directly, and to_dict wraps them with the schema name and a note.
 */
#include "kinemora/rl/randomization.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::rl {

namespace {

// Widening words are tested first: a source naming both kinds counts as wide.
constexpr std::array<std::string_view, 6> kWidening = {"placeholder", "prior", "corpus", "semantic", "default", "guess"};
constexpr std::array<std::string_view, 6> kTightening = {"sim", "self-collision", "measured", "brep", "human", "motion"};

Json range(double a, double b) { return Json::array({std::min(a, b), std::max(a, b)}); }

// A method not in the table gets the same narrow range as "mirtich".
Json mass_range(std::string_view method) {
  static const std::map<std::string_view, std::pair<double, double>> by_method = {
      {"mirtich", {0.95, 1.05}},
      {"mirtich_repaired", {0.9, 1.1}},
      {"mirtich_voxelized", {0.85, 1.15}},
      {"hull_fallback", {0.7, 1.3}},
  };
  const auto it = by_method.find(method);
  const auto [lo, hi] = it == by_method.end() ? std::pair{0.95, 1.05} : it->second;
  return Json::array({lo, hi});
}

bool movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

}  // namespace

// Words match as lowercase substrings, so "Simulation" counts as "sim". For example, "prior" at
// confidence 0.8 gives 0.25 + 0.2 * 0.1 = 0.27, while at 0.3 the sum 0.32 is capped to 0.3.
double limit_uncertainty(const std::optional<std::string>& source, double confidence) {
  const std::string text = ascii_lower(source.value_or(""));
  const auto any_of = [&](const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
  };
  const double base = any_of(kWidening) ? 0.25 : any_of(kTightening) ? 0.05 : 0.12;
  const double c = std::max(0.0, std::min(1.0, confidence));
  return round_half_even(std::min(0.3, base + (1.0 - c) * 0.1), 4);
}

RandomizationSpec build_randomization(const pipeline::ConversionResult& result) {
  RandomizationSpec spec{.robot_name = result.robot_name};
  for (const JointPrediction& j : result.joints) {
    if (!movable(j.kind)) continue;
    Json entry = Json::object();
    entry["joint"] = "j_" + j.child;
    entry["kind"] = std::string(to_string(j.kind));
    entry["confidence"] = round_half_even(j.confidence, 3);
    // The fallback affects only the text shown; the width below is computed from limits_source
    // alone.
    entry["limits_source"] = j.limits_source && !j.limits_source->empty() ? *j.limits_source : j.source;
    if (j.limits && j.kind != JointKind::CONTINUOUS) {
      const auto [lo, hi] = *j.limits;
      const double frac = limit_uncertainty(j.limits_source, j.confidence);
      const double delta = std::max(1e-6, hi - lo) * frac;
      const auto r6 = [](double v) { return round_half_even(v, 6); };
      entry["nominal_limits"] = Json::array({lo, hi});
      // With limits 0 and 2 and a fraction of 0.05, delta is 0.1, giving a lower range of -0.1 to
      // 0.1 and an upper range of 1.9 to 2.1. Since the fraction is at most 0.3, the two ranges
      // stay apart for an ordinary span.
      entry["lower_range"] = range(r6(lo - delta), r6(std::min(hi, lo + delta)));
      entry["upper_range"] = range(r6(std::max(lo, hi - delta)), r6(hi + delta));
      entry["uncertainty_frac"] = frac;
    }
    spec.joints.push_back(std::move(entry));
  }

  std::map<std::string, std::string> method_of;
  for (const Json& q : result.inertia_quality)
    method_of[q.at("name").get<std::string>()] = q.contains("method") ? q["method"].get<std::string>() : "mirtich";
  // The set removes duplicates: a link that is the child of one joint and the parent of another
  // gets one entry.
  std::set<std::string> names;   // std::string orders by byte, which is code-point order for UTF-8
  for (const JointPrediction& j : result.joints) names.insert({j.parent, j.child});
  for (const std::string& name : names) {
    // A link without an inertia record is treated as "mirtich", as is a record without a method.
    const auto it = method_of.find(name);
    const std::string method = it == method_of.end() ? "mirtich" : it->second;
    spec.links.push_back(Json{{"link", name}, {"mass_method", method}, {"mass_scale_range", mass_range(method)}});
  }
  // These sweeps are constants and do not depend on the result.
  spec.physics = Json{{"friction_range", Json::array({0.6, 1.4})}, {"restitution_range", Json::array({0.0, 0.2})}};
  return spec;
}

Json RandomizationSpec::to_dict() const {
  Json out = Json::object();
  out["schema"] = std::string(kRandomizationSchema);
  out["robot_name"] = robot_name;
  out["note"] =
      "Ranges are randomization bounds, not measurements. Wider = less certain in the recovered value. "
      "friction/restitution are a standard sim2real sweep (not geometry-recoverable) \u2014 narrow to your hardware.";
  out["joints"] = joints;
  out["links"] = links;
  out["physics"] = physics;
  return out;
}

}  // namespace kinemora::rl
