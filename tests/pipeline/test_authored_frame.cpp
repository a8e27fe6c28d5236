// Converted assemblies keep the up their author meant: the bundled samples
// and a flat cart load in MuJoCo with gravity along the authored down, and
// the reported transform maps the input, as loaded, onto what MuJoCo shows.
// keep_frame leaves the input's frame and place alone.
#include <algorithm>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include "geometry/shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/schema.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

PipelineOptions quiet() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  return o;
}

// A flat cart authored Z-up: a chassis plate over four wheels (metres).
fs::path write_cart(const fs::path& path) {
  using geometry::shapes::box;
  using geometry::shapes::cylinder;
  using geometry::shapes::translated;
  const Vec3 at(0.3, -0.2, 0.05);  // where the author placed it
  std::vector<std::pair<std::string, geometry::TriMesh>> meshes = {{"chassis", box(Vec3(1.0, 0.6, 0.08), at + Vec3(0, 0, 0.2))}};
  // A cylinder along Z turned to lie along Y: (x, y, z) -> (x, z, -y).
  Mat3 lay;
  lay << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  int i = 0;
  for (const double x : {0.4, -0.4})
    for (const double y : {0.35, -0.35}) {
      geometry::TriMesh wheel = cylinder(0.1, 0.05, 32);
      wheel.vertices = (wheel.vertices * lay.transpose()).eval();
      meshes.emplace_back("wheel_" + std::to_string(i++), translated(wheel, at + Vec3(x, y, 0.1)));
    }
  return kinemora::testing::write_obj(path, meshes);
}

Mat3 rows_of(const Json& rows) {
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m(i, k) = rows.at(i).at(k).get<double>();
  return m;
}

// World-space box of every mesh geom of the model at its initial pose.
std::pair<Vec3, Vec3> mujoco_box(const mjModel* model) {
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (int g = 0; g < model->ngeom; ++g) {
    const int mesh = model->geom_dataid[g];
    if (model->geom_type[g] != mjGEOM_MESH || mesh < 0) continue;
    const float* vert = model->mesh_vert + 3 * model->mesh_vertadr[mesh];
    const double* pos = data->geom_xpos + 3 * g;
    const double* mat = data->geom_xmat + 9 * g;
    for (int v = 0; v < model->mesh_vertnum[mesh]; ++v)
      for (int k = 0; k < 3; ++k) {
        const double w = pos[k] + mat[3 * k] * vert[3 * v] + mat[3 * k + 1] * vert[3 * v + 1] +
                         mat[3 * k + 2] * vert[3 * v + 2];
        lo[k] = std::min(lo[k], w);
        hi[k] = std::max(hi[k], w);
      }
  }
  mj_deleteData(data);
  return {lo, hi};
}

TEST(AuthoredFrame, SamplesAndCartFallAlongTheAuthoredDown) {
  kinemora::testing::TempDir dir;
  const std::vector<fs::path> inputs = {kinemora::testing::examples_dir() / "sample_mechanism.obj",
                                        kinemora::testing::examples_dir() / "sample_mechanism.step",
                                        write_cart(dir / "cart.obj")};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const ConversionResult r = convert(input, dir / input.stem() / input.extension().string().substr(1), quiet());
    // Authored Z-up: no turn, at most the grounding shift (an input already
    // centred on the ground reports no transform at all).
    EXPECT_EQ(r.report("orient"), nullptr);
    Mat3 rot = Mat3::Identity();
    Vec3 t = Vec3::Zero();
    const Json* placed = r.report("transform");
    if (placed) {
      rot = rows_of(placed->at("rotation"));
      for (int k = 0; k < 3; ++k) t[k] = placed->at("translation").at(k).get<double>();
    }
    if (input.stem() == "cart") {
      EXPECT_NE(placed, nullptr);  // authored off the origin
    }

    std::string error;
    mjModel* model = kinemora::testing::load_in_mujoco(r.urdf_path, error);
    ASSERT_NE(model, nullptr) << error;
    const Vec3 gravity(model->opt.gravity[0], model->opt.gravity[1], model->opt.gravity[2]);
    const auto [lo, hi] = mujoco_box(model);
    mj_deleteModel(model);
    // The authored down is where MuJoCo pulls.
    EXPECT_TRUE((rot * Vec3(0, 0, -1)).isApprox(gravity.normalized(), 1e-12)) << gravity.transpose();

    // The input as the conversion loaded it, carried by the reported
    // transform, spans what MuJoCo shows (single-precision meshes there).
    std::vector<AssemblyPart> parts = ingest::load_assembly(input);
    if (input.extension() == ".obj") ingest::normalize_assembly(parts, true, false);
    Vec3 in_lo = Vec3::Constant(std::numeric_limits<double>::infinity()), in_hi = -in_lo;
    for (const auto& p : parts)
      for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i) {
        const Vec3 out = rot * p.mesh.vertices.row(i).transpose() + t;
        in_lo = in_lo.cwiseMin(out);
        in_hi = in_hi.cwiseMax(out);
      }
    EXPECT_LT((in_lo - lo).cwiseAbs().maxCoeff(), 1e-4) << in_lo.transpose() << " / " << lo.transpose();
    EXPECT_LT((in_hi - hi).cwiseAbs().maxCoeff(), 1e-4) << in_hi.transpose() << " / " << hi.transpose();
    EXPECT_NEAR(lo[2], 0.0, 1e-5);  // resting on the floor
  }
}

// A tall column on a plate with an arm across its top, exported Y-up.
std::vector<kinemora::testing::BoxSpec> y_up_tower() {
  return {{"base", {-0.1, 0.0, -0.1}, {0.1, 0.02, 0.1}},
          {"column", {-0.02, 0.02, -0.02}, {0.02, 0.5, 0.02}},
          {"arm", {-0.02, 0.5, -0.02}, {0.15, 0.53, 0.02}}};
}

