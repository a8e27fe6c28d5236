/*
 * Keeps a job's fields behind one mutex and renders them as the JSON that clients see. Readers
 * work on a copy taken under the lock, so building the view does not hold up writers.
 */
#include "kinemora/service/job.hpp"

#include <chrono>

namespace kinemora::service {

double now_epoch_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Job::Job(std::string id, std::string filename, std::filesystem::path workdir) {
  fields_.id = std::move(id);
  fields_.filename = std::move(filename);
  fields_.workdir = std::move(workdir);
  fields_.created_at = now_epoch_seconds();
  // The member initializer of id_ ran before this body, when fields_.id was still empty, so the id
  // has to be copied again here. The separate copy lets id() work without the lock.
  id_ = fields_.id;
}

JobFields Job::snapshot() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

// The mutex is not recursive: `change` must not call snapshot, update or public_dict on the same
// job.
void Job::update(const std::function<void(JobFields&)>& change) {
  std::lock_guard lock(mutex_);
  change(fields_);
}

Json Job::public_dict() const { return public_view(snapshot()); }

namespace {
template <class T>
Json opt(const std::optional<T>& v) {
  // An absent value becomes JSON null, so the key stays in the view.
  return v ? Json(*v) : Json();
}
}  // namespace

Json public_view(const JobFields& f) {
  Json out = Json::object();
  out["id"] = f.id;
  out["filename"] = f.filename;
  out["status"] = f.status;
  out["kind"] = f.kind;
  out["created_at"] = f.created_at;
  out["started_at"] = opt(f.started_at);
  out["finished_at"] = opt(f.finished_at);
  out["robot_name"] = opt(f.robot_name);
  if (f.error && !f.error->empty()) {
    out["error"] = *f.error;
    if (f.error_code && !f.error_code->empty()) out["error_code"] = *f.error_code;
  }
  if (f.segmentation) out["segmentation"] = *f.segmentation;
  if (f.result && f.result->is_object() && !f.result->empty()) {
    out["result"] = *f.result;
    const std::string base = "/jobs/" + f.id + "/";
    Json links = Json::object();
    links["package"] = base + "package";
    links["urdf"] = base + "urdf";
    links["review"] = base + "review";
    out["links"] = std::move(links);
  }
  return out;
}

}  // namespace kinemora::service
