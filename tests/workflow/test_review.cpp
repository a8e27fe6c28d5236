// The review bundle: its records and JSON form, the error that carries it,
// the retrieval tokens of a mission, and the bundle built from a FAKE intake
// (plan preview, blockers in order, the retrieval preview over an index file).
#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/planner.hpp"
#include "kinemora/workflow/mission_tokens.hpp"
#include "kinemora/workflow/review.hpp"
// After the library headers: the server library's macros must not reach Eigen.
#include "fake_messages.hpp"

namespace kinemora::workflow {
namespace {

using namespace testing;

Json J(const char* text) { return parse_json(text); }

// Both arguments are JSON texts, not names. The task is fixed because these tests vary just the
// robot and the stacks, and a mission made here lists no sensors.
Json mission_with(const char* robot, const char* stacks = "{}") {
  return Json{{"robot", J(robot)}, {"stacks", J(stacks)}, {"task", {{"success", "arrive"}}}};
}

TEST(ReviewRecords, FlagsApprovalAndJson) {
  HitlReview clean;
  HitlReview other;
  other.blockers.push_back("b");
  EXPECT_TRUE(clean.blockers.empty());
  EXPECT_FALSE(clean.needs_review());
  EXPECT_TRUE(other.needs_review());
  // No blocker is set here: a single intake note is enough to ask for a review.
  HitlReview flagged;
  flagged.intake.notes.push_back({"robot.cls", "conflict", "x"});
  EXPECT_TRUE(flagged.needs_review());
  // Approving twice must leave the same state as approving once. Approval is a flag of its own and
  // takes nothing back, so needs_review() stays true while the blocker is still in the list.
  other.approve();
  other.approve();
  EXPECT_TRUE(other.approved);
  EXPECT_TRUE(other.needs_review());

  Json d = clean.to_dict();
  std::vector<std::string> keys;
  // The keys are gathered in iteration order and compared as a vector, so this pins their order as
  // well as their names.
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"intake", "plan_preview", "blockers", "approved", "needs_review",
                                            "retrieval_provenance"}));
  // Optional parts that are absent are written as null and keep their key, so a reader of the JSON
  // finds the same six keys for every bundle.
  EXPECT_TRUE(d["plan_preview"].is_null());
  EXPECT_TRUE(d["retrieval_provenance"].is_null());
  EXPECT_EQ(other.to_dict()["approved"], true);
  EXPECT_EQ(other.to_dict()["needs_review"], true);

  RetrievalProvenance p{"acme/cars", "car.urdf", "MIT", 0.9};
  // The dumped texts are compared, not the values, so the order of the keys counts here too. The
  // unset scale must appear as null.
  EXPECT_EQ(dump_json(p.to_dict()), dump_json(J(R"({"repo": "acme/cars", "rel_path": "car.urdf", "license": "MIT",
    "score": 0.9, "scale_factors": null, "steering_will_be_synthesized": false})")));
  p.scale_factors = std::array<double, 3>{2.0, 1.0, 0.5};
  EXPECT_EQ(p.to_dict()["scale_factors"], J("[2.0, 1.0, 0.5]"));

  // The bundle inside the error equals the one passed in, and the HTTP form carries just the code
  // and the fixed message, not the blockers. The status is 202 because a stop for review is an
  // expected outcome, not a failed request.
  const ReviewRequiredError e(other);
  EXPECT_EQ(error_dict(e), (Json{{"error", "review_required"}, {"message", kReviewRequiredMessage}}));
  EXPECT_EQ(e.http_status(), 202);
  EXPECT_EQ(e.review(), other);
  // A copy of the error must refer to the very same bundle object, which is why addresses are
  // compared and not values.
  const ReviewRequiredError copy = e;
  EXPECT_EQ(&copy.review(), &e.review());
}

TEST(ReviewTokens, ReferenceThenNotes) {
  ros2::MissionSpec m;
  m.robot.reference = "warehouse rover";
  m.notes = "patrol the loading dock at night";
  // Words of the reference come first, then those of the notes, each in reading order. "the" and
  // "at" are dropped, so the eight words yield six tokens.
  EXPECT_EQ(tokens_from_mission(m), (std::vector<std::string>{"warehouse", "rover", "patrol", "loading", "dock", "night"}));
  // With both texts empty the result is an empty list, not a list holding one empty token.
  m.robot.reference = "";
  m.notes = "";
  EXPECT_TRUE(tokens_from_mission(m).empty());
}

