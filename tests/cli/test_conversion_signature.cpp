// The conversion signature of results built in the test and of a real
// conversion of a generated arm, and the drift lines between two
// signatures.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/conversion_signature.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind) {
  // Only the fields that enter a signature are set; the others keep their defaults.
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  return j;
}

pipeline::ConversionResult result(std::vector<JointPrediction> joints, std::vector<JointPrediction> loops = {},
                                  std::vector<std::string> warnings = {}) {
  pipeline::ConversionResult r;
  // Neither 9 nor 11 agrees with any joint list used below, so a signature that counted for itself
  // would show a different number.
  r.num_links = 9;
  r.num_joints = 11;  // as reported; never recounted
  r.joints = std::move(joints);
  r.loop_joints = std::move(loops);
  r.validation_warnings = std::move(warnings);
  return r;
}

TEST(ConversionSignature, FieldsOfAResult) {
  // Comparing the whole dump fixes the key order too, and requires an empty object and an empty
  // array for a result without joints.
  EXPECT_EQ(dump_json(signature(result({})), JsonStyle::Compact),
            R"({"num_links":9,"num_joints":11,"num_movable":0,"kinds":{},"num_loops":0,"validation_clean":true,"topology":[]})");

  // The joints are out of order, b->c appears twice and the loop joint is revolute, so sorting,
  // duplicates and the exclusion of loops can all be seen below.
  const Json sig = signature(result({joint("b", "c", JointKind::SCREW), joint("a", "b", JointKind::REVOLUTE),
                                     joint("a", "d", JointKind::FIXED), joint("b", "c", JointKind::SCREW),
                                     joint("c", "e", JointKind::SPHERICAL), joint("c", "f", JointKind::PLANAR)},
                                    {joint("e", "f", JointKind::REVOLUTE)}, {"[INFO] anything at all"}));
  EXPECT_EQ(sig["num_movable"], 5);  // every kind but fixed; loops never count
  // Revolute stays at 1 although the loop joint is revolute as well; the repeated screw counts
  // twice.
  EXPECT_EQ(dump_json(sig["kinds"], JsonStyle::Compact), R"({"fixed":1,"planar":1,"revolute":1,"screw":2,"spherical":1})");
  EXPECT_EQ(sig["num_loops"], 1);
  // One entry in the warnings list is enough, even when it is marked [INFO].
  EXPECT_EQ(sig["validation_clean"], false);
  // Edges are sorted as text and duplicates are kept, so the list has six entries for six joints.
  EXPECT_EQ(sig["topology"], Json::array({"a->b:revolute", "a->d:fixed", "b->c:screw", "b->c:screw",
                                          "c->e:spherical", "c->f:planar"}));

  const Json fixed_only = signature(result({joint("a", "b", JointKind::FIXED)}));
  EXPECT_EQ(fixed_only["num_movable"], 0);
  EXPECT_EQ(dump_json(fixed_only["kinds"], JsonStyle::Compact), R"({"fixed":1})");

  const pipeline::PipelineOptions o = signature_options();
  // The options are joined with "or", so any single one left on fails the check.
  EXPECT_FALSE(o.collision.collision || o.output.write_zip || o.record.log_dataset || o.record.write_review ||
               o.record.collect_uploads || o.physics.validate_sim);
  EXPECT_EQ(o.input.max_file_mb, 1024.0);
}

