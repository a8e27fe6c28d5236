#pragma once
// The errors of the job actions, each with its code and HTTP status so the
// service answers them without a table of its own:
// - NotFoundError: what the action was asked to work on does not exist (an
//   unknown job, a joint the review document lacks, a sensor's link the robot
//   lacks). Distinct from a missing key in a request, which is invalid input.
// - JobConflictError: the job cannot take the action in its present state
//   (queued, running, failed, no robot, another action on it under way, not a
//   segmentation job).
// - InvalidJobActionError: the request itself cannot be used (a refused
//   value, a review document of another job).
#include "kinemora/errors.hpp"

namespace kinemora::service {

KINEMORA_DECLARE_ERROR(NotFoundError, KinemoraError, "not_found", 404);
KINEMORA_DECLARE_ERROR(JobConflictError, KinemoraError, "job_conflict", 409);
KINEMORA_DECLARE_ERROR(InvalidJobActionError, KinemoraError, "invalid_job_action", 422);

}  // namespace kinemora::service
