#pragma once
// The job manifest "job.json": what a job's worker run left, written when
// the run ends so that a finished job can be restored after a restart (and
// first at submission, so that an unfinished one is found as interrupted).
//
// One JSON object on one line, no trailing line break, ", " and ": "
// separators, pure ASCII (\u escapes), floats in shortest round-trip form
// with a fraction. Keys, all always present (null when unset): "id",
// "filename", "status", "kind", "robot_name", "meta", "created_at",
// "started_at", "finished_at", "error", "error_code", "result", "options"
// (the submitted conversion options), "manual_rotation" (three rows). The
// work directory, error status and segmentation proposal are not kept.
// Written at submission (status "queued"), when the worker run ends and
// again after every job action.
#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/service/job.hpp"

namespace kinemora::service {

inline constexpr const char* kManifestName = "job.json";

// The manifest object of a job's fields.
Json manifest_json(const JobFields& fields);

// Its file text; std::invalid_argument when it holds a number JSON cannot
// represent (NaN or an infinity), which would not read back.
std::string manifest_text(const JobFields& fields);

// The fields a manifest restores, for the job found under `job_id` with its
// work directory `workdir`: missing "id" gives `job_id`, missing "filename"
// "", missing "status" "done", missing "kind" "convert"; "created_at"
// missing, null or 0 gives `now`; "meta" missing, null or {} a fresh empty
// object; error status 400. Nothing when `m` is not an object or a member
// has a type the store never writes.
std::optional<JobFields> fields_from_manifest(const Json& m, const std::string& job_id,
                                              const std::filesystem::path& workdir, double now);

}  // namespace kinemora::service
