/*
 * Binds the conversion pipeline's steps to the callables that review::apply_review() runs.
 * pipeline_apply_stages() builds the table from a set of services, apply_with_pipeline() passes it
 * on with the caller's options, and cmd_apply() wraps that in console output and an exit code. The
 * callables that need the services share one copy of them, so the table can be kept and used after
 * the caller's services object is gone.
 */
#include "kinemora/cli/apply_stages.hpp"

#include <algorithm>
#include <memory>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/rotation.hpp"

namespace kinemora::cli {

review::ApplyStages pipeline_apply_stages(const pipeline::Services& services) {
  // One shared copy for every lambda that captures svc. Capturing the reference parameter instead
  // would leave the callables dangling once the caller's object ends.
  auto svc = std::make_shared<pipeline::Services>(services);
  review::ApplyStages s;
  s.load_assembly = [](const std::filesystem::path& p) { return ingest::load_assembly(p); };
  s.normalize_assembly = [](review::ApplyParts& parts, bool scale, bool repair) {
    ingest::normalize_assembly(parts, scale, repair);
  };
  s.prepare_parts_and_joints = [svc](const std::filesystem::path& input, review::ApplyParts parts,
                                     const pipeline::PipelineOptions& options) {
    // The stage has to be given somewhere to put its side outputs; they are dropped when this
    // local ends.
    pipeline::JointStageOutputs unused;
    // Tested when the stage runs, not when the table is built, so a build without it can still
    // create the table and fails only if a review needs this step.
    if (!svc->prepare_parts_and_joints)
      throw pipeline::FeatureUnavailableError("the joint-derivation stage is not available in this build");
    return svc->prepare_parts_and_joints(input, std::move(parts), options, unused);
  };
  // Without an orientation service the member stays an empty std::function, so it must be tested
  // before it is called. The two optional services wrapped elsewhere here throw instead.
  if (svc->orient_assembly)
    s.orient_assembly = [svc](review::ApplyParts& parts, review::ApplyJoints& joints) {
      svc->orient_assembly(parts, joints);
    };
  s.ground_assembly = [](review::ApplyParts& parts, review::ApplyJoints& joints) {
    orient::ground_assembly(parts, joints);
  };
  s.apply_rotation = [](review::ApplyParts& parts, review::ApplyJoints& joints, const Eigen::Matrix3d& r) {
    orient::apply_rotation(parts, joints, r);
  };
  s.finalize = [svc](const std::string& robot, review::ApplyParts& parts, review::ApplyJoints& joints,
                     const std::filesystem::path& out, const pipeline::PipelineOptions& options) {
    return pipeline::finalize(robot, parts, joints, out, options, nullptr, nullptr, *svc);
  };
  s.load_onshape_assembly = [svc](const std::string& url) {
    if (!svc->load_onshape_assembly)
      throw pipeline::FeatureUnavailableError("Onshape input is not available in this build");
    // The loader returns a pair and only its first half is passed on. The empty JSON object stands
    // in the place of its second argument.
    return svc->load_onshape_assembly(url, Json::object()).first;
  };
  s.append_log_record = [](const std::filesystem::path& path, const Json& record) {
    dataset::append_line(path, dataset::jsonl_text(record));
  };
  return s;
}

review::ApplyResult apply_with_pipeline(const std::filesystem::path& review_path,
                                        const std::optional<std::filesystem::path>& out_dir,
                                        const std::optional<pipeline::PipelineOptions>& options, bool log) {
  return review::apply_review(review_path, out_dir, pipeline_apply_stages(), options, log);
}

// The exit code is 1 when the apply step throws and 0 otherwise. The report is printed after the
// try block, so nothing reaches console.out for a failed apply.
int cmd_apply(Namespace& args, Console& console) {
  const std::string review = args.text("review");
  const auto output = args.opt_text("output");
  review::ApplyResult applied;
  try {
    applied = apply_with_pipeline(review, output ? std::optional<std::filesystem::path>(*output) : std::nullopt);
  } catch (const std::exception& e) {
    console.err << "error: apply failed: " << e.what() << "\n";
    return 1;
  }
  const ConversionResult& r = applied.result;
  auto& out = console.out;
  out << "[OK] Applied '" << review << "' -> " << r.urdf_path.string() << "\n";
  out << "  links: " << r.num_links << "  joints: " << r.num_joints << "\n";
  out << "  corrections applied: " << applied.num_joints_changed << "\n";
  for (const auto& c : applied.corrections) {
    std::vector<std::string> fields;
    for (const auto& [k, v] : c.at("changes").items()) fields.push_back(k);
    // Keeps the field list in alphabetical order whatever the object's own order is.
    std::sort(fields.begin(), fields.end());
    std::string list;
    for (const auto& f : fields) list += (list.empty() ? "" : ", ") + f;
    out << "    - " << c.at("parent").get<std::string>() << " -> " << c.at("child").get<std::string>() << ": " << list
        << "\n";
  }
  print_validation(r, out);
  return 0;
}

}  // namespace kinemora::cli
