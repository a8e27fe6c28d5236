#pragma once
// JobStore: the service's in-process job store. Embedded: records in memory,
// job files under one work root, no database.
//
// A submission runs on the caller's thread: it makes a job id (12 lower-case
// hex digits of a random version-4 UUID) and the work directory
// <root>/<id>, stores the upload, enters a queued Job in the table and
// queues the worker run. A worker run runs on a pool thread (at most
// `max_workers` at once, in submission order): it converts into
// <workdir>/out, then sets the robot name, the result summary
// (summary.hpp) and "done", or records the error (`record_error`) and
// "error"; it always ends by setting `finished_at`, writing the manifest
// (manifest.hpp; atomically, one file per run end) and calling the
// completion hook. An upload conversion runs in the child program under a
// wall-clock limit: KINEMORA_JOB_TIMEOUT (read at every run) seconds, 1800
// when unset or empty; "0" or a negative number runs it on the worker
// thread without one. Two-pose and Onshape runs never use the child. Every
// read of a worker run or job action takes at most
// KINEMORA_UPLOAD_READ_MEMORY_MB (2048 by default) of memory.
//
// A first manifest (status "queued") is written at submission, before the
// run is queued.
//
// The store's lock guards its table only; job fields are guarded by each
// job's own mutex (job.hpp). A job the table does not hold is restored on
// its first lookup (`get`) from its folder <root>/<id>: from its manifest
// when that says the run ended; a manifest that says "queued" or "running"
// (left by an earlier process) or a folder without a readable manifest gives
// an "error" job with code "interrupted" (its upload kept for a redo, never
// re-queued), written back as its manifest. Only ids of 12 lower-case hex
// digits name a job; an id without a folder finds nothing.
//
// Upload names: only the final component of the client's name is kept; a
// name holding NUL or control characters, or whose final component is
// empty, ".", ".." or longer than 255 bytes, is refused with
// std::invalid_argument.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/review/schema.hpp"
#include "kinemora/service/job.hpp"
#include "kinemora/service/worker_pool.hpp"

namespace kinemora::service {

inline constexpr const char* kJobTimeoutVariable = "KINEMORA_JOB_TIMEOUT";
// Unset or empty: upload conversions stop after this long; "0" or a negative
// number runs them without a limit, on the worker thread.
inline constexpr double kDefaultJobTimeoutSeconds = 1800.0;
// The memory budget (MB) of reading an upload (KINEMORA_READ_MEMORY_MB of the
// reader process, when that is not smaller): an archive or scene that
// inflates past it is refused as too large instead of taking the server's
// memory.
inline constexpr const char* kUploadReadMemoryVariable = "KINEMORA_UPLOAD_READ_MEMORY_MB";
inline constexpr std::size_t kDefaultUploadReadMemoryMb = 2048;
inline constexpr const char* kTimeoutMessage =
    "Conversion exceeded the time limit and was stopped. Try a smaller/simpler file.";
inline constexpr const char* kJobLogger = "kinemora.service.jobs";
// A job the service stopped (killed, restarted) before its run ended.
inline constexpr const char* kInterruptedCode = "interrupted";
inline constexpr const char* kInterruptedMessage =
    "The service stopped before this job finished. Its upload is kept: run it again with redo.";

enum class LogLevel { Warning, Error };
// A log line of the store: its level, its message and, for an error, the
// failure's text (the stack trace where the embedding has one).
using JobLog = std::function<void(LogLevel level, const std::string& message, const std::string& detail)>;
using CompletionHook = std::function<void(const JobPtr& job)>;

// Writes a failure into the job: a KinemoraError keeps its message, code and
// HTTP status; a run stopped at the time limit gets the timeout message,
// "timeout" and 504; anything else "<type name>: <message>",
// "internal_error" and 500. Then status "error". Call inside a catch block.
void record_error(Job& job, std::exception_ptr error);

// KINEMORA_JOB_TIMEOUT in seconds, the default when unset or empty (0 or
// less: no limit); std::invalid_argument when it is not a number.
double job_time_limit_seconds();
// KINEMORA_UPLOAD_READ_MEMORY_MB, the default when unset or empty;
// std::invalid_argument for anything but a positive whole number.
std::size_t upload_read_memory_mb();

// The final component of a client's upload name; std::invalid_argument with
// a message for the client when it cannot name a file of its own (the rules
// above).
std::string upload_name(const std::string& name);

// Runs one upload conversion: `convert` (or the automatic-cut entry when
// options.auto_segment_monolith is on), in the child program under the
// KINEMORA_JOB_TIMEOUT limit when that is positive (the default when unset),
// its reads under the upload memory budget; std::invalid_argument when a
// variable is not a number.
pipeline::ConversionResult convert_maybe_isolated(const std::filesystem::path& input_path,
                                                  const std::filesystem::path& out_dir,
                                                  const pipeline::PipelineOptions& options);

class JobStore {
 public:
  // Creates `root` with its parents; std::invalid_argument for max_workers < 1.
  explicit JobStore(std::filesystem::path root, int max_workers = 2);
  ~JobStore();
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  const std::filesystem::path& root() const noexcept { return root_; }

