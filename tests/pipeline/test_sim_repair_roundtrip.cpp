// Conversions of generated assembly contracts with the default services:
// the physics screen's self-collision finding is repaired by reversing the
// axis (and a person's joint is left alone), and every written format is
// re-loaded and compared with the URDF, with MuJoCo and sdformat reading the
// same files.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <array>
#include <cstdlib>
#include <sstream>

#ifdef KINEMORA_HAVE_SDFORMAT
#include <sdf/sdf.hh>
#endif

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/validate/simulate.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using V3 = std::array<double, 3>;

// An axis-aligned box as ASCII STL, wound outward.
std::string box_stl(const V3& lo, const V3& hi) {
  const auto p = [&](int i) { return V3{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]}; };
  static const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::ostringstream s;
  s << "solid b\n";
  for (const auto& f : faces) {
    s << " facet normal 0 0 0\n  outer loop\n";
    for (int c : f) s << "   vertex " << p(c)[0] << " " << p(c)[1] << " " << p(c)[2] << "\n";
    s << "  endloop\n endfacet\n";
  }
  s << "endsolid b\n";
  return s.str();
}

struct BoxPart {
  std::string name;
  V3 lo, hi;
};

// Writes the parts' meshes and a contract holding `joints`; returns its path.
fs::path write_contract(const testing::TempDir& dir, const std::vector<BoxPart>& parts, const Json& joints) {
  Json list = Json::array();
  for (const auto& p : parts) {
    dir.write("cad/" + p.name + ".stl", box_stl(p.lo, p.hi));
    list.push_back({{"name", p.name}, {"mesh", p.name + ".stl"}});
  }
  return dir.write("cad/robot.json",
                   Json{{"schema", "kinemora.assembly/1"}, {"parts", list}, {"joints", joints}}.dump());
}

PipelineOptions lean() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  o.record.write_review = false;
  return o;
}

