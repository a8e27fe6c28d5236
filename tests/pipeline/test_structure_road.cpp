// Structure on the joint-derivation road: a named serial arm whose inferred
// tree is a star comes out as one chain (urdfdom and MuJoCo read it back),
// and the archetype's structural roles reach a mirrored body whose part
// names say nothing.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <map>
#include <numbers>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/schema/structural_roles.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {

namespace fs = std::filesystem;

// Corners go in as minimum then maximum, so two boxes that repeat a coordinate share a face:
// base_link ends at z 0.05, where shoulder_link begins.
AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return testing::box_part(testing::BoxSpec{name, lo, hi});
}

// Feeds the given joints in through the passes argument, so each test picks the tree the stage
// starts from. The schema reports the tests read come back through out, not through the returned
// pair.
std::pair<Parts, Joints> derive(const Parts& parts, const Joints& inferred, const std::string& robot_class,
                                JointStageOutputs* out, bool transplant = true) {
  PipelineOptions options;
  options.derivation.summarize_names = false;
  options.derivation.robot_class = robot_class;
  // With the skeleton pass left on, a humanoid's inferred joints are replaced, so a test of the
  // role report has to switch it off.
  if (!transplant) options.derivation.disabled_passes = {"skeleton_transplant"};
  return prepare_parts_and_joints("robot.obj", parts, options.derivation, out, testing::passes_inferring(inferred));
}

TEST(StructureRoad, StarShapedArmIsRepairedIntoOneChain) {
  // Here wrist1 comes before forearm and wrist3 before wrist2, so chaining the parts in the order
  // they arrive would give the wrong parents.
  const std::vector<std::string> chain = {"shoulder_link", "upperarm_link", "wrist1_link", "forearm_link",
                                          "wrist3_link",   "wrist2_link"};  // scrambled part order
  // The level sets both the height and the hinge axis of a link, which leaves the true order
  // readable from the geometry although the part list is shuffled.
  const std::map<std::string, int> level = {{"shoulder_link", 0}, {"upperarm_link", 1}, {"forearm_link", 2},
                                            {"wrist1_link", 3},   {"wrist2_link", 4},   {"wrist3_link", 5}};
  Parts parts = {box("base_link", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.05})};
  Joints star;
  for (const auto& name : chain) {
    // Each box starts where the one below ends: forearm_link has level 2, so it spans z 0.25 to
    // 0.35, and upperarm_link spans 0.15 to 0.25.
    const double z = 0.05 + 0.1 * level.at(name);
    parts.push_back(box(name, {-0.03, -0.03, z}, {0.03, 0.03, z + 0.1}));
    const Triple axis = level.at(name) % 2 ? Triple{0, 1, 0} : Triple{0, 0, 1};
    star.push_back(testing::contact_hinge("base_link", name, axis, {0, 0, z}));  // every joint hangs off the base
  }
  // Checks the precondition first: if the class text no longer matched an archetype confidently,
  // the chain checks below would fail for a reason unrelated to the repair.
  ASSERT_TRUE(schema::match_archetype("6-dof robot arm").first->confident());
  JointStageOutputs out;
  auto [links, joints] = derive(parts, star, "6-dof robot arm", &out);

  const std::map<std::string, std::string> want_parent = {
      {"shoulder_link", "base_link"},    {"upperarm_link", "shoulder_link"}, {"forearm_link", "upperarm_link"},
      {"wrist1_link", "forearm_link"}, {"wrist2_link", "wrist1_link"},     {"wrist3_link", "wrist2_link"}};
  std::map<std::string, std::string> got_parent;
  // Keying by child makes the comparison independent of joint order, while a missing or additional
  // child still breaks the equality.
  for (const auto& j : joints) got_parent[j.child] = j.parent;
  EXPECT_EQ(got_parent, want_parent);
  bool reported = false;
  for (const auto& r : out.schema_reports)
    if (r.contains("topology_repair")) reported = r["topology_repair"]["applied"] == true;
  EXPECT_TRUE(reported);

  testing::TempDir dir;
  auto builder = assemble::build_robot("arm", links, joints, dir / "meshes", {.static_base = true});
  const fs::path urdf = dir / "arm.urdf";
  write_text_atomic(urdf, builder.export_urdf());
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  // parseURDF takes the XML text rather than a path, hence the file is read first.
  const auto model = urdf::parseURDF(read_text_file(urdf));
  ASSERT_TRUE(model);
  for (const auto& [child, parent] : want_parent) EXPECT_EQ(model->getLink(child)->getParent()->name, parent);

  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(m, nullptr) << error;
  for (const auto& [child, parent] : want_parent) {
    // mj_name2id returns -1 for an unknown name, so the check below must come before the id is
    // used as an index.
    const int body = mj_name2id(m, mjOBJ_BODY, child.c_str());
    ASSERT_GE(body, 0) << child;
    EXPECT_EQ(mj_id2name(m, mjOBJ_BODY, m->body_parentid[body]), parent) << child;
  }
  mj_deleteModel(m);
}

