// An adaptive two-finger gripper of plain meshes (a palm and, per side, a
// crank, a rocker and a finger pinned into a parallelogram four-bar, so the
// fingertips stay upright as they close) converts as the
// gripper it is: the palm as root, one joint to drive and every other
// finger joint following it, and in MuJoCo driving that one joint closes
// both fingers.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// The open wall of a pin hole along y through `at`, from y0 to y1.
TriMesh bore(const Vec3& at, double y0, double y1) {
  return geometry::transform_mesh(shapes::open_tube(0.0015, y1 - y0, 32),
                                  geometry::make_transform({at.x(), (y0 + y1) / 2.0, at.z()}, {M_PI / 2.0, 0.0, 0.0}));
}

// A bar from p to q in the x-z plane, `half` wide about that line and
// between y0 and y1, with a pin hole at each end.
TriMesh bar(const Vec3& p, const Vec3& q, double half, double y0, double y1) {
  const Vec3 lo = p.cwiseMin(q) - Vec3(half, 0, half), hi = p.cwiseMax(q) + Vec3(half, 0, half);
  return shapes::concatenate({shapes::box_between(Vec3(lo.x(), y0, lo.z()), Vec3(hi.x(), y1, hi.z())), bore(p, y0, y1),
                              bore(q, y0, y1)});
}

// Metres, pins along y, the fingers closing in x. Per side (s = +1, -1) the
// crank turns about A and the rocker about D between the two cheeks of a
// fork on the palm; the finger's two cheeks hold the crank's top at B and
// the rocker's at C, joined by the fingertip above C. Neighbours clear
// each other by half a millimetre along the pins, as machined parts do.
std::vector<std::pair<std::string, TriMesh>> gripper() {
  std::vector<TriMesh> palm{shapes::box_between({-0.06, -0.012, -0.04}, {0.06, 0.012, -0.006})};
  const auto fork = [&](const Vec3& at) {
    for (const auto& [y0, y1] : {std::pair{-0.012, -0.0045}, {0.0045, 0.012}}) {
      palm.push_back(shapes::box_between(Vec3(at.x() - 0.004, y0, -0.006), Vec3(at.x() + 0.004, y1, at.z() + 0.004)));
      palm.push_back(bore(at, y0, y1));
    }
  };
  std::vector<std::pair<std::string, TriMesh>> parts;
  for (const auto& [side, s] : {std::pair{"left", 1.0}, {"right", -1.0}}) {
    const Vec3 A(s * 0.02, 0, 0), D(s * 0.04, 0, 0), B(s * 0.02, 0, 0.05), C(s * 0.04, 0, 0.05);
    fork(A);
    fork(D);
    parts.emplace_back(std::string(side) + "_crank", bar(A, B, 0.004, -0.004, 0.004));
    parts.emplace_back(std::string(side) + "_rocker", bar(D, C, 0.003, -0.004, 0.004));
    parts.emplace_back(std::string(side) + "_finger",
                       shapes::concatenate({bar(B, C, 0.004, -0.0085, -0.0045), bar(B, C, 0.004, 0.0045, 0.0085),
                                            shapes::box_between(Vec3(s * 0.04 - 0.004, -0.0085, 0.056),
                                                                Vec3(s * 0.04 + 0.004, 0.0085, 0.12))}));
  }
  parts.insert(parts.begin(), {"palm", shapes::concatenate(palm)});
  return parts;
}