  // Called with every job whose run ended, on the worker thread; must be
  // safe from several threads at once. Failures are logged.
  void set_completion_hook(CompletionHook hook);
  CompletionHook completion_hook() const;
  // Where the store's two log lines go (stderr by default).
  void set_log(JobLog log);

  // An upload for conversion. `meta` is carried into the manifest unread.
  JobPtr submit(const std::string& filename, const std::string& data,
                const std::optional<pipeline::PipelineOptions>& options = std::nullopt, const Json& meta = Json());
  // Two poses of one assembly, stored as input/poseA<suffix> and
  // input/poseB<suffix>; the job's filename is the first name's final component.
  JobPtr submit_multipose(const std::string& filename_a, const std::string& data_a, const std::string& filename_b,
                          const std::string& data_b,
                          const std::optional<pipeline::PipelineOptions>& options = std::nullopt);
  // An Onshape document by URL; the job's filename is the URL.
  JobPtr submit_onshape(const std::string& url,
                        const std::optional<pipeline::PipelineOptions>& options = std::nullopt);

  // The job, from the table or restored from its manifest; null when none.
  JobPtr get(const std::string& job_id);
  // Every job in the table, in the order it entered.
  std::vector<JobPtr> list_jobs() const;
  // The first regular file of the job's "input" directory (listing order).
  std::optional<std::filesystem::path> input_path(const std::string& job_id);
  // The existing file of an artefact kind ("package", "review" or a
  // downloadable format of export/format_table.hpp) of a "done" job with a
  // robot name.
  std::optional<std::filesystem::path> artifact_path(const std::string& job_id, const std::string& kind);
  // Of the downloadable formats, those the job has, in table order.
  std::vector<std::string> available_formats(const std::string& job_id);

  // --- Fused meshes split before the robot is built (segment_jobs.cpp) ---
  // A proposal run: the mesh split into parts with one preview mesh each
  // (out/segmentation/part_<i>.stl) parked on `segmentation`; a single
  // fused shell with proposed cut planes is also converted along them.
  JobPtr submit_segment(const std::string& filename, const std::string& data,
                        const std::optional<pipeline::PipelineOptions>& options = std::nullopt);
  // A conversion along painted labels (one per triangle) or cut planes;
  // the conversion refuses both or neither.
  JobPtr submit_paint(const std::string& filename, const std::string& data,
                      const std::optional<std::vector<Json>>& planes,
                      const std::optional<std::vector<std::int64_t>>& labels,
                      const std::optional<pipeline::PipelineOptions>& options = std::nullopt);

