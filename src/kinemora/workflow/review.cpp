/*
 * Turns a prose mission into the bundle a person decides on, then leaves the call by throwing it.
 * build_hitl_review fills one HitlReview from top to bottom: the parsed mission comes first, and
 * the plan preview, the class check and the corpus lookup all read from it. A schema failure in
 * planning and an empty corpus result become text in blockers, and the steps after them still run,
 * so one bundle can report several problems.
 */
#include "kinemora/workflow/review.hpp"

#include "kinemora/retrieval/candidates.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/planner.hpp"
#include "kinemora/ros2/retrieval_adapt/scale.hpp"
#include "kinemora/workflow/mission_tokens.hpp"

namespace kinemora::workflow {
namespace {

// Anything but a string, null included, reads as empty text.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A missing key and a value that is no number give the same empty result, so an unmeasured
// dimension has a single form.
std::optional<double> number_at(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || !ros2::is_number(*it)) return std::nullopt;
  return ros2::number_value(*it);
}

// What the index measured on the file: its extents and axle geometry.
ros2::MeasuredDims measured_of(const Json& candidate) {
  ros2::MeasuredDims m;
  const auto dims = candidate.find("dims");
  if (dims == candidate.end() || !dims->is_object()) return m;
  const auto bbox = dims->find("bbox_m");
  if (bbox != dims->end() && bbox->is_array() && bbox->size() == 3) {
    std::array<double, 3> extents{};
    // The box is taken whole or not at all. Once one entry is no number the flag stays false and
    // later entries are not read: [1.2, null, 0.5] leaves bbox_m unset.
    bool numbers = true;
    for (std::size_t i = 0; i < 3; ++i) {
      numbers = numbers && ros2::is_number((*bbox)[i]);
      if (numbers) extents[i] = ros2::number_value((*bbox)[i]);
    }
    if (numbers) m.bbox_m = extents;
  }
  // Read whether or not the box was usable, since each axle measure stands alone.
  m.wheelbase_m = number_at(*dims, "wheelbase_m");
  m.track_m = number_at(*dims, "track_m");
  m.wheel_radius_m = number_at(*dims, "wheel_radius_m");
  return m;
}

// Null counts as missing. A value that is present goes to get<T> as it is, so the fallback does
// not cover a wrong type.
template <class T>
T member_or(const Json& row, const char* key, T fallback) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return fallback;
  return it->get<T>();
}

RetrievalProvenance provenance_of(const Json& best, const ros2::RobotSpec& robot) {
  RetrievalProvenance p;
  p.repo = member_or<std::string>(best, "repo", "");
  p.rel_path = member_or<std::string>(best, "rel_path", "");
  p.license = member_or<std::string>(best, "license", "unknown");
  p.score = member_or<double>(best, "score", 0.0);
  const ros2::ScaleTriple scale = ros2::resolve_scale_factors(measured_of(best), target_dims_of(robot.dimensions));
  // The comparison is exact: only a triple of exactly 1.0 on each axis is dropped, and any other
  // factor is shown to the reviewer.
  if (scale != ros2::ScaleTriple{1.0, 1.0, 1.0}) p.scale_factors = scale;
  const auto drive_type = best.find("drive_type");
  // A row without drive_type counts as not Ackermann, so an Ackermann mission then reports
  // synthesised steering.
  p.steering_will_be_synthesized =
      robot.drive == "ackermann" && (drive_type == best.end() || *drive_type != "ackermann");
  return p;
}

}  // namespace

Json RetrievalProvenance::to_dict() const {
  Json out = Json::object();
  out["repo"] = repo;
  out["rel_path"] = rel_path;
  out["license"] = license;
  out["score"] = score;
  out["scale_factors"] = scale_factors ? Json::array({(*scale_factors)[0], (*scale_factors)[1], (*scale_factors)[2]}) : Json();
  out["steering_will_be_synthesized"] = steering_will_be_synthesized;
  return out;
}

bool HitlReview::needs_review() const { return intake.needs_review() || !blockers.empty(); }

Json HitlReview::to_dict() const {
  Json out = Json::object();
  out["intake"] = intake.to_dict();
  out["plan_preview"] = plan_preview ? plan_preview->to_dict() : Json();
  out["blockers"] = blockers;
  out["approved"] = approved;
  // Worked out at the time of writing, so blockers added after the build are reflected here.
  out["needs_review"] = needs_review();
  out["retrieval_provenance"] = retrieval_provenance ? retrieval_provenance->to_dict() : Json();
  return out;
}

HitlReview build_hitl_review(const std::string& prose, const std::optional<std::string>& robot_name,
                             const std::optional<std::string>& model) {
  HitlReview review;
  review.intake = parse_mission(prose, model);
  // Both references point into review.intake, so the intake must not be replaced while the steps
  // below still use them.
  const ros2::MissionSpec& mission = review.intake.mission;
  const ros2::RobotSpec& robot = mission.robot;

  std::string preview_name = "robot";
  if (robot_name && !robot_name->empty())
    preview_name = *robot_name;
  else if (robot.cls != "unknown")
    preview_name = text_of(robot.cls);

  try {
    // Only a schema failure is turned into a blocker; any other exception leaves the function and
    // no bundle is made.
    review.plan_preview = ros2::plan_from_mission(mission, preview_name);
  } catch (const ros2::SchemaValidationError& e) {
    review.blockers.push_back("StackPlan preview unavailable: " + e.message() +
                              " -- this mission needs a real geometric model (CAD file, uploaded URDF, or template) "
                              "before planning can finish.");
  }

  // Independent of the preview result, so this blocker can stand beside the one above.
  if (robot.source == "describe" && robot.cls == "unknown")
    review.blockers.emplace_back(
        "robot.source is 'describe' with no CAD/URDF supplied and no recognized robot class -- generation cannot "
        "proceed past this review without a model (upload a URDF to route through the Doctor, or supply a CAD "
        "file).");

  if (robot.source == "retrieved") {
    const CorpusQuery q = corpus_query(mission);
    const std::vector<Json> candidates = retrieval::retrieve_candidates(q.robot_cls, q.drive, q.dims, q.tokens);
    // The empty case has to be tested first, because front() on an empty vector is undefined. The
    // first row is taken as the best, so this relies on the order retrieve_candidates returns.
    if (candidates.empty())
      review.blockers.push_back("robot.source is 'retrieved' but no permissively-licensed corpus robot matched robot.cls=" +
                                ros2::literal(robot.cls) + " drive=" + ros2::literal(robot.drive) +
                                " -- generation would fail at the model stage; upload a URDF instead.");
    else
      review.retrieval_provenance = provenance_of(candidates.front(), robot);
  }
  return review;
}

void stop_for_review(const std::string& prose, const std::optional<std::string>& robot_name,
                     const std::optional<std::string>& model) {
  // The bundle is built before the throw takes place, so an exception from the build propagates in
  // place of ReviewRequiredError.
  throw ReviewRequiredError(build_hitl_review(prose, robot_name, model));
}

}  // namespace kinemora::workflow
