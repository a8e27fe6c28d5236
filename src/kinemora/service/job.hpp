#pragma once
// One job of the service's job store: the request (file name, work
// directory, kind) and its evolving state (status, time stamps, error,
// result summary).
//
// A Job is shared between the worker run that fills it, the job actions that
// update a finished one and the request threads that read it. Its fields sit
// behind one mutex of its own: readers take a snapshot copy (`snapshot`),
// writers change them through `update`, so a reader sees every field whole
// and never a torn one (though it may see a record between two updates of a
// run, e.g. "running" without a result yet).
//
// Work directory `<root>/<id>`: "input" (the upload, or the two pose files
// "poseA<suffix>" and "poseB<suffix>"; none for an Onshape job), "out"
// (everything the conversions write) and "job.json" (the manifest written
// at submission and when the worker run ends).
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::service {

inline constexpr const char* QUEUED = "queued";
inline constexpr const char* RUNNING = "running";
inline constexpr const char* DONE = "done";
inline constexpr const char* ERROR = "error";

// The fields of a job, in their order.
struct JobFields {
  std::string id;
  std::string filename;
  std::filesystem::path workdir;
  std::string status = QUEUED;
  double created_at = 0.0;  // epoch seconds
  std::optional<double> started_at;
  std::optional<double> finished_at;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  int error_status = 400;
  std::optional<Json> result;  // the result summary (summary.hpp)
  std::optional<std::string> robot_name;
  std::string kind = "convert";  // "convert", "segment" or "paint"
  std::optional<Json> segmentation;
  Json meta = Json::object();
  std::optional<std::array<std::array<double, 3>, 3>> manual_rotation;
  // The PipelineOptions JSON form (pipeline::to_json) the job was submitted
  // with; a redo submits its input again with them.
  std::optional<Json> options;
};

// The wall clock in epoch seconds.
double now_epoch_seconds();

class Job {
 public:
  // A new record: status "queued", kind "convert", created now.
  Job(std::string id, std::string filename, std::filesystem::path workdir);
  explicit Job(JobFields fields) : fields_(std::move(fields)) {}

  JobFields snapshot() const;
  // Runs `change` on the fields under the job's mutex.
  void update(const std::function<void(JobFields&)>& change);

  const std::string& id() const noexcept { return id_; }  // never changes

  // Held by a job action for its whole run, so two actions never work on one
  // job's files at once (job_actions.hpp).
  std::mutex& action_mutex() noexcept { return action_mutex_; }

  // The public view, without paths, meta, rotation or error status:
  // "id", "filename", "status", "kind", "created_at", "started_at",
  // "finished_at", "robot_name" always (null when absent); "error" when it
  // is non-empty text, then "error_code" when that is too; "segmentation"
  // when present; "result" and "links" ({"package", "urdf", "review"} as
  // "/jobs/<id>/<kind>") when the result is a non-empty object.
  Json public_dict() const;

 private:
  mutable std::mutex mutex_;
  std::mutex action_mutex_;
  JobFields fields_;
  std::string id_ = fields_.id;
};

using JobPtr = std::shared_ptr<Job>;

// public_dict of a snapshot.
Json public_view(const JobFields& fields);

}  // namespace kinemora::service
