// Joint and sensor authoring on a review document held in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/review/authoring.hpp"
#include "support/review_fixtures.hpp"

namespace kinemora::review {
namespace {

using library::SensorType;

// Returned by value, so each test edits its own document. The tests address rows by index: 0 is
// base -> arm, 1 is arm -> tip and 2 is base -> tip, so the extra row has to stay last.
ReviewDocument doc() {
  // base -> arm fixed, arm -> tip revolute about x, and a second row whose
  // child is also "tip" (another parent) to show how the lookup picks.
  ReviewDocument d = testing::two_joint_review("robot.obj");
  d.joints.push_back(JointReview::from_prediction(testing::review_joint("base", "tip"), {"low-confidence"}));
  return d;
}

// Gives the message of a refused edit, or an empty string when the edit was accepted, so an
// unexpected success shows up as a text mismatch. Other exception types pass through and fail the
// test. The document is taken by reference so that callers can look at its state afterwards.
std::string error_of(ReviewDocument& d, const std::string& parent, const std::string& child, const JointEdit& e) {
  try {
    set_joint(d, parent, child, e);
  } catch (const AuthoringError& error) {
    return error.what();
  }
  return "";
}

TEST(SetJoint, TurnsAFixedRowIntoARevoluteJointAndKeepsItsContext) {
  ReviewDocument d = doc();
  // A copy, because set_joint writes into the row in place and a reference would follow the edit.
  const JointReview before = d.joints[0];
  // The limits arrive reversed and one of them as text: 1.5 and "-1.5" are read as numbers and
  // stored in order as -1.5, 1.5.
  JointReview& row = set_joint(d, "base", "arm",
                               {.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{1.5, "-1.5"},
                                .actuated = true, .origin_xyz = Json{0.1, 0, 0}, .notes = "motor M2"});
  // The returned reference is the row inside the document, not a copy of it.
  EXPECT_EQ(&row, &d.joints[0]);
  EXPECT_EQ(row.kind, "revolute");
  EXPECT_EQ(row.axis, (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(row.limits, (std::vector<double>{-1.5, 1.5}));
  EXPECT_EQ(row.actuated, true);
  EXPECT_EQ(row.origin_xyz, (std::vector<double>{0.1, 0.0, 0.0}));
  EXPECT_EQ(row.notes, "motor M2");
  EXPECT_EQ(row.source, "human:authored");
  EXPECT_EQ(row.flags, before.flags);
  // The row keeps its stored confidence after the edit; the 1.0 checked further down belongs to
  // the prediction made from the row.
  EXPECT_EQ(row.confidence, before.confidence);
  EXPECT_EQ(row.inferred, before.inferred);
  // The row turns into a human joint with the authored tag.
  const JointPrediction p = row.to_prediction();
  EXPECT_EQ(p.kind, JointKind::REVOLUTE);
  EXPECT_EQ(p.source, "human:authored");
  EXPECT_EQ(p.confidence, 1.0);
  // A small axis is written as given, not normalised; equal limits stand.
  set_joint(d, "", "arm", {.axis = Json{0, 0, 2e-9}, .limits = Json{0.3, 0.3, 9}});
  // 2e-9 is accepted here, while an axis of length 1e-9 is refused as zero in
  // RejectedEditsChangeNothing, so the bound lies between the two.
  EXPECT_EQ(d.joints[0].axis, (std::vector<double>{0.0, 0.0, 2e-9}));
  // Only the first two entries of the limits are used and the trailing 9 is dropped. An axis is
  // stricter: a fourth entry is an error.
  EXPECT_EQ(d.joints[0].limits, (std::vector<double>{0.3, 0.3}));
}

TEST(SetJoint, LookupByChildAndOptionalParent) {
  ReviewDocument d = doc();
  // Empty parent: the first row with that child in document order.
  set_joint(d, "", "tip", {.notes = "first"});
  EXPECT_EQ(d.joints[1].notes, "first");
  EXPECT_EQ(d.joints[2].notes, "");
  set_joint(d, "base", "tip", {.notes = "second"});
  EXPECT_EQ(d.joints[2].notes, "second");
  // The child "arm" exists, but not below "column": when a parent is given, both names have to
  // match.
  EXPECT_EQ(error_of(d, "column", "arm", {}), "no joint 'column' -> 'arm' in this robot");
  // Names are compared with case, so "Arm" does not find "arm". The message quotes the parent even
  // when it is empty.
  EXPECT_EQ(error_of(d, "", "Arm", {}), "no joint '' -> 'Arm' in this robot");
}

TEST(SetJoint, FixedKindDropsAxisAndLimitsAfterTestingThem) {
  ReviewDocument d = doc();
  set_joint(d, "arm", "tip", {.kind = "fixed", .axis = Json{1, 0, 0}, .limits = Json{-1, 1}, .actuated = true});
  EXPECT_EQ(d.joints[1].kind, "fixed");
  EXPECT_FALSE(d.joints[1].axis);
  EXPECT_FALSE(d.joints[1].limits);
  // Only axis and limits are dropped for a fixed joint; the actuated flag from the same edit is
  // kept.
  EXPECT_EQ(d.joints[1].actuated, true);
  // A call without edits still marks the row as authored.
  set_joint(d, "base", "arm", {});
  EXPECT_EQ(d.joints[0].source, "human:authored");
  // A kind the file wrote in another case counts as that kind.
  d.joints[0].kind = " Fixed";
  d.joints[0].axis = std::vector<double>{1, 0, 0};
  set_joint(d, "base", "arm", {});
  EXPECT_FALSE(d.joints[0].axis);
  d.joints[1].kind = "Revolute";
  // The stored "Revolute" counts as revolute, so with its axis gone even an edit with no fields is
  // refused.
  d.joints[1].axis.reset();
  EXPECT_THROW(set_joint(d, "arm", "tip", {}), AuthoringError);
  // Spherical needs no axis.
  set_joint(d, "base", "arm", {.kind = "spherical"});
  // The earlier empty edit removed the axis of this row, so the change to spherical really happens
  // without one.
  EXPECT_EQ(d.joints[0].kind, "spherical");
}

// Every rejected edit leaves the row exactly as it was, whatever passed before
// the failing check.
TEST(SetJoint, RejectedEditsChangeNothing) {
  // The valid kinds appear in alphabetical order, and the whole message is compared, so a new kind
  // would change this text.
  const std::string kinds = "['continuous', 'fixed', 'planar', 'prismatic', 'revolute', 'screw', 'spherical']";
  struct Case {
    JointEdit edit;
    std::string message;
  };
  // The row under edit is fixed and has no axis, so cases aimed at a later check pass a kind and
  // an axis to get that far. The four-number axis comes without a kind: it is refused although a
  // fixed row would drop it, which shows that testing comes before dropping.
  const std::vector<Case> cases = {
      {{.kind = "Revolute"}, "invalid joint kind 'Revolute'; valid: " + kinds},
      {{.kind = "revolute"}, "a revolute joint needs a non-zero axis; pass axis=[x,y,z]"},
      {{.kind = "prismatic", .axis = Json{0, 0, 1e-9}}, "axis must be non-zero"},
      {{.kind = "revolute", .axis = Json{0, 1}}, "axis must be [x, y, z]"},
      {{.axis = Json{0, 0, 1, 0}}, "axis must be [x, y, z]"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .actuated = 1}, "actuated must be true or false"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .actuated = "yes"}, "actuated must be true or false"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{1}}, "limits must be [lower, upper]"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{"a", 1}}, "limits[0] must be a number, not \"a\""},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .notes = 3}, "notes must be text"},
      // The resulting row must load again: three finite, bounded origin numbers.
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .origin_xyz = Json{1, 2}},
       "joint base->arm: origin_xyz must be [x, y, z]"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{0, 1e9}},
       "joint base->arm: limits must lie within [-1e6, 1e6]"},
      // A NaN bound is refused, not folded into a zero range by the ordering of the pair.
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{1, "nan"}},
       "joint base->arm: limits must hold finite numbers"},
      {{.kind = "revolute", .axis = Json{0, 0, 1}, .limits = Json{"nan", 1}},
       "joint base->arm: limits must hold finite numbers"},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so a change leaked by one edit cannot hide or cause a
    // failure in the next.
    ReviewDocument d = doc();
    const ReviewDocument before = d;
    EXPECT_EQ(error_of(d, "base", "arm", c.edit), c.message);
    // Compares the whole document, so a partial write shows up, such as a kind already set to
    // revolute when a bad actuated value is refused, or a source tag changed too early.
    EXPECT_EQ(d, before) << c.message;
  }
  // A revolute row whose axis was lost fails even without edits.
  ReviewDocument d = doc();
  // A stored zero axis counts as a missing one and gives the "needs a non-zero axis" message. The
  // shorter "axis must be non-zero" is for an axis passed in the edit.
  d.joints[1].axis = std::vector<double>{0, 0, 0};
  EXPECT_EQ(error_of(d, "arm", "tip", {}), "a revolute joint needs a non-zero axis; pass axis=[x,y,z]");
}

