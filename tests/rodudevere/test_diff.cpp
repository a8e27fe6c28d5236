// The revision diff: the stored side read from the inference snapshot, the
// five properties with their exact tests and tolerances, and the report's
// summary and JSON form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/transform.hpp"
#include "kinemora/rodudevere/diff.hpp"
#include "kinemora/rodudevere/identity.hpp"
#include "support/review_fixtures.hpp"
#include "support/turned_chain.hpp"

namespace kinemora::rodudevere {
namespace {
using review::JointReview;

// A revolute base -> arm about z at (0, 0, 0.1), built from a prediction so
// it carries its snapshot.
JointReview hinge() {
  // The diff reads a stored row from its inferred snapshot and a fresh row from its own fields, so
  // both have to agree here. Otherwise two unedited hinges would already differ.
  JointReview r = JointReview::from_prediction(
      kinemora::testing::joint("base", "arm", JointKind::REVOLUTE).axis({0, 0, 1}).at({0, 0, 0.1}).limits(-1.57, 1.57),
      {});
  r.actuated = true;
  // at() throws on a missing key, so this line also relies on from_prediction having written
  // actuated into the snapshot.
  r.inferred->at("actuated") = true;
  return r;
}

// The changes of one stored row against one fresh row (paired by name).
Json changes(const JointReview& old, const JointReview& fresh, const DiffTolerances& tol = {}) {
  // The match keeps pointers to the rows it was given, so the one-row vectors are named and
  // outlive the call to diff_matches.
  const std::vector<JointReview> o{old}, n{fresh};
  const DiffReport d = diff_matches(match_joints(o, n), tol);
  // An unchanged pair has no entry in modified. It is returned as an empty object, so a case can
  // expect Json::object() for no change.
  return d.modified.empty() ? Json::object() : d.modified[0].fields;
}

TEST(RevisionDiff, PropertiesAndTheirTests) {
  // The edits are plain function pointers, which lambdas without captures convert to. Each one
  // gets a new hinge, on the stored or on the fresh side.
  struct Case {
    const char* what;
    void (*edit_old)(JointReview&);
    void (*edit_new)(JointReview&);
    Json expected;
  };
  // A stored-side edit shows in the result only if it changes the snapshot or removes it: setting
  // the row's kind to prismatic gives no change while the snapshot stays, and a kind entry once
  // the snapshot is reset.
  const Case cases[] = {
      {"origin rotation and confidence are not compared", [](JointReview&) {},
       [](JointReview& n) {
         // The frame is turned about z, and the axis is z, so the line the joint moves about stays
         // where it was and no axis entry appears either.
         n.origin_rpy = {0, 0, 1};
         n.confidence = 0.1;
       },
       Json::object()},
      {"a reviewer's edit of the stored row is not a change",
       [](JointReview& o) { o.kind = "prismatic"; }, [](JointReview&) {}, Json::object()},
      {"kinds compare exactly", [](JointReview&) {}, [](JointReview& n) { n.kind = "Revolute"; },
       Json{{"kind", {{"from", "revolute"}, {"to", "Revolute"}}}}},
      {"a reversed axis is the same axis", [](JointReview&) {},
       [](JointReview& n) { n.axis = std::vector<double>{0, 0, -1}; }, Json::object()},
      {"an axis turned 1.5 degrees", [](JointReview&) {},
       [](JointReview& n) {
         // (0, sin 1.5°, cos 1.5°) is a unit vector in the yz plane, 1.5 degrees from the stored z
         // axis, which is more than the default axis tolerance lets pass.
         n.axis = std::vector<double>{0, std::sin(1.5 * M_PI / 180), std::cos(1.5 * M_PI / 180)};
       },
       Json{{"axis",
             {{"from", {0.0, 0.0, 1.0}},
              {"to", {0.0, std::sin(1.5 * M_PI / 180), std::cos(1.5 * M_PI / 180)}},
              {"angle_deg", 1.5}}}}},
      {"fixed to revolute: a kind entry and no axis entry",
       [](JointReview& o) {
         o.kind = "fixed";
         o.axis.reset();
         // The snapshot has to become fixed together with the row, since the diff reads the
         // snapshot. With its axis null there is no angle to measure, so the kind entry stands
         // alone.
         o.inferred->at("kind") = "fixed";
         o.inferred->at("axis") = nullptr;
       },
       [](JointReview&) {}, Json{{"kind", {{"from", "fixed"}, {"to", "revolute"}}}}},
      {"an origin moved half a millimetre", [](JointReview&) {},
       [](JointReview& n) { n.origin_xyz = {0, 0, 0.1005}; },
       Json{{"origin_xyz", {{"from", {0.0, 0.0, 0.1}}, {"to", {0.0, 0.0, 0.1005}}, {"moved_m", 0.0005}}}}},
      {"limits compare exactly, actuation null differs from false", [](JointReview&) {},
       [](JointReview& n) {
         // The bounds differ by only 0.0008 rad. Limits have no tolerance, so even this is a
         // change.
         n.limits = std::vector<double>{-1.5708, 1.5708};
         n.actuated = false;
       },
       Json{{"limits", {{"from", {-1.57, 1.57}}, {"to", {-1.5708, 1.5708}}}},
            {"actuated", {{"from", true}, {"to", false}}}}},
      {"a stored row without a snapshot is read from its own fields",
       [](JointReview& o) {
         // With the snapshot gone the row's own kind counts, so the same edit that was ignored
         // above is now reported.
         o.inferred.reset();
         o.kind = "prismatic";
       },
       [](JointReview&) {}, Json{{"kind", {{"from", "prismatic"}, {"to", "revolute"}}}}},
      {"several changes in the order kind, axis, origin, limits, actuated", [](JointReview&) {},
       [](JointReview& n) {
         // The edits run in the reverse of the reported order, so the order in the result is the
         // diff's own. Values that were reset are written as null and not left out.
         n.actuated.reset();
         n.limits.reset();
         n.origin_xyz = {0, 0, 0.2};
         n.axis = std::vector<double>{1, 0, 0};
         n.kind = "continuous";
       },
       Json{{"kind", {{"from", "revolute"}, {"to", "continuous"}}},
            {"axis", {{"from", {0.0, 0.0, 1.0}}, {"to", {1.0, 0.0, 0.0}}, {"angle_deg", 90.0}}},
            {"origin_xyz", {{"from", {0.0, 0.0, 0.1}}, {"to", {0.0, 0.0, 0.2}}, {"moved_m", 0.1}}},
            {"limits", {{"from", {-1.57, 1.57}}, {"to", nullptr}}},
            {"actuated", {{"from", true}, {"to", nullptr}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JointReview o = hinge(), n = hinge();
    c.edit_old(o);
    c.edit_new(n);
    const Json got = changes(o, n);
    EXPECT_EQ(got, c.expected) << got.dump();
    if (!c.expected.empty()) {
      // Comparing the written text also tells number forms apart, such as 0 from 0.0.
      EXPECT_EQ(dump_json(got), dump_json(c.expected));  // key order too
    }
  }
}

// A joint frame turned apart from what its child carries (re-oriented in a
// review, or turned with the whole robot) has its snapshot in the carried
// turn and its row in its own frame: the same CAD again is no axis change,
// and an axis really turned is measured by the angle the robot moves through.
TEST(RevisionDiff, AxesAreComparedAsTheRobotMovesAboutThem) {
  const Triple rpy{0.3, -0.2, 0.5};
  // Maps directions in the joint's frame to the world's, so its transpose, which is the inverse of
  // a rotation, takes a world axis into the joint's frame.
  const Eigen::Matrix3d frame = geometry::rpy_to_matrix(rpy);
  const Eigen::Vector3d world(0.0, 0.6, 0.8);
  // The world axis (0, 0.6, 0.8) has length 1 and is square to x. A turn about x therefore moves
  // it by the full 5 degrees; an axis with an x part would move by less.
  const Eigen::Vector3d tilted = Eigen::AngleAxisd(5.0 * M_PI / 180, Eigen::Vector3d::UnitX()) * world;
  const auto prediction = [&](const Eigen::Vector3d& w, const std::optional<Triple>& carried) {
    const Eigen::Vector3d a = frame.transpose() * w;
    JointPrediction j = kinemora::testing::joint("base", "arm", JointKind::REVOLUTE)
                            .at({0, 0, 0.1})
                            .rpy(rpy)
                            .axis({a[0], a[1], a[2]})
                            .limits(-1.0, 1.0);
    // Set before from_prediction, which builds the snapshot from the prediction it is handed.
    j.child_turn = carried;
    return JointReview::from_prediction(j, {});
  };
  for (const auto& [label, carried] : kinemora::testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    // Snapshot and row may hold different numbers for this one line. They agree only after each is
    // taken through its own turn, and comparing the raw numbers would report a change.
    EXPECT_EQ(changes(prediction(world, carried), prediction(world, carried)), Json::object());
    const Json turned = changes(prediction(world, carried), prediction(tilted, carried));
    ASSERT_TRUE(turned.contains("axis")) << turned.dump();
    // The exact comparison needs an angle free of floating-point remainders, and it must be the
    // angle in the world, whatever the carried turn is.
    EXPECT_EQ(turned.at("axis").at("angle_deg"), 5.0);
  }
}

TEST(RevisionDiff, TolerancesAreExclusive) {
  JointReview o = hinge(), n = hinge();
  n.origin_xyz = {0, 0, 0.2};
  // The origin moves from 0.1 to 0.2, so by 0.1 m. A position tolerance larger by 1e-12 hides the
  // move, while the smaller default reports it.
  EXPECT_TRUE(changes(o, n, {0.1 + 1e-12, 1.0}).empty());
  EXPECT_TRUE(changes(o, n).contains("origin_xyz"));
  // An absent stored origin is the origin point and is written null.
  o.inferred->erase("origin_xyz");
  // The row's field is emptied along with the snapshot's, so neither can supply an origin. The
  // move is then measured from (0, 0, 0), but from stays null so that the report does not invent a
  // stored value.
  o.origin_xyz.clear();
  EXPECT_EQ(changes(o, n)["origin_xyz"]["from"], nullptr);
}

TEST(RevisionDiff, ReportSummaryAndJsonForm) {
  EXPECT_FALSE(DiffReport{}.changed());
  EXPECT_EQ(DiffReport{}.summary(), "0 added, 0 removed, 0 modified joint(s)");

  // Only the row's kind is changed and the snapshot still says revolute, which is how the expected
  // text can tell which of the two a removed entry uses.
  JointReview gone = hinge();
  gone.child = "gone";
  gone.kind = "prismatic";  // the identity record carries the row's own kind
  JointReview moved = hinge(), fresh_moved = hinge(), added = hinge();
  fresh_moved.origin_xyz = {0, 0, 0.105};
  added.child = "new";
  // At x = 5 and x = -5 the two unmatched rows lie 10 m apart, far too much for the geometry stage
  // to pair them, so one is added and one removed.
  added.origin_xyz = {5, 0, 0};
  gone.origin_xyz = {-5, 0, 0};
  // The moved joint is first on one side and last on the other, so it has to be found by its names
  // and not by its place in the list.
  const std::vector<JointReview> old{moved, gone}, fresh{added, fresh_moved};
  const DiffReport d = diff_matches(match_joints(old, fresh));
  EXPECT_TRUE(d.changed());
  EXPECT_EQ(d.summary(), "1 added, 1 removed, 1 modified joint(s)");
  const Json j = d.to_dict();
  const std::string expected =
      R"j({"schema":"kinemora.rodudevere.diff/1","changed":true,"summary":"1 added, 1 removed, 1 modified )j"
      R"j(joint(s)","added":[{"parent":"base","child":"new","kind":"revolute"}],"removed":[{"parent":"base",)j"
      R"j("child":"gone","kind":"prismatic"}],"modified":[{"parent":"base","child":"arm","changes":)j"
      R"j({"origin_xyz":{"from":[0.0,0.0,0.1],"to":[0.0,0.0,0.105],"moved_m":0.005}}}]})j";
  // The text fixes key order, number form and rounding: 0.105 - 0.1 in doubles is slightly below
  // 0.005, yet moved_m must print as 0.005.
  EXPECT_EQ(dump_json(j, JsonStyle::Compact), expected);
}

}  // namespace
}  // namespace kinemora::rodudevere
