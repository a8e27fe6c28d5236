/*
 * Turns the row pairing made by match_joints into a report of added, removed and modified joints.
 * diff_matches copies the identity of each unpaired row, then compares every pair property by
 * property, reading the stored side through stored_value and the fresh side from the row itself.
 * Distances and angles come from the helpers that the matcher also uses, so both measure alike.
 * The report holds copies, but the match points at the caller's rows, which must still exist
 * during the call.
 */
#include "kinemora/rodudevere/diff.hpp"

#include <stdexcept>

#include "kinemora/number_format.hpp"

namespace kinemora::rodudevere {
namespace {

using review::JointReview;

// The stored side of a property: the snapshot's value when it holds the key
// (null included), else the row's own field.
Json stored_value(const JointReview& row, const char* key) {
  // With a snapshot of {"limits": null}, limits a reviewer typed into the row are passed over and
  // null is returned.
  if (row.inferred && row.inferred->is_object() && row.inferred->contains(key)) return row.inferred->at(key);
  return row.to_dict().at(key);
}

// Null or any other non-list reads as an empty list, while a list with a non-number in it throws,
// with `what` naming the property.
std::vector<double> numbers_of(const Json& v, const char* what) {
  std::vector<double> out;
  if (!v.is_array()) return out;
  for (const Json& x : v) {
    if (!x.is_number()) throw std::invalid_argument(std::string(what) + " component is not a number: " + x.dump());
    out.push_back(x.get<double>());
  }
  return out;
}

bool empty_list(const Json& v) { return !v.is_array() || v.empty(); }

Json list_or_null(const std::optional<std::vector<double>>& v) {
  return v && !v->empty() ? Json(*v) : Json(nullptr);
}

}  // namespace

Json JointChange::to_dict() const { return Json{{"parent", parent}, {"child", child}, {"changes", fields}}; }

std::string DiffReport::summary() const {
  return std::to_string(added.size()) + " added, " + std::to_string(removed.size()) + " removed, " +
         std::to_string(modified.size()) + " modified joint(s)";
}

Json DiffReport::to_dict() const {
  Json mods = Json::array();
  for (const JointChange& c : modified) mods.push_back(c.to_dict());
  return Json{{"schema", kDiffSchema}, {"changed", changed()}, {"summary", summary()},
              {"added", added},        {"removed", removed},   {"modified", std::move(mods)}};
}

Json joint_identity(const JointReview& row) {
  return Json{{"parent", row.parent}, {"child", row.child}, {"kind", row.kind}};
}

DiffReport diff_matches(const MatchResult& match, const DiffTolerances& tol) {
  DiffReport report;
  for (const JointReview* r : match.added) report.added.push_back(joint_identity(*r));
  for (const JointReview* r : match.removed) report.removed.push_back(joint_identity(*r));
  for (const JointMatch& m : match.pairs) {
    const JointReview& o = *m.old;
    const JointReview& n = *m.fresh;
    Json changes = Json::object();

    const Json old_kind = stored_value(o, "kind");
    // Kinds are compared as written, without normalizing, so a different spelling counts as a
    // change.
    if (old_kind != Json(n.kind)) changes["kind"] = {{"from", old_kind}, {"to", n.kind}};

    const Json old_axis = stored_value(o, "axis");
    // The stored axis must be turned by the stored kind and the snapshot's rotation; using the
    // row's edited frame would show a reviewer's edit as a turn of the robot.
    const std::vector<double> oa =
        world_direction(old_kind.is_string() ? old_kind.get<std::string>() : o.normalized_kind(),
                        numbers_of(old_axis, "axis"), inferred_frame_rpy(o));
    // The snapshot of a frame turned apart from what its child carries holds
    // its axis in the carried turn, a fresh row in the row's own frame: one
    // axis may be written as other numbers, so both are read as world directions.
    const std::optional<std::vector<double>> na = world_axis_of(n);
    // A missing axis goes in as a null pointer, for which axis_angle_deg gives 0, and that stays
    // under the tolerance.
    const double angle = axis_angle_deg(empty_list(old_axis) ? nullptr : &oa, na ? &*na : nullptr);
    if (angle > tol.axis_eps_deg) {
      // The tolerance is tested before rounding, so 1.004 degrees is reported, as 1.0. "from" and
      // "to" keep each side's own frame, so the angle need not follow from those numbers.
      changes["axis"] = {{"from", empty_list(old_axis) ? Json(nullptr) : old_axis},
                         {"to", list_or_null(n.axis)},
                         {"angle_deg", round_half_even(angle, 2)}};
    }

    const Json old_origin = stored_value(o, "origin_xyz");
    // Empty lists measure as the zero point: a stored null against a fresh 0, 0, 0.2 gives 0.2 and
    // is reported, while against 0, 0, 0 it gives 0.
    const double moved = origin_distance(numbers_of(old_origin, "origin_xyz"), n.origin_xyz);
    if (moved > tol.pos_eps) {
      changes["origin_xyz"] = {{"from", empty_list(old_origin) ? Json(nullptr) : old_origin},
                               {"to", n.origin_xyz.empty() ? Json(nullptr) : Json(n.origin_xyz)},
                               {"moved_m", round_half_even(moved, 5)}};
    }

    const Json old_limits = stored_value(o, "limits");
    const Json new_limits = n.limits ? Json(*n.limits) : Json(nullptr);
    if (old_limits != new_limits) changes["limits"] = {{"from", old_limits}, {"to", new_limits}};

    const Json old_act = stored_value(o, "actuated");
    const Json new_act = n.actuated ? Json(*n.actuated) : Json(nullptr);
    if (old_act != new_act) changes["actuated"] = {{"from", old_act}, {"to", new_act}};

    // Names come from the fresh row, so a joint paired despite a rename appears under its new
    // names; the rename alone adds no entry.
    if (!changes.empty()) report.modified.push_back({n.parent, n.child, std::move(changes)});
  }
  return report;
}

}  // namespace kinemora::rodudevere