TEST(SetJoint, EditsReadFromARequestObject) {
  // A null field reads as not given, so limits stays empty and the edit leaves the row's limits
  // alone. The fields hold raw JSON, which lets set_joint itself refuse a wrong type such as an
  // actuated of 1.
  const JointEdit e = JointEdit::from_json(Json{{"kind", "prismatic"}, {"axis", {0, 0, 1}}, {"limits", nullptr}});
  EXPECT_EQ(e.kind, Json("prismatic"));
  EXPECT_FALSE(e.limits);
  // The request has to be an object; even an empty array is refused.
  EXPECT_THROW(JointEdit::from_json(Json::array()), AuthoringError);
}

TEST(MakeSensor, PresetsNamesAndUserSettings) {
  const library::SensorHit lidar = make_sensor("base_link", "lidar");
  EXPECT_EQ(lidar.name, "lidar_base_link");
  EXPECT_EQ(lidar.sensor_type, SensorType::LIDAR);
  EXPECT_EQ(lidar.spec.update_rate->value, 10);
  // The flag is tested apart from the value because 10 and 10.0 compare equal.
  EXPECT_TRUE(lidar.spec.update_rate->integer);
  EXPECT_EQ(lidar.spec.samples, 360);
  EXPECT_EQ(lidar.spec.min_range->value, 0.12);
  EXPECT_EQ(lidar.spec.max_range->value, 12.0);
  EXPECT_EQ(lidar.spec.topic, "scan");

  const library::SensorHit camera = make_sensor("base link", "camera");
  EXPECT_EQ(camera.name, "camera_base_link");
  // Only the generated name has its space replaced. The link keeps the given text, as it has to
  // match a link name in the robot.
  EXPECT_EQ(camera.link, "base link");
  EXPECT_EQ(camera.spec.width, 640);
  EXPECT_EQ(camera.spec.hfov->value, 1.047);

  // A user setting replaces just its own key, so samples keeps the preset 360. In the name the
  // space becomes an underscore and nothing is left of the trailing "!".
  const library::SensorHit tuned = make_sensor("base_link", "lidar", "Front Lidar!", Json{{"min_range", 0.3}});
  EXPECT_EQ(tuned.name, "Front_Lidar");
  EXPECT_EQ(tuned.spec.min_range->value, 0.3);
  EXPECT_EQ(tuned.spec.samples, 360);
  // The 0.3 above went into the one sensor; the shared preset table still holds 0.12.
  EXPECT_EQ(sensor_presets()["lidar"]["min_range"], 0.12);

  // A run of unsuitable characters becomes one underscore, and underscores at the ends are
  // trimmed. If nothing is left the name is "sensor", and a leading digit gets an "s" in front.
  for (const auto& [given, safe] : std::vector<std::pair<std::string, std::string>>{
           {"__imu__", "imu"}, {"?!", "sensor"}, {"a  b", "a_b"}, {"9dof", "s9dof"}, {"caméra", "cam_ra"}})
    EXPECT_EQ(safe_sensor_name(given), safe) << given;
  // An empty name, like a null one in a record, falls back to type and link: "imu_base".
  EXPECT_EQ(make_sensor("base", "imu", "").name, "imu_base");
  EXPECT_EQ(make_sensor(Json{{"link", "base"}, {"type", "imu"}, {"name", nullptr}}).name, "imu_base");
}

