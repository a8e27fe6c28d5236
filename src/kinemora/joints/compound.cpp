#include "kinemora/joints/compound.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

#include "kinemora/joints/ball_clearance.hpp"
#include "kinemora/joints/ball_end.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

// A hinge whose line the geometry read. One the name prior turned from fixed
// ("corpus:prior(<type>)") has it too: the prior takes the line the band
// where the two parts meet turns about, or the part's own cylinders, and only
// the type from the name. A ball end or a housing across such a hinge is as
// much evidence as across one the geometric tests turned. The prior's other
// form, a revolute refined to continuous, names the source it refined after
// a bar and keeps that source's standing.
bool line_from_geometry(std::string_view source) {
  constexpr std::string_view kPromoted = "corpus:prior(";
  if (source.starts_with("geometric:")) return true;
  return source.starts_with(kPromoted) && source.find('|') == std::string_view::npos;
}

bool asked(const JointPrediction& j) {
  return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.axis && !j.mimic && !j.is_loop &&
         line_from_geometry(j.source) && j.parent != j.child;
}

std::string degrees(double arc) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", arc);
  return text;
}

}  // namespace

std::string compound_link_name(std::string_view child, std::size_t k) {
  return std::string(child) + "__axis_" + std::to_string(k);
}

std::size_t split_compound_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::set<std::string> taken;
  for (const auto& p : parts) taken.insert(p.mesh.name);
  for (const auto& j : joints) taken.insert(j.parent), taken.insert(j.child);
  // What each joint's two parts show across its hinge depends on that joint
  // and the meshes alone: measured side by side, each into its own slot;
  // the chains and their link names are then made in order.
  struct Across {
    bool asked = false;
    std::vector<KnuckleAxis> lines;
    std::optional<BallEnd> ball;
    bool cleared = false;
  };
  std::vector<Across> across(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    const AssemblyPart* child = asked(j) ? lookup.find(j.child) : nullptr;
    const AssemblyPart* parent = child ? lookup.find(j.parent) : nullptr;
    if (!child || !parent) return;
    Across& a = across[i];
    a.asked = true;
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const geometry::MeshRef cm(child->mesh.vertices, child->mesh.faces), pm(parent->mesh.vertices, parent->mesh.faces);
    a.lines = axes_across(cm, pm, axis, origin);
    if (!a.lines.empty()) return;
    BallAt at = BallAt::child;
    // Both parts as drawn first, then each at its own size: the order a
    // limb drawn at the lengths' size is read in, at any size.
    a.ball = ball_end_as_drawn(cm, axis, origin);
    if (!a.ball) a.ball = ball_end_as_drawn(pm, axis, origin), at = BallAt::parent;
    if (!a.ball) a.ball = ball_end_at_own_size(cm, axis, origin), at = BallAt::child;
    if (!a.ball) a.ball = ball_end_at_own_size(pm, axis, origin), at = BallAt::parent;
    if (a.ball)
      a.lines = axes_across(cm, pm, axis, a.ball->centre, AcrossNeeds{kBallWallsWiderDeg, kBallWallsOtherDeg, at});
    // No walls across on the other part: the one line the ball part swings clear about.
    if (a.ball && a.lines.empty())
      if (const auto clear =
              at == BallAt::child ? clearance_axis(cm, pm, *a.ball, axis) : clearance_axis(pm, cm, *a.ball, axis))
        a.lines = {*clear}, a.cleared = true;
  });
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    JointPrediction& j = joints[i];
    if (!across[i].asked) {
      out.push_back(std::move(j));
      continue;
    }
    const std::vector<KnuckleAxis>& lines = across[i].lines;
    const std::optional<BallEnd>& ball = across[i].ball;
    const bool cleared = across[i].cleared;
    if (lines.empty()) {
      out.push_back(std::move(j));
      continue;
    }
    std::string above = j.parent;
    std::size_t k = 1;
    for (const KnuckleAxis& line : lines) {
      std::string link = compound_link_name(j.child, k);
      while (taken.count(link)) link = compound_link_name(j.child, ++k);
      taken.insert(link);
      ++k;
      JointPrediction hinge;
      hinge.parent = above;
      hinge.child = link;
      hinge.kind = JointKind::REVOLUTE;
      hinge.axis = Triple{line.axis.x(), line.axis.y(), line.axis.z()};
      hinge.origin_xyz = Triple{line.point.x(), line.point.y(), line.point.z()};
      hinge.limits = j.limits;
      hinge.limits_source = j.limits_source;
      hinge.actuated = j.actuated;
      hinge.confidence = std::min(cleared ? kBallClearanceConfidence : kCompoundConfidence, j.confidence);
      hinge.source = std::string(cleared ? kSourceBallClearance : ball ? kSourceBallEnd : kSourceCompound);
      const std::string walls = "walls about a line across its hinge, " +
                                degrees(std::max(line.child_arc_deg, line.parent_arc_deg)) + " deg on one part and " +
                                degrees(std::min(line.child_arc_deg, line.parent_arc_deg)) + " deg on the other";
      hinge.evidence = cleared ? "a second axis of the joint at '" + j.child + "': a ball end (radius " +
                                     degrees(ball->radius * 1000.0) +
                                     " mm) whose part swings clear of the other about this line across the hinge (" +
                                     degrees(line.child_arc_deg) + " deg free), about no other"
                       : ball ? "a further axis of the joint at '" + j.child + "': a ball end (radius " +
                                  degrees(ball->radius * 1000.0) + " mm) and " + walls
                            : "a second axis of the joint at '" + j.child + "': round " + walls;
      out.push_back(std::move(hinge));
      above = link;
      ++added;
    }
    j.parent = above;
    out.push_back(std::move(j));
  }
  joints = std::move(out);
  return added;
}

}  // namespace kinemora::joints
