/*
 * Merges the vision model's opinions into the engine's joints, in place, and returns a JSON report
 * of what happened. For each joint the kind is settled first: agreement, a swap between revolute
 * and continuous, keeping the engine's kind, or adopting the model's. Actuation and limits come
 * second, because they depend on the kind that results. Sources rank the evidence: protected ones
 * keep their kind, and declared limits are not overwritten. A joint whose source was changed this
 * way carries a tag around its earlier source.
 */
#include "kinemora/vlm/reconcile.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "kinemora/model/joint_sources.hpp"

namespace kinemora::vlm {

namespace {

bool starts_with_any(const std::string& s, std::initializer_list<const char*> prefixes) {
  // rfind with position 0 can match only at the start, so a prefix found later in the text does
  // not count.
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return s.rfind(p, 0) == 0; });
}

std::optional<JointKind> kind_of(const std::string& word) {
  if (word == "revolute") return JointKind::REVOLUTE;
  if (word == "continuous") return JointKind::CONTINUOUS;
  if (word == "prismatic") return JointKind::PRISMATIC;
  if (word == "fixed") return JointKind::FIXED;
  if (word == "spherical") return JointKind::SPHERICAL;
  // "none" ends here too, so an opinion that there is no joint leaves the engine's kind alone.
  return std::nullopt;
}

std::optional<Triple> axis_of(const std::string& label) {
  if (label == "x") return Triple{1.0, 0.0, 0.0};
  if (label == "y") return Triple{0.0, 1.0, 0.0};
  if (label == "z") return Triple{0.0, 0.0, 1.0};
  // "unsure" gives no vector, and reconcile() must then do without a new axis.
  return std::nullopt;
}

bool rev_cont_pair(JointKind a, JointKind b) {
  return (a == JointKind::REVOLUTE && b == JointKind::CONTINUOUS) ||
         (a == JointKind::CONTINUOUS && b == JointKind::REVOLUTE);
}

Json opt_json(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

// Limits from the opinion, judged on the source as it stands now (after any
// re-tag of this same joint). Both bounds must be finite numbers.
bool apply_limits(JointPrediction& j, const VlmJointOpinion& op) {
  if (!op.limit_min || !op.limit_max) return false;
  if (!std::isfinite(*op.limit_min) || !std::isfinite(*op.limit_max)) return false;
  // Declared limits (a person, a catalogue, several poses, a contract, a mate)
  // outrank a guess from one picture.
  if (starts_with_any(j.source, {"human", "library", "multipose", "contract:", "sw:mate-"})) return false;
  double lo = *op.limit_min, hi = *op.limit_max;
  // Limits given in reverse order are put right, so the stored pair always runs from low to high.
  if (hi < lo) std::swap(lo, hi);
  if (j.kind == JointKind::PRISMATIC) {
    // Millimetres to metres: -50 and 120 become -0.05 and 0.12.
    j.limits = std::make_pair(lo / 1000.0, hi / 1000.0);
    return true;
  }
  if (j.kind == JointKind::REVOLUTE) {
    // Degrees to radians: 90 becomes about 1.571.
    j.limits = std::make_pair(lo * std::numbers::pi / 180.0, hi * std::numbers::pi / 180.0);
    return true;
  }
  // The remaining kinds, continuous among them, take no limits.
  return false;
}

}  // namespace

std::string vlm_tag(const std::string& source) {
  // An empty source is wrapped as "default". One that already begins with "vlm" comes back
  // unchanged, so tagging a joint twice does not nest the tags.
  const std::string base = source.empty() ? "default" : source;
  return base.rfind("vlm", 0) == 0 ? base : "vlm:haiku(" + base + ")";
}