TEST(AuthoredFrame, TheWholeTransformIsReportedAlike) {
  kinemora::testing::TempDir dir;
  const ConversionResult r = convert(kinemora::testing::write_obj(dir / "tower.obj", y_up_tower()), dir / "out", quiet());
  const Json* turn = r.report("orient");
  const Json* placed = r.report("transform");
  ASSERT_TRUE(turn && placed);
  EXPECT_EQ(placed->at("rotation"), turn->at("matrix"));
  const Json& t = placed->at("translation");
  EXPECT_NEAR(t.at(0).get<double>(), -0.025, 1e-6);
  EXPECT_EQ(t.at(1), 0.0);
  EXPECT_EQ(t.at(2), 0.0);
  EXPECT_EQ(placed->at("summary"),
            "+Y became +Z, then moved by (-0.025, 0, 0) m; output = rotation * input + translation");
  const Json manifest = Json::parse(read_text_file(dir / "out" / "tower.provenance.json"));
  EXPECT_EQ(manifest.at("transform"), *placed);
  const review::ReviewDocument doc = review::ReviewDocument::load(dir / "out" / "tower.review.json");
  ASSERT_TRUE(doc.transform.has_value());
  EXPECT_EQ(*doc.transform, *placed);
}

// A dual-arm robot authored Z-up: a base plate with two arms rising from it
// and bending inward, whose wrists (hanging below each forearm's tip) touch
// each other face to face, a larger contact than either wrist has with its
// own forearm.
std::vector<kinemora::testing::BoxSpec> dual_arm() {
  std::vector<kinemora::testing::BoxSpec> boxes = {{"base", {-0.35, -0.15, 0.0}, {0.35, 0.15, 0.2}}};
  for (const double side : {-1.0, 1.0}) {
    const std::string s = side < 0 ? "left" : "right";
    const auto span = [&](double near, double far) {
      return std::pair{std::min(side * near, side * far), std::max(side * near, side * far)};
    };
    const auto [sx0, sx1] = span(0.15, 0.25);
    boxes.push_back({s + "_shoulder", {sx0, -0.05, 0.2}, {sx1, 0.05, 0.5}});
    const auto [ux0, ux1] = span(0.16, 0.24);
    boxes.push_back({s + "_upper_arm", {ux0, -0.04, 0.5}, {ux1, 0.04, 0.8}});
    const auto [fx0, fx1] = span(0.05, 0.24);
    boxes.push_back({s + "_forearm", {fx0, -0.04, 0.8}, {fx1, 0.04, 0.88}});
    const auto [wx0, wx1] = span(0.0, 0.06);
    boxes.push_back({s + "_wrist", {wx0, -0.05, 0.66}, {wx1, 0.05, 0.8}});
  }
  return boxes;
}

TEST(AuthoredFrame, DualArmWithTouchingWristsKeepsItsUpAndOneTreePerArm) {
  kinemora::testing::TempDir dir;
  const ConversionResult r = convert(kinemora::testing::write_obj(dir / "dual.obj", dual_arm()), dir / "out", quiet());
  EXPECT_EQ(r.report("orient"), nullptr);
  std::map<std::string, std::string> parent;
  for (const auto& j : r.joints) parent[j.child] = j.parent;
  const auto side_of = [](const std::string& link) {
    return link.find("Left") != std::string::npos || link.find("left") != std::string::npos    ? 'L'
           : link.find("Right") != std::string::npos || link.find("right") != std::string::npos ? 'R'
                                                                                                : 'B';
  };
  int arm_links = 0;
  for (const auto& [child, up] : parent) {
    const char side = side_of(child);
    if (side == 'B') continue;
    ++arm_links;
    // Every link of an arm hangs from its own arm or from the base.
    std::string at = child;
    int steps = 0;
    while (parent.count(at) && steps++ < 32) {
      at = parent.at(at);
      EXPECT_NE(side_of(at), side == 'L' ? 'R' : 'L') << child << " hangs through " << at;
    }
    EXPECT_EQ(side_of(at), 'B') << child;  // the root is the base
  }
  EXPECT_EQ(arm_links, 8);
}

TEST(AuthoredFrame, KeepFrameNeitherTurnsNorMoves) {
  kinemora::testing::TempDir dir;
  PipelineOptions o = quiet();
  o.orient.keep_frame = true;
  const ConversionResult r = convert(kinemora::testing::write_obj(dir / "tower.obj", y_up_tower()), dir / "out", o);
  EXPECT_EQ(r.report("orient"), nullptr);
  EXPECT_EQ(r.report("transform"), nullptr);
  EXPECT_FALSE(Json::parse(read_text_file(dir / "out" / "tower.provenance.json")).contains("transform"));
  const review::ReviewDocument doc = review::ReviewDocument::load(dir / "out" / "tower.review.json");
  EXPECT_FALSE(doc.transform.has_value());
  EXPECT_EQ(doc.options->at("keep_frame"), true);  // apply keeps the frame as well
  // MuJoCo shows the geometry where the file put it.
  std::string error;
  mjModel* model = kinemora::testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(model, nullptr) << error;
  const auto [lo, hi] = mujoco_box(model);
  mj_deleteModel(model);
  EXPECT_TRUE(lo.isApprox(Vec3(-0.1, 0.0, -0.1), 1e-5)) << lo.transpose();
  EXPECT_TRUE(hi.isApprox(Vec3(0.15, 0.53, 0.1), 1e-5)) << hi.transpose();
}

}  // namespace
}  // namespace kinemora::pipeline
