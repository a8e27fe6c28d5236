/*
 * Applies one correction across many joint rows, picking them by child name, by shared axis line
 * or by common base name. The operations work directly on doc.joints and share no state beyond the
 * document, but each sees the kinds left by earlier ones: a wheel already made continuous is no
 * longer a candidate for coaxial collapse, which takes revolute rows only. Coaxial collapse and
 * fastener merging both write through set_fixed, whose result keeps their counts to rows that
 * really changed.
 */
#include "kinemora/review/bulk_edits.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <Eigen/Core>

#include "kinemora/names/vocabulary.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"

namespace kinemora::review {
namespace {

const Regex& wheel_rx() {
  static const Regex rx(kWheelPattern, RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

const Regex& instance_suffix_rx() {
  static const Regex rx(kInstanceSuffixPattern, RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

std::optional<Eigen::Vector3d> vec3(const std::vector<double>& v) {
  if (v.size() != 3) return std::nullopt;
  return Eigen::Vector3d(v[0], v[1], v[2]);
}

// The unit direction of an axis; a zero axis stays zero.
Eigen::Vector3d unit(const Eigen::Vector3d& axis) {
  const double n = axis.norm();
  // Dividing a zero axis by 1 keeps it zero; dividing by its own length would give NaN components.
  return axis / (n > 0.0 ? n : 1.0);
}

}  // namespace

// The axis stays in the row, unlike in set_joint, so a later change back to an articulated kind
// can still find it.
bool set_fixed(JointReview& row) {
  if (row.normalized_kind() == "fixed") return false;
  row.kind = "fixed";
  row.limits.reset();
  return true;
}

int merge_fasteners(ReviewDocument& doc) {
  int changed = 0;
  for (auto& row : doc.joints) {
    if (names::is_fastener_name(row.child) && set_fixed(row)) ++changed;
  }
  return changed;
}

int set_wheels_continuous(ReviewDocument& doc) {
  int changed = 0;
  for (auto& row : doc.joints) {
    if (row.child.empty() || !wheel_rx().search(row.child)) continue;
    if (row.normalized_kind() != "revolute") continue;
    row.kind = "continuous";
    row.limits.reset();
    ++changed;
  }
  return changed;
}

int collapse_coaxial_duplicates(ReviewDocument& doc, const CoaxialTolerances& tolerances) {
  // Comparing cosines avoids an acos per pair: 5 degrees gives about 0.9962, and a larger dot
  // product means a smaller angle.
  const double cos_tol = std::cos(tolerances.angle_tol_deg * std::numbers::pi / 180.0);
  struct Member {
    // An index into doc.joints, through which the later passes read confidence and write the row.
    std::size_t row;
    Eigen::Vector3d axis;    // unit, or zero
    Eigen::Vector3d origin;  // metres
  };
  std::vector<std::vector<Member>> groups;
  for (std::size_t i = 0; i < doc.joints.size(); ++i) {
    const auto& row = doc.joints[i];
    if (row.normalized_kind() != "revolute" || !row.axis) continue;
    const auto axis = vec3(*row.axis);
    const auto origin = vec3(row.origin_xyz);
    if (!axis || !origin) continue;
    const Member m{i, unit(*axis), *origin};
    // Membership is judged against a group's first member only.
    const auto joins = [&](const std::vector<Member>& g) {
      // Closeness does not chain: with a 5 degree tolerance and axes at 0, 4 and 8 degrees, the
      // third is compared with the first and starts its own group, though it is 4 degrees from the
      // second.
      const Member& ref = g.front();
      if (doc.joints[ref.row].parent != row.parent) return false;
      // The absolute value makes opposite directions equal. A zero axis gives 0, so at the default
      // tolerance it joins no group.
      if (std::abs(m.axis.dot(ref.axis)) < cos_tol) return false;
      // Removing the part of the offset along the axis leaves the distance from the line. With a z
      // axis and an offset of (0.0005, 0, 0.2), 0.0005 remains and the row joins at 0.001, however
      // far apart the origins lie along z.
      const Eigen::Vector3d d = m.origin - ref.origin;
      return (d - d.dot(ref.axis) * ref.axis).norm() <= tolerances.dist_tol;
    };
    const auto it = std::find_if(groups.begin(), groups.end(), joins);
    if (it != groups.end()) it->push_back(m);
    else groups.push_back({m});
  }
  int fixed = 0;
  for (auto& g : groups) {
    if (g.size() < 2) continue;
    // Stability settles ties by document order: confidences 0.6, 0.9, 0.9 keep the second row and
    // fix the other two.
    std::stable_sort(g.begin(), g.end(), [&](const Member& a, const Member& b) {
      return doc.joints[a.row].confidence > doc.joints[b.row].confidence;
    });
    for (std::size_t k = 1; k < g.size(); ++k) {
      if (set_fixed(doc.joints[g[k].row])) ++fixed;
    }
  }
  return fixed;
}

std::string instance_base(std::string_view name) {
  std::string text(name);
  for (;;) {
    // A pass that only strips blanks still counts as a change, so "arm_2 " becomes "arm_2" and
    // then "arm". The loop ends because each changing pass shortens the text.
    std::string next = strip_utf8(instance_suffix_rx().sub(text, ""));
    if (next == text) break;
    text = std::move(next);
  }
  return text.empty() ? std::string(name) : text;
}

InstanceGroups instance_groups(const ReviewDocument& doc) {
  InstanceGroups all;
  // Maps a base to its position in `all`, which keeps first-appearance order; iterating the map
  // itself would give alphabetical order.
  std::map<std::string, std::size_t> slot;
  for (const auto& row : doc.joints) {
    const std::string base = instance_base(row.child);
    const auto [it, inserted] = slot.try_emplace(base, all.size());
    if (inserted) all.push_back({base, {}});
    all[it->second].second.push_back(row.child);
  }
  InstanceGroups groups;
  for (auto& g : all) {
    if (g.second.size() > 1) groups.push_back(std::move(g));
  }
  return groups;
}

int propagate_to_instances(ReviewDocument& doc, const std::string& source_child) {
  const JointReview* source = nullptr;
  for (const auto& row : doc.joints) {
    // There is no break, so a later row with the same child replaces an earlier one as the source.
    if (row.child == source_child) source = &row;
  }
  if (source == nullptr) return 0;
  // Copies first: the source row lives in the vector being written.
  const std::string kind = source->kind;
  const auto axis = source->axis;
  const auto limits = source->limits;
  const auto actuated = source->actuated;
  const std::string base = instance_base(source_child);
  int updated = 0;
  for (auto& row : doc.joints) {
    // Skips by name, not by address: other rows sharing the source's child name are left alone
    // too. Rows that already hold the same values are still rewritten and counted.
    if (row.child == source_child || instance_base(row.child) != base) continue;
    row.kind = kind;
    row.axis = axis;
    row.limits = limits;
    row.actuated = actuated;
    ++updated;
  }
  return updated;
}

}  // namespace kinemora::review
