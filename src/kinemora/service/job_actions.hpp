#pragma once
// The frame every action on an existing job follows (the actions themselves
// are JobStore methods, job_store.hpp), and the helpers the action files
// share.
//
// An action runs on its caller's thread, never on the pool:
//   1. lookup: an unknown job is NotFoundError (job_errors.hpp);
//   2. claim: the job's action mutex is taken for the whole action; a job
//      another action holds is JobConflictError "job <id> is busy with
//      another action", so two actions never write one job's files at once;
//   3. completion: a job that is not "done" or has no robot name is
//      JobConflictError "job <id> is not in a completed state (<status>)"
//      (the segmentation confirm and the re-cut refuse only queued and
//      running jobs, which a worker is converting);
//   4. the working review document <workdir>/out/<robot>.review.json, read
//      afresh; none is JobConflictError "job <id> has no review document";
//   5. a re-export is apply_review from it into "out" with the job's own
//      options (those its conversion recorded in the review document the
//      store last trusted, else those it was submitted with), its
//      accumulated manual rotation and every user sensor (the submitted ones
//      and the sidecar's, the sidecar's winning by name), so no re-export
//      loses the orientation or the sensor blocks; side formats the
//      re-export did not write again (SDF, MJCF, USD, Drake, world) are
//      removed rather than left stale; the job's result becomes the
//      summary of the re-export;
//   6. the manifest is written after every action that changed the job.
// Errors of the neighbours (the review loader, authoring, the conversion)
// pass unchanged with their own codes.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/review/schema.hpp"
#include "kinemora/service/job.hpp"

namespace kinemora::service::actions {

std::unique_lock<std::mutex> claim(Job& job);
// Step 3: the job's fields when it is done with a robot name.
JobFields completed(const Job& job);
// JobConflictError while a worker may still write the job (queued, running).
void not_in_flight(const JobFields& job);

std::filesystem::path out_dir(const JobFields& job);
std::filesystem::path review_file(const JobFields& job);
// Step 4's path, refused when no file is there.
std::filesystem::path existing_review(const JobFields& job);
// The first regular file of "input" in listing order, or none.
std::optional<std::filesystem::path> stored_input(const JobFields& job);

// Step 5's options: recorded in `trusted` (a document the store wrote) when
// it records any, else the job's submitted options, else the defaults; then
// the manual rotation and the user sensors.
pipeline::PipelineOptions reexport_options(const JobFields& job, const review::ReviewDocument* trusted);

// After a re-export with `options`' extra rotation (a manual turn): the
// job's review document in "out" records that rotation under its options'
// "extra_rotation" (its own options, else the job's, else the defaults,
// with that one key set), so the document, downloaded and applied on the
// command line, turns the robot as the job did. No document: nothing.
void record_extra_rotation(const JobFields& job, const pipeline::PipelineOptions& options);

// Removes <robot>.sdf/.mjcf.xml/.usd/.dmd.yaml/.world.sdf in "out" that
// `result` did not write.
void sweep_side_formats(const std::filesystem::path& out, const std::string& robot,
                        const pipeline::ConversionResult& result);

// The options of a fused-mesh conversion on the request thread (confirmed
// cut, re-cut): collision with primitives, zip, review, SDF, no dataset log.
pipeline::PipelineOptions recut_options();

}  // namespace kinemora::service::actions