Json reconcile(std::vector<JointPrediction>& joints, const Opinions& opinions, double auto_threshold) {
  // A joint with a usable kind adds to exactly one of the first four counters; limits and intent
  // are counted independently of that.
  int n_agree = 0, n_adopt = 0, n_refine = 0, n_keep = 0, n_limits = 0, n_intent = 0;
  Json disagreements = Json::array();
  Json log = Json::array();
  for (auto& j : joints) {
    const auto found = opinions.find(j.child);
    // A joint without an opinion is neither changed nor logged.
    if (found == opinions.end()) continue;
    const VlmJointOpinion& op = found->second;
    const auto vlm_kind = kind_of(op.joint_type);
    // The limit guard looks at the source as it was before this joint's
    // reconciliation: a re-tag must not launder a protected source.
    const std::string src = j.source;
    // A declared kind (native CAD, a person, the catalogue, several poses) is
    // never re-typed from one picture.
    const bool protected_kind = model::is_protected_source(src);
    // Stays "noop" when the opinion names no kind; actuation and limits may still be filled below.
    std::string action = "noop";
    if (vlm_kind) {
      if (*vlm_kind == j.kind) {
        // Agreement can raise the confidence but never lowers it.
        j.confidence = std::max(j.confidence, kAutoConfidence);
        action = "agree";
        ++n_agree;
      } else if (rev_cont_pair(*vlm_kind, j.kind) && !protected_kind) {
        j.kind = *vlm_kind;
        // A continuous joint turns without end stops, so limits from its time as revolute must go.
        if (*vlm_kind == JointKind::CONTINUOUS) j.limits.reset();
        j.confidence = std::max(j.confidence, kAutoConfidence);
        j.source = vlm_tag(j.source);
        action = "refine-rev-cont";
        ++n_refine;
      } else {
        if (j.confidence >= auto_threshold || protected_kind) {
          // Only a confident opinion against an unprotected joint is reported as a disagreement,
          // and it caps the engine's confidence. A protected joint keeps its confidence, and a
          // weak opinion changes nothing here.
          if (op.confidence >= kDisagreeMin && !protected_kind) {
            j.confidence = std::min(j.confidence, kReviewCap);
            Json d = Json::object();
            d["child"] = j.child;
            d["engine"] = std::string(to_string(j.kind));
            d["vlm"] = op.joint_type;
            d["vlm_conf"] = op.confidence;
            d["rationale"] = op.rationale;
            disagreements.push_back(std::move(d));
          }
          action = "keep-engine";
          ++n_keep;
        } else {
          const bool movable = is_single_axis(*vlm_kind);
          std::optional<Triple> new_axis = j.axis;
          // The engine's measured axis comes first; the model's coarse label serves only when
          // there is none.
          if (movable && !new_axis) new_axis = axis_of(op.axis_label);
          // A moving joint with no direction would be unusable, so the engine's kind stays and the
          // joint counts as kept.
          if (movable && !new_axis) {
            action = "skip-no-axis";
            ++n_keep;
          } else {
            j.kind = *vlm_kind;
            // Kinds without a single axis drop the one they had.
            j.axis = movable ? new_axis : std::nullopt;
            if (*vlm_kind == JointKind::CONTINUOUS) j.limits.reset();
            j.confidence = kAutoConfidence;
            j.source = vlm_tag(j.source);
            action = "adopt-vlm";
            ++n_adopt;
          }
        }
      }
    }
    // Tests the kind as it is now, so a joint just adopted as fixed gets neither intent nor
    // limits.
    if (is_single_axis(j.kind)) {
      // Fills a gap only; an actuation value that is already set is left as it is.
      if (op.actuated && !j.actuated) {
        j.actuated = op.actuated;
        ++n_intent;
      }
      const std::string now = j.source;
      j.source = src;  // judged on the source before reconciliation
      const bool filled = apply_limits(j, op);
      // Tags `now`, not `src`, so a tag added by the kind change survives; without new limits the
      // source is simply put back.
      j.source = filled ? vlm_tag(now) : now;
      if (filled) ++n_limits;
    }
    Json e = Json::object();
    e["child"] = j.child;
    e["engine_kind"] = std::string(to_string(j.kind));
    e["vlm_kind"] = op.joint_type;
    e["action"] = action;
    e["vlm_actuated"] = opt_json(op.actuated);
    e["vlm_semantics"] = op.part_semantics;
    e["vlm_confidence"] = op.confidence;
    e["rationale"] = op.rationale;
    log.push_back(std::move(e));
  }
  Json report = Json::object();
  report["agree"] = n_agree;
  report["adopted"] = n_adopt;
  report["refined"] = n_refine;
  report["kept_engine"] = n_keep;
  report["limits_filled"] = n_limits;
  report["intent_filled"] = n_intent;
  report["disagreements"] = std::move(disagreements);
  report["opinions"] = std::move(log);
  return report;
}

}  // namespace kinemora::vlm