TEST(ConversionSignature, DriftLines) {
  const Json now = signature(result({joint("a", "b", JointKind::REVOLUTE), joint("a", "c", JointKind::FIXED)}));
  // Lists the edges in reverse, orders the keys differently and adds an unknown "note"; none of
  // this may count as drift.
  Json same = parse_json(R"({"topology": ["a->c:fixed", "a->b:revolute"], "kinds": {"revolute": 1, "fixed": 1},
      "num_links": 9, "num_joints": 11, "num_movable": 1, "num_loops": 0, "validation_clean": true, "note": "x"})");
  EXPECT_TRUE(signature_drift(same, now).empty());

  // A scalar key absent from the golden side is reported as None, not taken as zero.
  Json no_loops = same;
  no_loops.erase("num_loops");
  EXPECT_EQ(signature_drift(no_loops, now), (std::vector<std::string>{"  num_loops: golden=None -> now=0"}));

  // A missing topology acts as an empty list, so each current edge shows up as new.
  Json no_topology = same;
  no_topology.erase("topology");
  EXPECT_EQ(signature_drift(no_topology, now),
            (std::vector<std::string>{"  + new edge: a->b:revolute", "  + new edge: a->c:fixed"}));

  // Revolute to continuous leaves num_movable at 1, so only the histogram line appears, followed
  // by the edge under its new kind and its old one.
  const Json changed =
      signature(result({joint("a", "b", JointKind::CONTINUOUS), joint("a", "c", JointKind::FIXED)}));
  EXPECT_EQ(signature_drift(now, changed),
            (std::vector<std::string>{"  kinds: golden={'fixed': 1, 'revolute': 1} -> now={'continuous': 1, 'fixed': 1}",
                                      "  + new edge: a->b:continuous", "  - lost edge: a->b:revolute"}));

  const Json worse = signature(result({joint("a", "b", JointKind::FIXED)}, {}, {"[WARNING] x"}));
  // Pins the order of the lines: scalars, then kinds, then new edges, then lost edges. The joint
  // count gives no line because the helper reports 11 on both sides.
  EXPECT_EQ(signature_drift(now, worse),
            (std::vector<std::string>{"  num_movable: golden=1 -> now=0", "  validation_clean: golden=True -> now=False",
                                      "  kinds: golden={'fixed': 1, 'revolute': 1} -> now={'fixed': 1}",
                                      "  + new edge: a->b:fixed", "  - lost edge: a->b:revolute",
                                      "  - lost edge: a->c:fixed"}));
  // Only the first line is compared, since the other absent keys add lines of their own. The
  // fraction prints unrounded and a null "kinds" is tolerated.
  EXPECT_EQ(signature_drift(parse_json(R"({"num_links": 2.5, "kinds": null})"), now).front(),
            "  num_links: golden=2.5 -> now=9");
  // A topology that is a string instead of a list is an error, not one more difference.
  EXPECT_THROW(signature_drift(parse_json(R"({"topology": "a->b"})"), now), std::runtime_error);
}

// The generated three-box arm converts to the same signature twice; one
// joint's kind changed shows as its histogram line and its two edges.
TEST(ConversionSignature, GeneratedArmIsStable) {
  kinemora::testing::TempDir dir;
  // Set before the first conversion, so all three conversions in this test run under the same
  // setting.
  kinemora::testing::ScopedEnv ml{"KINEMORA_USE_ML", "0"};
  const fs::path arm = dir.write("arm.obj", testing::three_box_obj());
  // Each run has its own output folder, so the second cannot pick up files written by the first.
  const Json first = convert_signature(arm, dir / "one");
  const Json second = convert_signature(arm, dir / "two");
  EXPECT_EQ(first, second);
  EXPECT_TRUE(signature_drift(first, second).empty());
  EXPECT_FALSE(fs::exists(dir / "one/arm.zip"));

  // Converts through the pipeline directly with the same options, which ties convert_signature to
  // signature and gives a result that can be edited.
  pipeline::ConversionResult converted = pipeline::convert(arm, dir / "three", signature_options());
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(converted.joints.empty());
  EXPECT_EQ(signature(converted), first);
  // A reference, so changing the kind alters the result that is signed again below; the old edge
  // text must therefore be saved first.
  JointPrediction& j = converted.joints.back();
  const std::string was = j.parent + "->" + j.child + ":" + std::string(to_string(j.kind));
  // Picks a kind that differs from the current one: prismatic becomes revolute, anything else
  // becomes prismatic.
  j.kind = j.kind == JointKind::PRISMATIC ? JointKind::REVOLUTE : JointKind::PRISMATIC;
  const std::vector<std::string> drift = signature_drift(first, signature(converted));
  // One histogram line and two edge lines make three; a joint that was fixed adds a num_movable
  // line in front. The edges are therefore read from the end, and the check keeps size() - 2 from
  // wrapping.
  ASSERT_GE(drift.size(), 3u);
  EXPECT_EQ(drift[drift.size() - 2], "  + new edge: " + j.parent + "->" + j.child + ":" + std::string(to_string(j.kind)));
  EXPECT_EQ(drift.back(), "  - lost edge: " + was);
}

}  // namespace
}  // namespace kinemora::cli
