// Apply's document work for large reviews: loading, validating, diffing, the
// tree check and the link check of a document whose rows form one chain (the
// worst case for a tree check that walks up from every row), with stand-in
// stages for the CAD work (nothing is read or written but the document). The
// time per row should stay flat as the rows grow from 1,000 to 20,000.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kinemora/pipeline/apply.hpp"
#include "kinemora/review/schema.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kinemora;
using namespace kinemora::pipeline;

std::string link_name(int i) { return "link_" + std::to_string(i); }

// A chain link_0 -> link_1 -> ... -> link_rows, every row a revolute joint
// with its snapshot, every third row edited.
review::ReviewDocument chain_document(int rows, const std::string& source) {
  review::ReviewDocument doc;
  doc.robot_name = "chain";
  doc.source_input = source;
  for (int i = 0; i < rows; ++i) {
    JointPrediction j;
    j.parent = link_name(i);
    j.child = link_name(i + 1);
    j.kind = JointKind::REVOLUTE;
    j.axis = Triple{0.0, 0.0, 1.0};
    j.origin_xyz = {0.0, 0.0, 0.1 * i};
    j.limits = std::pair{-1.0, 1.0};
    j.source = "geom:contact";
    review::JointReview row = review::JointReview::from_prediction(j, {});
    if (i % 3 == 0) row.limits = std::vector<double>{-0.5, 0.5};
    doc.joints.push_back(std::move(row));
  }
  return doc;
}

ApplyServices stand_in_services(int rows) {
  ApplyServices s;
  s.load_assembly = [rows](const std::filesystem::path&) {
    Parts parts(static_cast<std::size_t>(rows) + 1);
    for (int i = 0; i <= rows; ++i) parts[static_cast<std::size_t>(i)].mesh.name = link_name(i);
    return parts;
  };
  s.normalize_assembly = [](Parts&, bool, bool) {};
  s.stages.derive.joint_stage = [](const std::filesystem::path&, Parts parts, const DerivationOptions&,
                                   JointStageOutputs&) {
    return std::make_pair(std::move(parts), Joints{});
  };
  s.ground_assembly = [](Parts&, Joints&) { return std::optional<Eigen::Vector3d>(); };
  s.apply_rotation = [](Parts&, Joints&, const Eigen::Matrix3d&) {};
  s.finalize = [](const std::string& robot, Parts&, Joints& joints, const Joints&, const std::filesystem::path& out,
                  const FinalizeOptions&, const std::optional<Json>&, const std::optional<Json>&,
                  const std::vector<Json>&) {
    ConversionResult r;
    r.robot_name = robot;
    r.urdf_path = out / (robot + ".urdf");
    r.num_joints = static_cast<int>(joints.size());
    return r;
  };
  s.append_log_record = [](const std::filesystem::path&, const Json&) {};
  return s;
}

void BM_ApplyChainDocument(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  kinemora::testing::TempDir dir;
  const auto source = dir.write("chain.obj", "o x\n");
  const auto review = chain_document(rows, source.string()).save(dir / "chain.review.json");
  const ApplyServices services = stand_in_services(rows);
  for (auto _ : state) {
    const ApplyResult result = apply_review(review, dir / "out", std::nullopt, true, services);
    if (result.result.num_joints != rows) {
      state.SkipWithError("unexpected joint count");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(rows);
  state.counters["rows"] = rows;
}

BENCHMARK(BM_ApplyChainDocument)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
