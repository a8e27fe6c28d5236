#pragma once
// The review bundle a prose mission stops with before anything is generated:
// the intake result, a plan preview made without a robot model, every
// problem that would stop generation later (blockers), and for a robot taken
// from the corpus, which file it would come from and what adaptation would
// do to it. ReviewRequiredError (code "review_required", HTTP 202: accepted,
// pending a person's decision) carries the bundle out of a call.
//
// build_hitl_review(prose, robot_name, model), in order:
//  1. parse_mission(prose, model); its IntakeUnavailableError and
//     SchemaValidationError end the call (no bundle);
//  2. the preview name: robot_name when non-empty, else the robot class
//     unless "unknown", else "robot";
//  3. ros2::plan_from_mission with that name and no model facts; a
//     SchemaValidationError becomes the blocker "StackPlan preview
//     unavailable: <message> -- this mission needs ...", no preview;
//  4. source "describe" with class "unknown": the prose-only blocker;
//  5. source "retrieved": retrieval::retrieve_candidates (class mapped to the
//     index's class by index_class_for, drive, dimensions, mission tokens;
//     default index). None: the no-candidate blocker naming class and drive.
//     Else the best row gives the provenance: repo, rel_path, license
//     ("unknown" when missing), score, the scale adaptation would apply
//     (absent when (1, 1, 1)) and whether steering will be synthesised
//     (Ackermann mission, candidate not indexed "ackermann").
// Writes no file, loads no robot model; the one wait is the intake.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/workflow/intake.hpp"

namespace kinemora::workflow {

struct RetrievalProvenance {
  std::string repo;
  std::string rel_path;
  std::string license;
  double score = 0.0;
  std::optional<std::array<double, 3>> scale_factors;  // x, y, z; absent: nothing would change
  bool steering_will_be_synthesized = false;

  bool operator==(const RetrievalProvenance&) const = default;

  // "repo", "rel_path", "license", "score", "scale_factors" (three numbers
  // or null), "steering_will_be_synthesized".
  Json to_dict() const;
};

struct HitlReview {
  IntakeResult intake;
  std::optional<ros2::StackPlan> plan_preview;
  std::vector<std::string> blockers;
  bool approved = false;
  std::optional<RetrievalProvenance> retrieval_provenance;

  bool operator==(const HitlReview&) const = default;

  // The intake needs review, or a blocker stands; approval does not enter.
  bool needs_review() const;
  void approve() { approved = true; }
  // "intake", "plan_preview", "blockers", "approved", "needs_review",
  // "retrieval_provenance"; absent values null.
  Json to_dict() const;
};

inline constexpr const char* kReviewRequiredMessage =
    "Human review required before generation (docs/ros2-workflow/08 rule #1).";

class ReviewRequiredError : public KinemoraError {
 public:
  static constexpr std::string_view kTypeName = "ReviewRequiredError";
  static constexpr std::string_view kCode = "review_required";
  static constexpr int kHttpStatus = 202;

  explicit ReviewRequiredError(HitlReview review)
      : KinemoraError(kReviewRequiredMessage), review_(std::make_shared<const HitlReview>(std::move(review))) {}

  std::string_view type_name() const noexcept override { return kTypeName; }
  std::string_view code() const noexcept override { return kCode; }
  int http_status() const noexcept override { return kHttpStatus; }
  const HitlReview& review() const noexcept { return *review_; }

 private:
  std::shared_ptr<const HitlReview> review_;  // shared: exceptions are copied
};

HitlReview build_hitl_review(const std::string& prose, const std::optional<std::string>& robot_name = std::nullopt,
                             const std::optional<std::string>& model = std::nullopt);

// Where every prose mission ends: its bundle, raised as ReviewRequiredError
// (the intake's own failures pass unchanged).
[[noreturn]] void stop_for_review(const std::string& prose, const std::optional<std::string>& robot_name = std::nullopt,
                                  const std::optional<std::string>& model = std::nullopt);

}  // namespace kinemora::workflow