// One run of build_hitl_review against the FAKE intake answering `mission`,
// with the data folder (and so the default retrieval index) in a temp dir.
class Bundle : public ::testing::Test {
 protected:
  // The fake must live until build_hitl_review has returned, as it answers the request made inside
  // that call. One request is expected in each run: a valid mission is not asked for again.
  HitlReview build(const Json& mission, const std::optional<std::string>& name = std::nullopt) {
    FakeMessages fake({mission_reply(mission)});
    HitlReview r = build_hitl_review("prose", name);
    EXPECT_EQ(fake.seen().size(), 1u);
    return r;
  }
  // Each index in a data folder of its own: the index file is cached by path.
  void write_index(const Json& rows) {
    // The counter goes up before use, so the first index lands in data1 and the second in data2.
    // Reusing a folder would let a test read the cached rows of the index before it.
    const auto data = dir_ / ("data" + std::to_string(++indexes_));
    make_directories(data / "retrieval");
    write_json_file(data / "retrieval" / "urdf_index.json", Json{{"robots", rows}});
    // The old guard ends before the new one starts, so two guards of the same variable never
    // overlap.
    data_.reset();
    data_.emplace("KINEMORA_DATA_DIR", data.string());
  }
  // The order of these members matters: data_ is initialised from dir_, and members are destroyed
  // in reverse, so the variable is let go before the folder it points to.
  kinemora::testing::TempDir dir_;
  int indexes_ = 0;
  // The fixture does not create this first folder. A test that never calls write_index therefore
  // runs with a data folder that holds no index.
  std::optional<ScopedEnv> data_{std::in_place, "KINEMORA_DATA_DIR", (dir_ / "data").string()};
};

// One index entry with a permissive licence and the token "car". The drive type and the measured
// dimensions are the parts the tests vary, as steering and scale are derived from them.
Json row(const char* drive_type, const char* dims) {
  return Json{{"path", "datasets/src/acme__cars/car.urdf"}, {"rel_path", "car.urdf"}, {"repo", "acme/cars"},
              {"license", "MIT"}, {"license_class", "permissive"}, {"robot_class", "wheeled"},
              {"drive_type", drive_type}, {"tokens", Json::array({"car"})}, {"dims", J(dims)}};
}

TEST_F(Bundle, PreviewNamesAndPlanBlocker) {
  // The name handed in becomes the robot's name in the preview, ahead of the class. The fallback
  // note is compared as the whole list, so a further note from the planner would fail here.
  const HitlReview named = build(mission_with(R"({"class": "diff_drive", "source": "template", "drive": "diff_drive"})"),
                                 "rover");
  ASSERT_TRUE(named.plan_preview);
  EXPECT_EQ(named.plan_preview->robot_name, "rover");
  EXPECT_EQ(named.plan_preview->notes, (std::vector<std::string>{ros2::kDiffDriveFallbackNote}));
  EXPECT_TRUE(named.blockers.empty());
  EXPECT_FALSE(named.retrieval_provenance);
  // An empty name counts as no name at all, and the preview falls back to the robot class.
  EXPECT_EQ(build(mission_with(R"({"class": "omni", "source": "cad"})"), "")
                .plan_preview->robot_name, "omni");

  // No class is given and moveit2 needs a joint, so planning fails. The failure does not leave
  // build_hitl_review as an exception: the preview stays empty and the planner's message becomes
  // the first blocker, ahead of the one about the missing model.
  const HitlReview moveit = build(mission_with(R"({"source": "describe"})", R"({"manipulation": "moveit2"})"));
  EXPECT_FALSE(moveit.plan_preview);
  EXPECT_EQ(moveit.blockers,
            (std::vector<std::string>{
                "StackPlan preview unavailable: stacks.manipulation=moveit2 requires at least one joint in the model "
                "-- this mission needs a real geometric model (CAD file, uploaded URDF, or template) before planning "
                "can finish.",
                "robot.source is 'describe' with no CAD/URDF supplied and no recognized robot class -- generation "
                "cannot proceed past this review without a model (upload a URDF to route through the Doctor, or "
                "supply a CAD file)."}));
  EXPECT_TRUE(moveit.needs_review());
}

TEST_F(Bundle, RetrievedRobotWithoutCandidate) {
  // An index that exists but has no rows, so the lookup runs and matches nothing.
  write_index(Json::array());
  const HitlReview r = build(mission_with(R"({"class": "ackermann", "source": "retrieved", "drive": "ackermann"})"));
  EXPECT_EQ(r.blockers, (std::vector<std::string>{
                            "robot.source is 'retrieved' but no permissively-licensed corpus robot matched "
                            "robot.cls='ackermann' drive='ackermann' -- generation would fail at the model stage; "
                            "upload a URDF instead."}));
  EXPECT_FALSE(r.retrieval_provenance);
  // The missing candidate blocks the model stage, not the planning, so the preview is still there
  // beside the blocker.
  ASSERT_TRUE(r.plan_preview);
  EXPECT_EQ(r.plan_preview->robot_name, "ackermann");
}