// A column on a base plate, an arm hinged on the column about z, and a stop
// fixed to the base just beside the arm on its +y side: turning the arm
// about +z drives it into the stop, turning it the other way does not.
std::vector<BoxPart> arm_and_stop() {
  return {{"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.02}},
          {"column", {-0.02, -0.02, 0.02}, {0.02, 0.02, 0.2}},
          {"arm", {-0.02, -0.02, 0.2}, {0.15, 0.02, 0.23}},
          {"stop", {0.1, 0.021, 0.2}, {0.15, 0.05, 0.23}}};
}

Json arm_joints() {
  const Json hinge = {{"parent", "column"}, {"child", "arm"},        {"type", "revolute"},
                      {"axis", {0, 0, 1}},  {"origin", {0, 0, 0.2}}, {"limits", {-0.5, 0.5}}};
  return Json::array({{{"parent", "base"}, {"child", "column"}, {"type", "fixed"}},
                      hinge,
                      {{"parent", "base"}, {"child", "stop"}, {"type", "fixed"}}});
}

bool check_urdf_accepts(const fs::path& urdf) {
  return std::system(("check_urdf '" + urdf.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

TEST(SimRepairRoad, SelfCollidingHingeIsFlippedAndTheRebuiltUrdfPassesTheScreen) {
  testing::TempDir dir;
  const fs::path contract = write_contract(dir, arm_and_stop(), arm_joints());
  PipelineOptions o = lean();
  o.physics.sim_repair = true;
  const ConversionResult r = convert_contract(contract, dir / "out", o);

  ASSERT_TRUE((r.report("sim_repair") != nullptr));
  const Json& rep = *r.report("sim_repair");
  EXPECT_EQ(rep.at("applied"), true);
  EXPECT_EQ(rep.at("passes"), 1);
  EXPECT_EQ(rep.at("remaining_failures"), 0);
  ASSERT_EQ(rep.at("actions").size(), 1u);
  EXPECT_EQ(rep.at("actions")[0].at("child"), "arm");
  EXPECT_EQ(rep.at("actions")[0].at("action"), "flip-axis");
  EXPECT_EQ(rep.at("actions")[0].at("fault"), validate::REASON_SELF_COLLISION);

  const JointPrediction* hinge = testing::joint_of(r, "arm");
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->kind, JointKind::REVOLUTE);
  ASSERT_TRUE(hinge->axis);
  EXPECT_NEAR((*hinge->axis)[2], -1.0, 1e-12);
  EXPECT_EQ(hinge->source, "sim:flip_axis(contract:cad)");
  EXPECT_EQ(hinge->limits, (std::pair<double, double>{-0.5, 0.5}));  // limits stay with an axis change

  // The kept URDF is the rebuilt one: urdfdom reads it and a fresh screen passes.
  EXPECT_TRUE(check_urdf_accepts(r.urdf_path));
  const validate::SimReport again = validate::simulate_urdf(r.urdf_path);
  ASSERT_TRUE(again.available) << again.error;
  EXPECT_TRUE(again.failed().empty());
  ASSERT_TRUE((r.report("physics_screen") != nullptr));
  EXPECT_EQ(r.report("physics_screen")->at("available"), true);
  for (const auto& res : r.report("physics_screen")->at("results")) EXPECT_EQ(res.at("passed"), true) << res.dump();
}

TEST(SimRepairRoad, DemotionOnlyLeavesASelfCollisionAlone) {
  testing::TempDir dir;
  const fs::path contract = write_contract(dir, arm_and_stop(), arm_joints());
  PipelineOptions o = lean();
  o.physics.sim_demote = true;  // a self-collision is not a demotion fault
  const ConversionResult r = convert_contract(contract, dir / "out", o);
  EXPECT_FALSE((r.report("sim_repair") != nullptr));
  EXPECT_EQ(testing::joint_of(r, "arm")->source, "contract:cad");
}

// The same assembly as one OBJ file, for a conversion a person then reviews.
fs::path write_obj(const testing::TempDir& dir, const std::vector<BoxPart>& parts) {
  std::ostringstream s;
  int base = 1;
  static const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& p : parts) {
    s << "o " << p.name << "\n";
    for (int i = 0; i < 8; ++i)
      s << "v " << ((i & 1) ? p.hi : p.lo)[0] << " " << ((i & 2) ? p.hi : p.lo)[1] << " "
        << ((i & 4) ? p.hi : p.lo)[2] << "\n";
    for (const auto& f : faces) s << "f " << f[0] + base << " " << f[1] + base << " " << f[2] + base << "\n";
    base += 8;
  }
  return dir.write("cad/robot.obj", s.str());
}

TEST(SimRepairRoad, HingeAPersonSetThroughApplyKeepsItsAxis) {
  testing::TempDir dir;
  PipelineOptions o = lean();
  o.record.write_review = true;
  o.physics.validate_sim = false;
  o.orient.orient_up = o.orient.ground = o.input.normalize = o.derivation.consolidate_rigid = false;
  const ConversionResult first = convert(write_obj(dir, arm_and_stop()), dir / "out", o);

  // The person's tree: the arm hinged on the column about +z, the rest rigid.
  const fs::path review = dir / "out" / "robot.review.json";
  Json doc = Json::parse(read_text_file(review));
  Json rows = Json::array();
  for (const auto& [parent, child] : {std::pair{"base", "column"}, {"column", "arm"}, {"base", "stop"}}) {
    Json row = doc.at("joints").at(0);
    row.erase("inferred");  // an edited row
    row["parent"] = parent;
    row["child"] = child;
    row["kind"] = std::string(child) == "arm" ? "revolute" : "fixed";
    row["axis"] = std::string(child) == "arm" ? Json{0, 0, 1} : Json();
    row["origin_xyz"] = std::string(child) == "arm" ? Json{0, 0, 0.2} : Json{0, 0, 0};
    row["origin_rpy"] = Json{0, 0, 0};
    row["limits"] = std::string(child) == "arm" ? Json{-0.5, 0.5} : Json();
    rows.push_back(row);
  }
  doc["joints"] = rows;
  write_text_atomic(review, doc.dump(1));

  PipelineOptions again = o;
  again.record.write_review = false;
  again.physics.validate_sim = true;
  again.physics.sim_repair = true;
  const ApplyResult applied = apply_review(review, dir / "applied", again, false);
  const JointPrediction* hinge = testing::joint_of(applied.result, "arm");
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->source, "human:review");
  EXPECT_EQ(hinge->kind, JointKind::REVOLUTE);
  EXPECT_NEAR((*hinge->axis)[2], 1.0, 1e-12);
  EXPECT_FALSE((applied.result.report("sim_repair") != nullptr));
  // The screen's finding stands beside the person's decision.
  ASSERT_TRUE((applied.result.report("physics_screen") != nullptr));
  bool flagged = false;
  for (const auto& r : applied.result.report("physics_screen")->at("results"))
    flagged = flagged || (r.at("child") == "arm" && r.at("passed") == false);
  EXPECT_TRUE(flagged) << applied.result.report("physics_screen")->dump(1);
}

// base -(ball)- column -(hinge)- arm.
std::vector<BoxPart> ball_robot() {
  return {{"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.02}},
          {"column", {-0.02, -0.02, 0.03}, {0.02, 0.02, 0.2}},
          {"arm", {-0.02, -0.02, 0.21}, {0.15, 0.02, 0.24}}};
}

Json ball_joints(const std::string& first_type) {
  return Json::array({{{"parent", "base"}, {"child", "column"}, {"type", first_type}, {"axis", {0, 0, 1}},
                       {"origin", {0, 0, 0.025}}, {"limits", {-0.5, 0.5}}},
                      {{"parent", "column"}, {"child", "arm"}, {"type", "revolute"}, {"axis", {0, 1, 0}},
                       {"origin", {0, 0, 0.205}}, {"limits", {-1.0, 1.0}}}});
}

#ifdef KINEMORA_HAVE_SDFORMAT
// sdformat's model counts: links, joints, and joints that are not fixed.
std::array<int, 3> sdformat_counts(const fs::path& sdf_path) {
  sdf::Root root;
  const sdf::Errors errors = root.Load(sdf_path.string());
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().Message());
  const sdf::Model* model = root.Model();
  if (model == nullptr) return {-1, -1, -1};
  int movable = 0;
  for (uint64_t i = 0; i < model->JointCount(); ++i)
    if (model->JointByIndex(i)->Type() != sdf::JointType::FIXED) ++movable;
  return {static_cast<int>(model->LinkCount()), static_cast<int>(model->JointCount()), movable};
}
#endif

int mujoco_joint_count(const fs::path& mjcf) {
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  if (m == nullptr) return -1;
  const int n = m->njnt;
  mj_deleteModel(m);
  return n;
}

const Json* other_of(const Json& rt, const std::string& fmt) {
  for (const auto& c : rt.at("others"))
    if (c.at("format") == fmt) return &c;
  return nullptr;
}

TEST(RoundTripRoad, SdfMjcfAndDrakeOfOneRobotAgreeWithTheUrdf) {
  testing::TempDir dir;
  const fs::path contract = write_contract(dir, ball_robot(), ball_joints("revolute"));
  PipelineOptions o = lean();
  o.physics.validate_sim = false;
  o.output.formats = {"sdf", "mjcf", "drake", "usd"};
  const ConversionResult r = convert_contract(contract, dir / "out", o);

  ASSERT_TRUE((r.report("roundtrip") != nullptr));
  const Json& rt = *r.report("roundtrip");
  EXPECT_EQ(rt.at("schema"), "kinemora.roundtrip/1");
  EXPECT_EQ(rt.at("ok"), true) << rt.dump(1);
  EXPECT_EQ(rt.at("reference").at("num_links"), 3);
  EXPECT_EQ(rt.at("reference").at("num_movable"), 2);
  for (const char* fmt : {"sdf", "mjcf", "drake"}) {
    const Json* c = other_of(rt, fmt);
    ASSERT_NE(c, nullptr) << fmt;
    EXPECT_EQ(c->at("ok"), true) << c->dump();
    EXPECT_EQ(c->at("message"), "consistent with URDF") << fmt;
  }
  // No OpenUSD reader here: the stage is skipped with a note, not failed.
  ASSERT_NE(other_of(rt, "usd"), nullptr);
  EXPECT_EQ(other_of(rt, "usd")->at("available"), false);
  EXPECT_EQ(rt.at("notes"), Json::array({"usd: skipped (usd-core (pxr) not installed)"}));
  for (const auto& w : r.validation_warnings) EXPECT_EQ(w.find("round-trip"), std::string::npos) << w;

  // The loaders themselves read the same files to the same counts.
  EXPECT_EQ(mujoco_joint_count(dir / "out" / "robot.mjcf.xml"), 2);
#ifdef KINEMORA_HAVE_SDFORMAT
  // The robot is welded, as its URDF: the SDF adds the fixed joint to the world.
  EXPECT_EQ(read_text_file(r.urdf_path).find("<link name=\"world\">") != std::string::npos, true);
  EXPECT_EQ(sdformat_counts(*r.output("sdf")), (std::array<int, 3>{3, 3, 2}));
#endif
}

TEST(RoundTripRoad, BallJointSdfAgainstItsThreeRevoluteUrdfPassesWithTheSurplusNote) {
  testing::TempDir dir;
  const fs::path contract = write_contract(dir, ball_robot(), ball_joints("spherical"));
  PipelineOptions o = lean();
  o.physics.validate_sim = false;
  o.output.formats = {"sdf", "mjcf"};
  const ConversionResult r = convert_contract(contract, dir / "out", o);

  ASSERT_TRUE((r.report("roundtrip") != nullptr));
  const Json& rt = *r.report("roundtrip");
  EXPECT_EQ(rt.at("ok"), true) << rt.dump(1);
  EXPECT_EQ(rt.at("reference").at("num_movable"), 4);  // the ball as three revolutes, and the hinge
  const Json* sdf = other_of(rt, "sdf");
  ASSERT_NE(sdf, nullptr);
  EXPECT_EQ(sdf->at("num_movable"), 2);
  EXPECT_EQ(sdf->at("message"), "movable 2 vs URDF 4 (consistent with spherical->3-revolute decomposition)");
  EXPECT_EQ(other_of(rt, "mjcf")->at("message"), "consistent with URDF");
  EXPECT_EQ(mujoco_joint_count(dir / "out" / "robot.mjcf.xml"), 4);
#ifdef KINEMORA_HAVE_SDFORMAT
  const auto counts = sdformat_counts(*r.output("sdf"));
  EXPECT_EQ(counts[2], 2);  // sdformat reads one ball joint and the hinge
#endif
}

}  // namespace
}  // namespace kinemora::pipeline
