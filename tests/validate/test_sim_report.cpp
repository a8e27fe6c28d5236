/*
 * Pins how the outcome of a joint screen is reported, on results built by hand, so no engine runs
 * here. A report holds one result per screened joint, and its summary, failure list and per-child
 * lookup are all read from that list. The dictionary forms are compared as exact text or key
 * order, which fixes names, order and rounding for whoever reads the JSON.
 */
#include <gtest/gtest.h>

#include "kinemora/validate/sim_report.hpp"

namespace kinemora::validate {
namespace {

// The motion and limit fields keep their defaults; tests that need them set them afterwards.
SimJointResult result(const std::string& child, bool passed, const std::string& reason = "") {
  SimJointResult r;
  r.joint_name = "j_" + child;
  r.child = child;
  r.kind = "revolute";
  r.passed = passed;
  r.reason = reason;
  return r;
}

TEST(SimReport, DefaultReportIsASkippedScreen) {
  SimReport report;
  EXPECT_EQ(report.summary(), "sim validation skipped (none)");
  EXPECT_EQ(dump_json(report.to_dict(), JsonStyle::Compact),
            R"({"available":false,"engine":"none","error":"","results":[]})");
  EXPECT_TRUE(report.failed().empty());
  EXPECT_FALSE(report.reason_for_child("arm"));
}

TEST(SimReport, SummaryCountsValidAndFlaggedJoints) {
  SimReport unavailable;
  unavailable.engine = "mujoco-missing";
  // An unavailable report ignores any results it carries: the summary names the engine and gives
  // no counts.
  unavailable.results = {result("a", false, REASON_NO_MOTION)};
  EXPECT_EQ(unavailable.summary(), "sim validation skipped (mujoco-missing)");

  SimReport four{true, "mujoco", {result("a", true), result("b", false, REASON_NO_MOTION), result("c", true),
                                  result("d", true)}, ""};
  EXPECT_EQ(four.summary(), "sim validation (mujoco): 3/4 movable joint(s) physically valid, 1 flagged");

  // Available with no joints is a finished screen, reported as 0/0 and not as skipped.
  SimReport none{true, "mujoco", {}, ""};
  EXPECT_EQ(none.summary(), "sim validation (mujoco): 0/0 movable joint(s) physically valid, 0 flagged");
}

TEST(SimReport, FailuresAndReasonsInReportOrder) {
  SimReport report{true, "mujoco",
                   {result("arm", true), result("arm", false, REASON_SELF_COLLISION),
                    result("hand", false, REASON_NO_MOTION), result("arm", false, REASON_INSTABILITY)},
                   ""};
  const auto failed = report.failed();
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0].reason, REASON_SELF_COLLISION);
  EXPECT_EQ(failed[1].child, "hand");
  // The arm has three entries: the passed one is skipped, and the first failure wins over the
  // later instability.
  EXPECT_EQ(report.reason_for_child("arm"), std::optional<std::string>(REASON_SELF_COLLISION));
  // Child names are matched with case.
  EXPECT_FALSE(report.reason_for_child("Arm"));
  EXPECT_EQ(report.results.size(), 4u);  // the query copies
}

TEST(SimReport, ResultDictRoundsToSixDecimals) {
  SimJointResult r = result("arm", true);
  // Scaled by a million this is 12345.6789, which rounds to 12346 and so prints as 0.012346.
  r.motion = 0.0123456789;
  r.suggested_limits = std::make_pair(-1.5707963267948966, 0.5);
  r.limits_bounded = true;
  EXPECT_EQ(dump_json(r.to_dict(), JsonStyle::Compact),
            R"({"joint_name":"j_arm","child":"arm","kind":"revolute","passed":true,"reason":"","motion":0.012346,)"
            R"("suggested_limits":[-1.570796,0.5],"limits_bounded":true})");

  SimJointResult plain = result("arm", false, REASON_NO_MOTION);
  // Limits that were never estimated stay in the dictionary as null.
  EXPECT_TRUE(plain.to_dict()["suggested_limits"].is_null());
  EXPECT_FALSE(plain.to_dict()["limits_bounded"].get<bool>());
}

TEST(SimReport, RoundingTakesTheStoredValueAndTiesToEven) {
  struct Case {
    double in, out;
  };
  // The two ties are exact in binary: 0.0078125 scales to 7812.5 and goes down to 7812, 0.0234375
  // to 23437.5 and goes up to 23438.
  for (const Case& c : {Case{5e-07, 0.0},            // stored just below the half
                        Case{0.0078125, 0.007812},   // an exact tie goes to the even neighbour
                        Case{0.0234375, 0.023438},   // and so does this one
                        Case{-2.0000004, -2.0}, Case{1e-12, 0.0}}) {
    EXPECT_EQ(round6(c.in), c.out) << c.in;
  }
}

TEST(SimReport, ReportDictPutsErrorBeforeResults) {
  // The initialiser takes results before error, the reverse of the order the dictionary must have.
  SimReport report{true, "mujoco", {result("arm", true)}, ""};
  const Json d = report.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "engine", "error", "results"}));
  EXPECT_EQ(d["results"][0]["child"], "arm");
}

}  // namespace
}  // namespace kinemora::validate