TEST_F(Bundle, RetrievedRobotProvenance) {
  const struct {
    const char* name;
    const char* drive;         // the mission's
    const char* dimensions;    // the mission's
    const char* drive_type;    // the candidate's
    // The scale is the wanted size divided by the candidate's: length 2.0 over a box of 1.0 gives
    // 2.0, and axes without a wanted size stay at 1.0. In the last case the wanted width 0.5
    // equals the second box entry, and no scale is expected.
    std::optional<std::array<double, 3>> scale;
    // True when the mission steers like a car and the candidate does not. The other way round, a
    // diff-drive mission with an ackermann candidate, needs no steering added.
    bool steering;
  } cases[] = {
      {"ackermann mission, diff-drive candidate, twice the length", "ackermann", R"({"length_m": 2.0})",
       "diff_drive", std::array<double, 3>{2.0, 1.0, 1.0}, true},
      {"ackermann candidate, no dimensions", "ackermann", "null", "ackermann", std::nullopt, false},
      {"diff-drive mission", "diff_drive", R"({"width_m": 0.5})", "ackermann", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_index(Json::array({row(c.drive_type, R"({"bbox_m": [1.0, 0.5, 0.4]})")}));
    Json robot = {{"class", c.drive}, {"source", "retrieved"}, {"drive", c.drive}, {"dimensions", J(c.dimensions)}};
    const HitlReview r = build(Json{{"robot", robot}, {"task", {{"success", "arrive"}}}});
    EXPECT_TRUE(r.blockers.empty());
    // This has to be an ASSERT: the lines below dereference the optional, which must not happen
    // when it is empty.
    ASSERT_TRUE(r.retrieval_provenance);
    EXPECT_EQ(r.retrieval_provenance->repo, "acme/cars");
    EXPECT_EQ(r.retrieval_provenance->rel_path, "car.urdf");
    EXPECT_EQ(r.retrieval_provenance->license, "MIT");
    EXPECT_GT(r.retrieval_provenance->score, 0.0);
    EXPECT_EQ(r.retrieval_provenance->scale_factors, c.scale);
    EXPECT_EQ(r.retrieval_provenance->steering_will_be_synthesized, c.steering);
  }
  // A row without its optional keys must still be usable. It keeps license_class "permissive" and
  // is still matched; the missing repo is reported as an empty text, the missing licence as
  // "unknown", and without dims there is nothing to scale by.
  Json bare = row("diff_drive", "{}");
  for (const char* key : {"repo", "license", "dims"}) bare.erase(key);
  write_index(Json::array({bare}));
  const HitlReview r = build(mission_with(R"({"class": "diff_drive", "source": "retrieved", "drive": "diff_drive"})"));
  ASSERT_TRUE(r.retrieval_provenance);
  EXPECT_EQ(r.retrieval_provenance->repo, "");
  EXPECT_EQ(r.retrieval_provenance->license, "unknown");
  EXPECT_FALSE(r.retrieval_provenance->scale_factors);
}

TEST_F(Bundle, IntakeFailuresEndTheCall) {
  // When the service fails there is no mission to review, so the error goes to the caller instead
  // of turning into a blocker.
  FakeMessages fake({{500, "{}"}});
  EXPECT_THROW(build_hitl_review("prose"), IntakeUnavailableError);
  // "tracks" is not an accepted drive. One reply is queued but two requests are counted: an
  // invalid mission is asked for a second time, and the schema error leaves the call when the
  // second answer is no better.
  FakeMessages invalid({mission_reply(J(R"({"robot": {"drive": "tracks"}})"))});
  EXPECT_THROW(build_hitl_review("prose"), ros2::SchemaValidationError);
  EXPECT_EQ(invalid.seen().size(), 2u);
}

TEST_F(Bundle, EveryProseMissionStopsWithItsBundle) {
  // Class, source and drive are all given, so this mission is as complete as the prose route gets,
  // and it must stop all the same.
  FakeMessages fake({mission_reply(mission_with(R"({"class": "omni", "source": "template", "drive": "omni"})"))});
  try {
    stop_for_review("prose", "bot");
    // Reached only if the call returns normally. An exception of another type is not caught below
    // and fails the test by itself.
    ADD_FAILURE() << "no stop";
  } catch (const ReviewRequiredError& e) {
    EXPECT_EQ(e.review().intake.raw_prose, "prose");
    ASSERT_TRUE(e.review().plan_preview);
    EXPECT_EQ(e.review().plan_preview->robot_name, "bot");
  }
}

}  // namespace
}  // namespace kinemora::workflow
