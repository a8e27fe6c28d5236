/*
 * Carries the shared steps of job actions: claiming a job, checking its state, locating its files,
 * and re-exporting it from a review document. edit_review shows the full path: find, claim, check,
 * load, edit, save, re-export. The re-export rebuilds the options, applies the review, sweeps side
 * formats, then publishes the summary and persists the job. The claim guards the job's files for a
 * whole action, while the job's own field mutex is held just for short copies and updates.
 */
#include <algorithm>
#include <system_error>

#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"
#include "kinemora/service/summary.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;

namespace actions {

// Does not wait: a held mutex is refused at once. The caller must keep the returned lock in a
// named variable for the whole action, because a discarded one releases the claim immediately, and
// the job must outlive it.
std::unique_lock<std::mutex> claim(Job& job) {
  std::unique_lock lock(job.action_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) throw JobConflictError("job " + job.id() + " is busy with another action");
  return lock;
}

// The check and the returned value use the same snapshot, so the status and robot name the caller
// goes on with are the ones tested here.
JobFields completed(const Job& job) {
  JobFields f = job.snapshot();
  if (f.status != DONE || !f.robot_name)
    throw JobConflictError("job " + job.id() + " is not in a completed state (" + f.status + ")");
  return f;
}

void not_in_flight(const JobFields& job) {
  if (job.status == QUEUED || job.status == RUNNING)
    throw JobConflictError("job " + job.id + " is not in a completed state (" + job.status + ")");
}

fs::path out_dir(const JobFields& job) { return job.workdir / "out"; }

fs::path review_file(const JobFields& job) {
  return pipeline::review_path_for(out_dir(job), job.robot_name.value_or(""));
}

fs::path existing_review(const JobFields& job) {
  const fs::path path = review_file(job);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw JobConflictError("job " + job.id + " has no review document");
  return path;
}

std::optional<fs::path> stored_input(const JobFields& job) {
  const fs::path dir = job.workdir / "input";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  // With the error code given, a folder that cannot be opened yields an end iterator, so the loop
  // is skipped and the result is none.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec)) return entry.path();
  return std::nullopt;
}

namespace {

// The name a user sensor record ends up under (make_sensor's rule); none for
// a record make_sensor refuses, which the splice then reports.
std::optional<std::string> sensor_name_of(const Json& record) {
  try {
    return review::make_sensor(record).name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Layers the options in a fixed order: the base set is assigned whole, so the rotation and the
// sensors have to be put on top afterwards or they would be overwritten.
pipeline::PipelineOptions reexport_options(const JobFields& job, const review::ReviewDocument* trusted) {
  pipeline::PipelineOptions o;
  if (auto recorded = trusted ? pipeline::recorded_options(*trusted) : std::nullopt) {
    o = std::move(*recorded);
  } else if (job.options) {
    o = pipeline::options_from_json(*job.options);
  }
  // The job's manual rotation replaces the base options' extra rotation and is not multiplied with
  // it.
  if (job.manual_rotation) {
    std::vector<std::vector<double>> r;
    for (const auto& row : *job.manual_rotation) r.emplace_back(row.begin(), row.end());
    o.orient.extra_rotation = std::move(r);
  }
  // The sidecar's sensors replace submitted ones of the same name, so the
  // splice never sees one name twice.
  const std::vector<Json> sidecar = JobStore::load_user_sensors(job);
  std::vector<Json> sensors;
  for (const Json& s : o.output.user_sensors) {
    // Submitted sensors A and B with sidecar sensors B and C give A, then the sidecar's B and C. A
    // submitted record without a valid name is kept, so its error still surfaces later.
    const auto name = sensor_name_of(s);
    const bool replaced =
        name && std::any_of(sidecar.begin(), sidecar.end(), [&](const Json& t) { return sensor_name_of(t) == name; });
    if (!replaced) sensors.push_back(s);
  }
  sensors.insert(sensors.end(), sidecar.begin(), sidecar.end());
  o.output.user_sensors = std::move(sensors);
  return o;
}

void sweep_side_formats(const fs::path& out, const std::string& robot, const pipeline::ConversionResult& result) {
  for (const formats::FormatInfo& f : formats::kFormatTable) {
    // Formats this result did write are skipped, as are those that are not selectable side files.
    // Removing a file that does not exist is no error, and other failures are ignored through the
    // error code.
    if (!f.selectable_side_file() || result.output(f.name)) continue;
    std::error_code ec;
    fs::remove(out / (robot + f.suffix), ec);
  }
}

void record_extra_rotation(const JobFields& job, const pipeline::PipelineOptions& options) {
  const fs::path path = review_file(job);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  review::ReviewDocument doc = review::ReviewDocument::load(path);
  // The options the document stands for, as reexport_options reads them:
  // its own, else the job's.
  Json recorded = doc.options ? *doc.options : job.options ? *job.options : pipeline::to_json(pipeline::PipelineOptions{});
  const Json turn = pipeline::option_value(options, "extra_rotation");
  // An equal rotation leaves the file untouched.
  if (recorded.contains("extra_rotation") && recorded.at("extra_rotation") == turn) return;
  recorded["extra_rotation"] = turn;
  doc.options = std::move(recorded);
  doc.save(path);
}

pipeline::PipelineOptions recut_options() {
  pipeline::PipelineOptions o;
  o.collision.collision = true;
  o.collision.collision_primitive = true;
  o.output.write_zip = true;
  o.record.write_review = true;
  o.record.log_dataset = false;
  // Adds SDF to whatever formats the defaults already hold and does not replace them.
  o.output.formats.insert(formats::kSdf);
  return o;
}

}  // namespace actions

JobPtr JobStore::find_job(const std::string& job_id) {
  JobPtr job = get(job_id);
  if (!job) throw NotFoundError("job '" + job_id + "' not found");
  return job;
}

// Takes no claim itself, so the caller must already hold the job's action mutex. The corrections
// come from review_path, while the options come from trusted_from when given. If loading or
// applying throws, the job keeps its previous result.
void JobStore::reexport(const JobPtr& job, const fs::path& review_path, const std::optional<fs::path>& trusted_from) {
  const JobFields f = job->snapshot();
  const review::ReviewDocument trusted = review::ReviewDocument::load(trusted_from.value_or(review_path));
  const pipeline::PipelineOptions options = actions::reexport_options(f, &trusted);
  const fs::path out = actions::out_dir(f);
  const pipeline::ApplyResult applied = pipeline::apply_review(review_path, out, options);
  actions::sweep_side_formats(out, applied.result.robot_name, applied.result);
  if (options.orient.extra_rotation) actions::record_extra_rotation(f, options);
  Json summary = summarize(applied.result, AppliedCorrections{applied.num_joints_changed, applied.corrections});
  // The summary is finished before this call, so the field mutex is held only for the move.
  job->update([&](JobFields& g) { g.result = std::move(summary); });
  persist(*job);
}

JobPtr JobStore::edit_review(const std::string& job_id, const std::function<void(review::ReviewDocument&)>& edit) {
  const JobPtr job = find_job(job_id);
  // Claimed before the state is read, so no other claiming action can change the job between the
  // check and the re-export.
  const auto claimed = actions::claim(*job);
  const fs::path path = actions::existing_review(actions::completed(*job));
  review::ReviewDocument doc = review::ReviewDocument::load(path);
  // An edit that throws leaves the stored document as it was, since saving comes after it.
  edit(doc);
  doc.save(path);
  reexport(job, path);
  return job;
}

void JobStore::converted(const JobPtr& job, const pipeline::ConversionResult& result) {
  actions::sweep_side_formats(actions::out_dir(job->snapshot()), result.robot_name, result);
  Json summary = summarize(result);
  // All five fields change in one update, so a reader that sees "done" also sees the matching name
  // and result. Stale side formats are already swept by then.
  job->update([&](JobFields& f) {
    f.robot_name = result.robot_name;
    f.kind = "convert";
    f.segmentation.reset();
    f.result = std::move(summary);
    f.status = DONE;
  });
  persist(*job);
}

}  // namespace kinemora::service
