#include "kinemora/pipeline/apply.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/review/corrections.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

bool close_to_identity(const std::vector<std::vector<double>>& r) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double id = i == j ? 1.0 : 0.0;
      if (!(std::abs(r[i][j] - id) <= 1e-8 + 1e-5 * std::abs(id))) return false;
    }
  return true;
}

}  // namespace

bool is_onshape_source(const std::string& source) {
  if (source.rfind("onshape:", 0) == 0) return true;
  return source.find(kOnshapeDomain) != std::string::npos && source.rfind("http", 0) == 0;
}

ApplyStages default_apply_stages(const Services& services) {
  auto svc = std::make_shared<Services>(services);
  ApplyStages s;
  s.load_assembly = [](const fs::path& p) { return ingest::load_assembly(p); };
  s.normalize_assembly = [](ApplyParts& parts, bool scale, bool repair) {
    ingest::normalize_assembly(parts, scale, repair);
  };
  s.prepare_parts_and_joints = [svc](const fs::path& input, ApplyParts parts, const PipelineOptions& options) {
    JointStageOutputs unused;
    return run_joint_stage(input, std::move(parts), options, unused, *svc);
  };
  if (svc->orient_assembly)
    s.orient_assembly = [svc](ApplyParts& parts, ApplyJoints& joints) { svc->orient_assembly(parts, joints); };
  s.ground_assembly = [](ApplyParts& parts, ApplyJoints& joints) { orient::ground_assembly(parts, joints); };
  s.apply_rotation = [](ApplyParts& parts, ApplyJoints& joints, const Eigen::Matrix3d& r) {
    orient::apply_rotation(parts, joints, r);
  };
  s.finalize = [svc](const std::string& robot, ApplyParts& parts, ApplyJoints& joints, const fs::path& out,
                     const PipelineOptions& options) {
    return finalize(robot, parts, joints, out, options, nullptr, nullptr, *svc);
  };
  s.load_onshape_assembly = [svc](const std::string& url) {
    const InputLoader* loader = svc->loaders.find("onshape");
    if (!loader || !loader->load) throw FeatureUnavailableError("Onshape input is not available in this build");
    return loader->load({url, Json::object(), {}}).parts;
  };
  s.append_log_record = [](const fs::path& path, const Json& record) {
    dataset::append_line(path, dataset::jsonl_text(record));
  };
  return s;
}

namespace {

// Steps 6 and 7: the assembly rebuilt from the document's source, oriented
// by the re-derived joints.
ApplyParts rebuild_assembly(const std::string& source, const PipelineOptions& opts, const ApplyStages& stages) {
  ApplyParts parts;
  ApplyJoints raw_joints;
  bool derived = false;
  const bool onshape = is_onshape_source(source);
  if (onshape) {
    parts = stages.load_onshape_assembly(source);
    if (opts.normalize) stages.normalize_assembly(parts, false, true);
  } else {
    const fs::path path = source;
    std::error_code ec;
    if (!fs::exists(path, ec))
      throw EmptyInputError("source CAD file '" + source + "' (from review document) not found");
    parts = stages.load_assembly(path);
    if (opts.normalize && !is_brep_file(path)) stages.normalize_assembly(parts, true, true);
    if (opts.consolidate_rigid) {
      std::tie(parts, raw_joints) = stages.prepare_parts_and_joints(path, std::move(parts), opts);
      derived = true;
    }
  }
  if (opts.orient_up && !onshape) {
    if (!derived)
      std::tie(parts, raw_joints) = stages.prepare_parts_and_joints(fs::path(source), std::move(parts), opts);
    if (stages.orient_assembly) stages.orient_assembly(parts, raw_joints);
  }
  return parts;
}

// Step 8: every row names links of the rebuilt assembly.
void check_links(const review::ReviewDocument& doc, const ApplyParts& parts) {
  std::set<std::string> links;
  for (const auto& p : parts) links.insert(p.mesh.name);
  for (const auto& row : doc.joints)
    for (const std::string* name : {&row.parent, &row.child})
      if (!links.count(*name))
        throw review::InvalidReviewError(row.label() + ": link '" + *name +
                                         "' is not in the assembly rebuilt from the source (the source changed, or "
                                         "the options differ from the conversion's)");
}

// Step 9: grounding, and the extra rotation of parts and corrected joints.
void place(ApplyParts& parts, ApplyJoints& corrected, const PipelineOptions& opts, const ApplyStages& stages) {
  if (opts.ground) {
    ApplyJoints none;
    stages.ground_assembly(parts, none);
  }
  if (!opts.extra_rotation) return;
  const auto& r = *opts.extra_rotation;
  const bool square =
      r.size() == 3 && std::all_of(r.begin(), r.end(), [](const auto& row) { return row.size() == 3; });
  if (!square || close_to_identity(r)) return;
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
  stages.apply_rotation(parts, corrected, m);
  stages.ground_assembly(parts, corrected);
}

}  // namespace

ApplyResult apply_review(const fs::path& review_path, const std::optional<fs::path>& out_dir,
                         const ApplyStages& stages, const std::optional<PipelineOptions>& options, bool log) {
  const review::ReviewDocument doc = review::ReviewDocument::load(review_path);
  fs::path out = out_dir ? *out_dir : review_path.parent_path();
  if (out.empty()) out = ".";
  if (doc.source_input.empty())
    throw std::invalid_argument(review_path.filename().string() +
                                " has no 'source_input'; cannot re-ingest the CAD. Re-run 'convert' to regenerate "
                                "a complete review document.");
  review::check_robot_name(doc.robot_name);
  PipelineOptions opts = options.value_or(PipelineOptions{});
  opts.write_review = false;
  ApplyJoints corrected = doc.corrected_joints();
  const std::vector<Json> corrections = review::diff_corrections(doc);
  review::check_tree(doc);

  ApplyParts parts = rebuild_assembly(doc.source_input, opts, stages);
  check_links(doc, parts);
  place(parts, corrected, opts, stages);

  ApplyResult result;
  result.result = stages.finalize(doc.robot_name, parts, corrected, out, opts);
  result.num_joints_changed = static_cast<int>(corrections.size());
  result.corrections = corrections;
  if (log && !corrections.empty())
    stages.append_log_record(out / "dataset" / "corrections.jsonl", review::correction_log_record(doc, corrections));
  return result;
}

ApplyResult apply_review(const fs::path& review_path, const std::optional<fs::path>& out_dir,
                         const std::optional<PipelineOptions>& options, bool log, const Services& services) {
  return apply_review(review_path, out_dir, default_apply_stages(services), options, log);
}

}  // namespace kinemora::pipeline
