// Jobs on a fused mesh: the segmentation proposal run and its confirmed cut,
// the boundary-painting run and the re-cut of a job's stored upload.
#include <exception>
#include <system_error>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/segmentation_review.hpp"
#include "kinemora/ingest/triage.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/loading.hpp"
#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"
#include "kinemora/service/summary.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;
namespace {

// The file name without its last suffix.
std::string stem_of(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Cut planes for a stored file that triage found to be one fused shell;
// none when it does not read as one mesh or shows no cut.
std::vector<Json> proposed_planes(const fs::path& input) {
  try {
    const geometry::TriMesh mesh = ingest::read_combined_mesh(input);
    if (mesh.empty()) return {};
    return ingest::propose_cut_planes(mesh, 6);
  } catch (const std::exception&) {
    return {};
  }
}

// One line of the process's cut log, dataset/monolith_cuts.jsonl under the
// working directory: the training signal of a re-cut by planes.
void log_monolith_cut(const std::string& robot, const fs::path& input, const std::vector<Json>& planes, int num_links) {
  Json record = Json::object();
  record["robot_name"] = robot;
  record["source_input"] = input.string();
  record["num_cuts"] = planes.size();
  record["num_links"] = num_links;
  record["cut_planes"] = planes;
  const fs::path log = fs::path("dataset") / "monolith_cuts.jsonl";
  fs::create_directories(log.parent_path());
  dataset::append_line(log, dataset::jsonl_text(record));
}

// A conversion on the request thread: its refusals of the request (a plan
// with no parts, fewer than two cut parts, both or neither of planes and
// labels) become the action's invalid-request error; every other error
// keeps its own type.
template <class F>
pipeline::ConversionResult refusing(F&& convert) {
  try {
    return convert();
  } catch (const KinemoraError&) {
    throw;
  } catch (const std::invalid_argument& e) {
    throw InvalidJobActionError(e.what());
  }
}

}  // namespace

JobPtr JobStore::submit_segment(const std::string& filename, const std::string& data,
                                const std::optional<pipeline::PipelineOptions>& options) {
  const auto opts = options.value_or(pipeline::PipelineOptions{});
  fs::path input;
  auto job = enter(new_job(filename, data, "segment", opts, input));
  pool_.post([this, job, input, opts] { run_segment(job, input, opts); });
  return job;
}

void JobStore::run_segment(const JobPtr& job, const fs::path& input, const pipeline::PipelineOptions& options) {
  job->update([](JobFields& f) {
    f.started_at = now_epoch_seconds();
    f.status = RUNNING;
  });
  try {
    const ingest::ReadMemoryCap cap(upload_read_memory_mb());
    const auto parts = ingest::load_assembly(input, pipeline::load_options(options.input.environment));
    const fs::path out = actions::out_dir(job->snapshot());
    Json proposal = ingest::propose_segmentation(parts, out / "segmentation");
    const bool monolith = ingest::triage_path(input).is_monolith();
    proposal["is_monolith"] = monolith;
    const std::vector<Json> planes = monolith ? proposed_planes(input) : std::vector<Json>{};
    proposal["suggested_cut_planes"] = planes;
    job->update([&](JobFields& f) {
      f.segmentation = proposal;
      f.robot_name = stem_of(f.filename);
    });
    if (!planes.empty()) {
      // The automatic cut is a bonus beside the proposal: its failure
      // leaves the job with the proposal alone.
      try {
        const auto result = pipeline::convert_boundary_painted(input, out, options, std::nullopt, planes);
        Json summary = summarize(result);
        job->update([&](JobFields& f) {
          f.robot_name = result.robot_name;
          f.result = std::move(summary);
        });
      } catch (const std::exception&) {
      }
    }
    job->update([](JobFields& f) { f.status = DONE; });
  } catch (...) {
    record_error(*job, std::current_exception());
  }
  job->update([](JobFields& f) { f.finished_at = now_epoch_seconds(); });
  notify(job);
}

JobPtr JobStore::submit_paint(const std::string& filename, const std::string& data,
                              const std::optional<std::vector<Json>>& planes,
                              const std::optional<std::vector<std::int64_t>>& labels,
                              const std::optional<pipeline::PipelineOptions>& options) {
  const auto opts = options.value_or(pipeline::PipelineOptions{});
  fs::path input;
  auto job = enter(new_job(filename, data, "paint", opts, input));
  post_run(job, [input, out = job->snapshot().workdir / "out", opts, planes, labels] {
    return pipeline::convert_boundary_painted(input, out, opts, labels, planes);
  });
  return job;
}

JobPtr JobStore::apply_segmentation(const std::string& job_id, const Json& plan) {
  const JobPtr job = find_job(job_id);
  const auto claimed = actions::claim(*job);
  const JobFields f = job->snapshot();
  if (f.kind != "segment") throw JobConflictError("job " + job_id + " is not a segmentation job");
  actions::not_in_flight(f);
  const auto input = actions::stored_input(f);
  if (!input) throw JobConflictError("segment job has no stored input file");
  ingest::SegmentationPlan confirmed;
  try {
    confirmed = ingest::SegmentationPlan::from_json(plan);
  } catch (const std::invalid_argument& e) {
    throw InvalidJobActionError(std::string("segmentation plan: ") + e.what());
  }
  pipeline::PipelineOptions o = actions::recut_options();
  o.output.formats.insert({formats::kUsd, formats::kWorld});
  const auto result =
      refusing([&] { return pipeline::convert_confirmed_segmentation(*input, confirmed, actions::out_dir(f), o); });
  converted(job, result);
  return job;
}

JobPtr JobStore::repaint(const std::string& job_id, const std::optional<std::vector<Json>>& planes,
                         const std::optional<std::vector<std::int64_t>>& labels) {
  const JobPtr job = find_job(job_id);
  const auto claimed = actions::claim(*job);
  const JobFields f = job->snapshot();
  actions::not_in_flight(f);
  const auto input = actions::stored_input(f);
  if (!input) throw JobConflictError("job has no stored input file to re-cut");
  if (planes.has_value() == labels.has_value()) throw InvalidJobActionError("provide exactly one of planes or labels");
  pipeline::PipelineOptions o = actions::recut_options();
  o.output.robot_name = f.robot_name && !f.robot_name->empty() ? *f.robot_name : stem_of(f.filename);
  const auto result =
      refusing([&] { return pipeline::convert_boundary_painted(*input, actions::out_dir(f), o, labels, planes); });
  if (planes) try {
      log_monolith_cut(result.robot_name, *input, result.cut_planes, result.num_links);
    } catch (const std::exception&) {
      // Training signal never costs the re-cut.
    }
  converted(job, result);
  return job;
}

}  // namespace kinemora::service