TEST(FourBarGripper, ConvertsWithThePalmAsRootAndMovesAsOneJointInMuJoCo) {
  testing::TempDir dir;
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.derivation.summarize_names = false;
  const ConversionResult r = convert(testing::write_obj(dir / "in" / "gripper.obj", gripper()), dir / "out", o);

  // The palm is the root; of the six finger joints one is driven and the
  // other five follow it.
  std::vector<const JointPrediction*> movable, leaders;
  for (const auto& j : r.joints) {
    EXPECT_NE(j.child, "palm") << j.parent;
    if (!is_movable(j.kind)) continue;
    movable.push_back(&j);
    if (!j.mimic) leaders.push_back(&j);
  }
  ASSERT_EQ(movable.size(), 6u);
  ASSERT_EQ(leaders.size(), 1u);
  const std::string leader = leaders[0]->child;
  EXPECT_EQ(leaders[0]->parent, "palm");
  EXPECT_EQ(leaders[0]->actuated, true);
  for (const auto* j : movable) {
    EXPECT_EQ(j->kind, JointKind::REVOLUTE) << j->child;
    if (!j->mimic) continue;
    EXPECT_EQ(j->mimic->first, leader) << j->child;
    EXPECT_EQ(j->actuated, false) << j->child;
  }
  // Each side's loop is cut where a designer cuts it, at the pivot between
  // the finger and the rocker.
  ASSERT_EQ(r.loop_joints.size(), 2u);
  std::set<std::set<std::string>> cut;
  for (const auto& j : r.loop_joints) cut.insert({j.parent, j.child});
  EXPECT_EQ(cut, (std::set<std::set<std::string>>{{"left_finger", "left_rocker"}, {"right_finger", "right_rocker"}}));

  // In MuJoCo (followers as joint equalities, cut pivots as connect
  // constraints) only the leader is driven, by a PD push to a target inside
  // its range: every follower keeps its multiplier of the leader, the cut
  // pivots stay closed, and the two fingers move towards each other.
  ASSERT_TRUE(validate::mjcf_available());
  const fs::path mjcf = validate::export_mjcf(r.urdf_path, dir / "out" / "gripper.mjcf.xml", r.loop_joints);
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->neq, 7);
  m->opt.gravity[0] = m->opt.gravity[1] = m->opt.gravity[2] = 0.0;
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  const auto xpos = [&](int body) { return Vec3(d->xpos[3 * body], d->xpos[3 * body + 1], d->xpos[3 * body + 2]); };
  const int left = mj_name2id(m, mjOBJ_BODY, "left_finger"), right = mj_name2id(m, mjOBJ_BODY, "right_finger");
  const int lead_body = mj_name2id(m, mjOBJ_BODY, leader.c_str());
  ASSERT_TRUE(left >= 0 && right >= 0 && lead_body >= 0);
  ASSERT_EQ(m->body_jntnum[lead_body], 1);
  const Vec3 left0 = xpos(left), right0 = xpos(right);
  const int lead = m->body_jntadr[lead_body];
  const double lo = m->jnt_range[2 * lead], hi = m->jnt_range[2 * lead + 1];
  ASSERT_LT(lo, 0.0);
  ASSERT_GT(hi, 0.0);
  const double target = 0.5 * (-lo > hi ? lo : hi);
  for (int step = 0; step < 3000; ++step) {
    const double q = d->qpos[m->jnt_qposadr[lead]], v = d->qvel[m->jnt_dofadr[lead]];
    d->qfrc_applied[m->jnt_dofadr[lead]] = 5.0 * (target - q) - 0.1 * v;  // over the joints' friction
    mj_step(m, d);
  }
  const double q = d->qpos[m->jnt_qposadr[lead]];
  EXPECT_NEAR(q, target, 0.1 * std::abs(target));
  for (const auto* j : movable) {
    if (!j->mimic) continue;
    const int body = mj_name2id(m, mjOBJ_BODY, j->child.c_str());
    ASSERT_GE(body, 0) << j->child;
    EXPECT_NEAR(d->qpos[m->jnt_qposadr[m->body_jntadr[body]]], j->mimic->second * q, 0.02 * std::abs(q)) << j->child;
  }
  for (int i = 0; i < d->nefc; ++i) {
    if (d->efc_type[i] == mjCNSTR_EQUALITY && m->eq_type[d->efc_id[i]] == mjEQ_CONNECT) {
      EXPECT_LT(std::abs(d->efc_pos[i]), 1e-3);
    }
  }
  const Vec3 left_moved = xpos(left) - left0, right_moved = xpos(right) - right0;
  EXPECT_GT(std::abs(left_moved.x()), 0.005);
  EXPECT_NEAR(left_moved.x(), -right_moved.x(), 1e-3);  // mirrored across the palm
  EXPECT_LT((xpos(left) - xpos(right)).norm() - (left0 - right0).norm(), 0.0);  // closing, not opening
  mj_deleteData(d);
  mj_deleteModel(m);
}

// A derivation that asks for no loops (the correction rows re-derive the
// source so) builds the tree the converter builds: the four-bars are closed
// by the loop contacts either way, so a reviewer's correction names a joint
// the rows find. Without them the cranks came out as compound joints and
// each rocker hung from its finger.
TEST(FourBarGripper, DerivesTheSameTreeWhetherOrNotTheLoopsAreAskedFor) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "gripper.obj", gripper());
  PipelineOptions o;
  o.derivation.summarize_names = false;
  const auto derive = [&](JointStageOutputs* out) {
    Parts parts = ingest::load_assembly(input);
    ingest::normalize_assembly(parts);
    std::set<std::tuple<std::string, std::string, JointKind, bool>> tree;
    for (const auto& j : prepare_parts_and_joints(input, std::move(parts), o.derivation, out).second)
      tree.insert({j.parent, j.child, j.kind, j.mimic.has_value()});
    return tree;
  };
  JointStageOutputs out;
  const auto asked = derive(&out);
  EXPECT_EQ(out.loops.size(), 2u);
  EXPECT_TRUE(asked.count({"palm", "left_rocker", JointKind::REVOLUTE, true}));
  EXPECT_EQ(derive(nullptr), asked);
}

}  // namespace
}  // namespace kinemora::pipeline