  // --- Actions on an existing job (job_actions.hpp tells the frame) ---
  // Each returns the store's own record (its result replaced) or a JSON
  // answer; failures are NotFoundError (404), JobConflictError (409),
  // InvalidJobActionError (422) or the neighbours' own KinemoraErrors.
  //
  // Converts a "segment" job's stored upload with the confirmed plan
  // ({"groups": [{"name", "members"}], "unit_scale", "up_axis"}); the job
  // becomes a "convert" job without a proposal.
  JobPtr apply_segmentation(const std::string& job_id, const Json& plan);
  // Converts any job's stored upload again along exactly one of planes and
  // labels, under the job's robot name; a re-cut by planes is appended to
  // dataset/monolith_cuts.jsonl under the working directory.
  JobPtr repaint(const std::string& job_id, const std::optional<std::vector<Json>>& planes,
                 const std::optional<std::vector<std::int64_t>>& labels);
  // Records {"link", "type", "name"?, "spec"?} in the sidecar (one entry per
  // safe name, a later one replacing an earlier) and splices its block into
  // the job's URDF files; a link the robot lacks is NotFoundError.
  JobPtr add_sensor(const std::string& job_id, const Json& sensor);
  // The working review document, read afresh.
  review::ReviewDocument review_doc(const std::string& job_id);
  // {"ranked", "auto_accept", "instance_groups"}.
  Json review_queue(const std::string& job_id);
  // The guided review plan, fed the summary's schema, sim and template reports.
  Json review_wizard(const std::string& job_id);
  // "merge_fasteners", "set_wheels_continuous", "collapse_coaxial_duplicates"
  // or "propagate_instances" (with source_child) over the rows no person,
  // CAD mate or contract decided; saved, not re-exported. {"operator", "changed"}.
  Json bulk_edit(const std::string& job_id, const std::string& op,
                 const std::optional<std::string>& source_child = std::nullopt);
  // One joint edit {"child", "parent"?, "kind"?, "axis"?, "limits"?,
  // "actuated"?, "origin_xyz"?, "origin_rpy"?, "notes"?}, saved and re-exported.
  JobPtr set_joint(const std::string& job_id, const Json& edit);
  // A whole edited review document: parsed and checked first, refused when
  // it names another robot or another input; stored (with the job's own
  // source and options) and re-exported, the previous document put back
  // when the re-export fails.
  JobPtr apply(const std::string& job_id, const std::string& review_bytes);
  // The physics screen of the current URDF (nothing stored).
  Json simulate_current(const std::string& job_id);
  // The job's stored input submitted again, with its options, as a new job.
  JobPtr redo(const std::string& job_id);
  // A turn about "x", "y" or "z" (any case, blanks trimmed), composed after
  // the earlier ones and re-exported; kept only when the re-export succeeds.
  JobPtr reorient(const std::string& job_id, const std::string& axis, double degrees);
  // Captured limits [{"child", "parent"?, "limits"?, "actuated"?}] written as
  // [min, max] with the source "human:motion"; saved and re-exported.
  JobPtr set_motion(const std::string& job_id, const Json& captures);
  // Dragged-link pose tracks [{"child", "parent"?, "poses"}] solved into
  // kind, axis, origin and limits ("human:motion"); saved and re-exported.
  JobPtr set_motion_trajectory(const std::string& job_id, const Json& captures);

  // The user-sensor sidecar <workdir>/out/user_sensors.json: its entries
  // ({"link", "type", "name", "spec"}) in the order added; an absent,
  // unreadable or malformed file counts as none.
  static std::filesystem::path user_sensors_path(const JobFields& job);
  static std::vector<Json> load_user_sensors(const JobFields& job);
  static void save_user_sensors(const JobFields& job, const std::vector<Json>& sensors);
  // Splices the recorded sensors into every *.urdf directly in "out" that
  // lacks them; a file that needs no change is not written.
  static void reinject_user_sensors(const JobFields& job);

  // Stops the pool without waiting: queued runs never start.
  void shutdown();
  // shutdown, then deletes the work root, ignoring every error. The table stays.
  void cleanup();

 private:
  JobPtr enter(JobPtr job);
  void post_run(const JobPtr& job, std::function<pipeline::ConversionResult()> convert);
  void run(const JobPtr& job, const std::function<pipeline::ConversionResult()>& convert);
  void notify(const JobPtr& job);
  void persist(const Job& job);
  JobPtr rehydrate(const std::string& job_id);
  JobPtr new_job(const std::string& filename, const std::string& data, const std::string& kind,
                 const pipeline::PipelineOptions& options, std::filesystem::path& input);
  void run_segment(const JobPtr& job, const std::filesystem::path& input, const pipeline::PipelineOptions& options);

  // The action frame (action_frame.cpp).
  JobPtr find_job(const std::string& job_id);
  void reexport(const JobPtr& job, const std::filesystem::path& review_path,
                const std::optional<std::filesystem::path>& trusted_from = std::nullopt);
  void converted(const JobPtr& job, const pipeline::ConversionResult& result);
  // Lookup, claim, completion, the working document edited in memory by
  // `edit` (which may refuse), saved and re-exported.
  JobPtr edit_review(const std::string& job_id, const std::function<void(review::ReviewDocument&)>& edit);
  void log(LogLevel level, const std::string& message, const std::string& detail = {}) const;

  std::filesystem::path root_;
  mutable std::mutex lock_;  // the table only
  std::vector<JobPtr> order_;
  std::map<std::string, JobPtr, std::less<>> jobs_;
  mutable std::mutex hooks_;  // the hook and the log sink
  std::shared_ptr<const CompletionHook> hook_;
  std::shared_ptr<const JobLog> log_;
  WorkerPool pool_;  // declared last, so its threads are joined before the rest goes
};

}  // namespace kinemora::service
