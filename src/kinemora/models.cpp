/*
 * Turns joint kinds into text and back, and a joint record into its JSON map, which takes its kind
 * text from the same table.
 */
#include "kinemora/models.hpp"

#include <stdexcept>

namespace kinemora {
namespace {
// Both tables are indexed by the enumerator's value, so their order must follow the JointKind
// declaration: PRISMATIC is 3 and gives "prismatic" and "PRISMATIC". The reverse lookup casts the
// index back and relies on the same order.
constexpr std::array<std::string_view, 7> kKindValues = {
    "fixed", "revolute", "continuous", "prismatic", "spherical", "planar", "screw"};
constexpr std::array<std::string_view, 7> kKindMembers = {
    "FIXED", "REVOLUTE", "CONTINUOUS", "PRISMATIC", "SPHERICAL", "PLANAR", "SCREW"};

Json optional_triple(const std::optional<Triple>& t) {
  return t ? Json::array({(*t)[0], (*t)[1], (*t)[2]}) : Json(nullptr);
}
}  // namespace

std::string_view to_string(JointKind kind) noexcept {
  // The index is not checked, so the kind must be one of the seven enumerators.
  return kKindValues[static_cast<std::size_t>(kind)];
}

std::string_view joint_kind_member_name(JointKind kind) noexcept {
  return kKindMembers[static_cast<std::size_t>(kind)];
}

JointKind joint_kind_from_string(std::string_view value) {
  for (std::size_t i = 0; i < kKindValues.size(); ++i) {
    if (kKindValues[i] == value) return static_cast<JointKind>(i);
  }
  throw std::invalid_argument("'" + std::string(value) + "' is not a valid JointKind");
}

Json to_json(const JointPrediction& j) {
  Json out = Json::object();
  out["parent"] = j.parent;
  out["child"] = j.child;
  out["kind"] = std::string(to_string(j.kind));
  out["axis"] = optional_triple(j.axis);
  // Both origin fields are plain triples that become a filled optional for this call, so unlike
  // the axis they are never null.
  out["origin_xyz"] = optional_triple(j.origin_xyz);
  out["origin_rpy"] = optional_triple(j.origin_rpy);
  out["limits"] = j.limits ? Json::array({j.limits->first, j.limits->second}) : Json(nullptr);
  out["limits_source"] = j.limits_source ? Json(*j.limits_source) : Json(nullptr);
  out["actuated"] = j.actuated ? Json(*j.actuated) : Json(nullptr);
  out["confidence"] = j.confidence;
  out["source"] = j.source;
  // A mixed array: the leader's name first, then the multiplier as a number.
  out["mimic"] = j.mimic ? Json::array({j.mimic->first, j.mimic->second}) : Json(nullptr);
  out["screw_lead"] = j.screw_lead ? Json(*j.screw_lead) : Json(nullptr);
  out["is_loop"] = j.is_loop;
  return out;
}

}  // namespace kinemora
