// Name-based demotion of hardware joints, run in the stage's order.
#include <gtest/gtest.h>

#include "kinemora/pipeline/name_demotions.hpp"

namespace kinemora::pipeline {
namespace {

// Sends ten joints through four demotions in a row, each taking the previous one's list and
// returning the new list with the names of the children it fixed. Joints keep their index
// throughout, so every result can be held against its input and an expected source; "geom:test"
// there marks a joint that must come out unchanged. The helper gives movable joints an axis and
// limits so that their removal can be seen.
JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, double confidence) {
  JointPrediction j;
  j.parent = p;
  j.child = c;
  j.kind = kind;
  j.confidence = confidence;
  j.source = "geom:test";
  if (kind != JointKind::FIXED) {
    j.axis = Triple{0, 0, 1};
    j.limits = std::make_pair(-1.0, 1.0);
  }
  j.origin_xyz = {1, 2, 3};
  j.actuated = true;
  return j;
}

TEST(NameDemotions, HardwareChildrenBecomeFixedInStageOrder) {
  const std::vector<JointPrediction> given = {
      joint("plate", "M3x10 Screw", JointKind::REVOLUTE, 0.5),     // 0 fastener
      joint("plate", "Bearing_Spacer", JointKind::REVOLUTE, 0.95), // 1 fastener first
      joint("plate", "608 Bearing", JointKind::REVOLUTE, 0.7),     // 2 bearing
      joint("frame", "Bearing_Hub", JointKind::REVOLUTE, 0.7),     // 3 carries the wheel: kept
      joint("Bearing_Hub", "wheel", JointKind::CONTINUOUS, 0.7),   // 4 kept
      joint("bracket", "Servo_Motor_1", JointKind::REVOLUTE, 0.6), // 5 case on its bracket
      joint("Servo_Motor_1", "Servo Horn", JointKind::REVOLUTE, 0.6),  // 6 case to horn: kept
      joint("mast", "Lidar", JointKind::REVOLUTE, 0.6),            // 7 sensor
      joint("plate", "M4 Bolt", JointKind::FIXED, 0.3),            // 8 already fixed: untouched
      joint("plate", "arm", JointKind::REVOLUTE, 0.6),             // 9 not hardware
  };
  // `given` stays intact for the comparison below. The later lists are moved along, so `joints`,
  // `joints2` and `joints3` must not be read afterwards.
  auto [joints, fasteners] = demote_fastener_joints(given);
  auto [joints2, bearings] = demote_bearing_joints(std::move(joints));
  auto [joints3, cases] = demote_servo_case_joints(std::move(joints2));
  auto [out, sensors] = demote_sensor_joints(std::move(joints3));

  // Bearing_Spacer would suit the bearing step by name too, but the fastener step has already
  // fixed it.
  EXPECT_EQ(fasteners, (std::vector<std::string>{"M3x10 Screw", "Bearing_Spacer"}));
  EXPECT_EQ(bearings, std::vector<std::string>{"608 Bearing"});
  EXPECT_EQ(cases, std::vector<std::string>{"Servo_Motor_1"});
  EXPECT_EQ(sensors, std::vector<std::string>{"Lidar"});
  const std::vector<std::string> sources = {"fastener:fixed", "fastener:fixed", "bearing:fixed-race", "geom:test",
                                            "geom:test", "servo:fixed-case", "geom:test", "sensor:fixed-mount",
                                            "geom:test", "geom:test"};
  ASSERT_EQ(out.size(), given.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(given[i].child);
    EXPECT_EQ(out[i].source, sources[i]);
    if (sources[i] == "geom:test") {
      // Whole-joint equality: the M4 Bolt, fixed from the start, even keeps its confidence of 0.3.
      EXPECT_EQ(out[i], given[i]);
      continue;
    }
    EXPECT_EQ(out[i].kind, JointKind::FIXED);
    EXPECT_FALSE(out[i].axis || out[i].limits);
    // 0.9 is a floor, not a set value: 0.5 rises to 0.9, while 0.95 stays.
    EXPECT_DOUBLE_EQ(out[i].confidence, std::max(given[i].confidence, 0.9));
    EXPECT_EQ(out[i].origin_xyz, given[i].origin_xyz);
    // The actuated flag survives although the joint no longer moves.
    EXPECT_EQ(out[i].actuated, given[i].actuated);
  }
  // A second run finds nothing more.
  EXPECT_TRUE(demote_fastener_joints(out).second.empty());
}

}  // namespace
}  // namespace kinemora::pipeline