TEST(MakeSensor, RejectsWithTheReason) {
  struct Case {
    Json record;
    std::string message;
  };
  // The record with an empty link and type "sonar" reports the type, so the type is tested before
  // the link. A min_range of 20 fails although no max_range is given, because the settings are
  // tested after merging with the preset, whose maximum is 12.
  const std::vector<Case> cases = {
      {Json{{"link", "base"}, {"type", "Lidar"}}, "unsupported sensor type 'Lidar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"link", "base"}}, "unsupported sensor type None; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"link", ""}, {"type", "sonar"}}, "unsupported sensor type 'sonar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "imu"}}, "a sensor must be attached to a link"},
      {Json{{"link", "base"}, {"type", "lidar"}, {"spec", {{"topic", "scan; rm -rf"}}}},
       "sensor 'lidar_base': sensor \"topic\" is not a ROS topic name"},
      {Json{{"link", "base"}, {"type", "lidar"}, {"spec", {{"frame", "x"}}}},
       "sensor 'lidar_base': unknown setting 'frame'; valid: update_rate, samples, min_range, max_range, topic, "
       "hfov, width, height"},
      {Json{{"link", "base"}, {"type", "lidar"}, {"spec", {{"min_range", 20}}}},
       "sensor 'lidar_base': sensor \"max_range\" must be above \"min_range\""},
      {Json{{"link", 3}, {"type", "imu"}}, "sensor \"link\" must be text"},
  };
  for (const auto& c : cases) {
    try {
      make_sensor(c.record);
      // Reached only when make_sensor returned normally. It records the failure without stopping,
      // so the remaining records still run.
      ADD_FAILURE() << "accepted " << c.record.dump();
    } catch (const AuthoringError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

constexpr const char* kUrdf =
    "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n  <link name=\"base_link\"/>\n  <link name=\"head\"/>\n"
    "  <joint name=\"j\" type=\"fixed\"><parent link=\"base_link\"/><child link=\"head\"/></joint>\n</robot>\n";

TEST(InjectSensorBlocks, SplicesOncePerNameBeforeTheClosingTag) {
  const std::vector<library::SensorHit> sensors = {make_sensor("base_link", "lidar"), make_sensor("head", "camera")};
  const std::string once = inject_sensor_blocks_into_urdf(kUrdf, sensors);
  ASSERT_NE(once, kUrdf);
  // Everything before the first block equals the source up to its closing tag, so the URDF is
  // spliced as text and its declaration, spacing and line breaks survive unchanged.
  EXPECT_EQ(once.substr(0, once.find("  <gazebo")), std::string(kUrdf).substr(0, std::string(kUrdf).find("</robot>")));
  EXPECT_TRUE(once.ends_with("</gazebo>\n</robot>\n"));
  EXPECT_NE(once.find("<min>0.12</min>"), std::string::npos);
  EXPECT_NE(once.find("<gazebo reference=\"head\">"), std::string::npos);
  // Again: every name is present, nothing changes.
  EXPECT_EQ(inject_sensor_blocks_into_urdf(once, sensors), once);
  // Nothing to splice, or no closing tag: the text as given.
  EXPECT_EQ(inject_sensor_blocks_into_urdf(kUrdf, {}), kUrdf);
  // A self-closing root has no closing tag to splice before. Neither sensor link exists in this
  // text, yet there is no error, so the missing tag is settled before the links are looked up.
  EXPECT_EQ(inject_sensor_blocks_into_urdf("<robot name=\"r\"/>", sensors), "<robot name=\"r\"/>");
  // splice_user_sensors is the same road from user records.
  EXPECT_EQ(splice_user_sensors(kUrdf, {Json{{"link", "base_link"}, {"type", "lidar"}},
                                        Json{{"link", "head"}, {"type", "camera"}}}),
            once);
}

TEST(InjectSensorBlocks, RefusesAMissingLinkAndDuplicateNames) {
  // Returns the refusal text, or an empty string when the sensors were accepted.
  const auto message = [](const std::vector<library::SensorHit>& sensors) {
    try {
      inject_sensor_blocks_into_urdf(kUrdf, sensors);
    } catch (const AuthoringError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // make_sensor accepts "wheel" because it sees no robot; the link can only be checked here,
  // against the URDF.
  EXPECT_EQ(message({make_sensor("wheel", "imu")}), "sensor 'imu_wheel': no link 'wheel' in this robot");
  // The two differ in link and type, so the name alone has to be unique within one call. A name
  // already present in the URDF is no error and is skipped, as the test above shows.
  EXPECT_EQ(message({make_sensor("base_link", "imu", "s"), make_sensor("head", "lidar", "s")}),
            "two sensors are named 's'");
}

}  // namespace
}  // namespace kinemora::review