TEST(StructureRoad, MirroredBodyWithGeneratedNamesGetsStructuralRoles) {
  // Parts named by number only; a humanoid: torso, head, two arms, two legs.
  Parts parts = {box("p0", {-0.1, -0.2, 0.9}, {0.1, 0.2, 1.5}), box("p1", {-0.08, -0.08, 1.5}, {0.08, 0.08, 1.7})};
  Joints inferred = {testing::contact_hinge("p0", "p1", {0, 0, 1}, {0, 0, 1.5})};
  int n = 2;
  for (double s : {1.0, -1.0}) {
    // Mirroring also swaps the ends, so the lower bound stays first: y(0.2, 0.3) gives -0.3 and
    // -0.2 when s is -1.
    const auto y = [s](double a, double b) { return s > 0 ? std::pair{a, b} : std::pair{-b, -a}; };
    // The counter runs on across both sides: p2 to p5 lie at positive y and p6 to p9 at negative
    // y, which makes p2 and p6 mirror images.
    const std::string ua = "p" + std::to_string(n++), fa = "p" + std::to_string(n++);
    const std::string th = "p" + std::to_string(n++), sh = "p" + std::to_string(n++);
    parts.push_back(box(ua, {-0.05, y(0.2, 0.3).first, 1.1}, {0.05, y(0.2, 0.3).second, 1.45}));
    parts.push_back(box(fa, {-0.05, y(0.2, 0.3).first, 0.8}, {0.05, y(0.2, 0.3).second, 1.1}));
    parts.push_back(box(th, {-0.06, y(0.05, 0.15).first, 0.45}, {0.06, y(0.05, 0.15).second, 0.9}));
    parts.push_back(box(sh, {-0.05, y(0.05, 0.15).first, 0.0}, {0.05, y(0.05, 0.15).second, 0.45}));
    // The pivot sits in the middle of the limb's top face: 0.25 is halfway between 0.2 and 0.3,
    // and 1.45 is the upper z of the box.
    inferred.push_back(testing::contact_hinge("p0", ua, {0, 1, 0}, {0, s * 0.25, 1.45}));
    inferred.push_back(testing::contact_hinge(ua, fa, {0, 1, 0}, {0, s * 0.25, 1.1}));
    inferred.push_back(testing::contact_hinge("p0", th, {0, 1, 0}, {0, s * 0.1, 0.9}));
    inferred.push_back(testing::contact_hinge(th, sh, {0, 1, 0}, {0, s * 0.1, 0.45}));
  }
  const auto humanoid = schema::get_archetype("humanoid");
  ASSERT_TRUE(humanoid);
  // Called directly on the raw parts and joints, before any pass has changed them. Mirrored limbs
  // get the same role, so the role alone does not tell the sides apart.
  const auto layout = schema::assign_roles_structural(parts, inferred, *humanoid);
  EXPECT_EQ(layout.roles.at("p0"), "waist");
  EXPECT_EQ(layout.roles.at("p2"), "shoulder_pitch");
  EXPECT_EQ(layout.roles.at("p6"), "shoulder_pitch");

  // On the road a humanoid is fitted onto the skeleton instead of keeping
  // its inferred joints.
  JointStageOutputs fitted;
  const auto [fitted_parts, fitted_joints] = derive(parts, inferred, "humanoid robot", &fitted);
  ASSERT_FALSE(fitted.schema_reports.empty());
  EXPECT_TRUE(fitted.schema_reports.front().contains("transplant"));
  // Only nine joints went in, one for the head and two for each of four limbs, so this count
  // cannot come from keeping the inferred tree.
  EXPECT_EQ(fitted_joints.size(), 24u);

  // Without the skeleton, the schema report says the roles came from the structure.
  JointStageOutputs out;
  derive(parts, inferred, "humanoid robot", &out, false);
  bool structural = false;
  // Reports without an "applied" entry are skipped; if several have one, the last decides.
  for (const auto& r : out.schema_reports)
    if (r.contains("applied")) structural = r["applied"]["role_source"] == "name+structural";
  EXPECT_TRUE(structural);
}

// A whole conversion stores the roles report: the renamed spindle of the
// bundled sample is a drive wheel by its name, with its actuated intent.
TEST(StructureRoad, ConversionReportsRolesAndIntent) {
  testing::TempDir dir;
  write_text_atomic(dir / "wm.obj", testing::sample_obj_with_spindle_named("drive_wheel"));
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.physics.validate_sim = false;
  const ConversionResult r = convert(dir / "wm.obj", dir / "out", options);
  // The report may be absent, so this has to hold before the dereference below.
  ASSERT_TRUE(r.report("roles"));
  const Json& report = *r.report("roles");
  EXPECT_EQ(report["roles"]["drive_wheel"], "drive_wheel") << report.dump();
  EXPECT_EQ(report["intent"]["drive_wheel"], true);
  EXPECT_EQ(report["n_roles"], report["roles"].size());
  // The options name no robot class, which is why the source reads "auto".
  EXPECT_EQ(report["robot_class_source"], "auto");
}

}  // namespace
}  // namespace kinemora::pipeline
