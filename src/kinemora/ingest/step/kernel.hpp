#pragma once
// The CAD kernel's process-wide state, and how its failures become ours.
//
// require_kernel() prepares OpenCASCADE once per process: its console printers
// are removed, so no translator or mesher ever writes to stdout or stderr. It
// throws StepIngestError ("STEP/IGES ingestion needs OCCT bindings ...
// Original error: <text>") when that preparation fails; later calls repeat the
// same verdict without retrying.
//
// kernel_mutex() is the one lock that every read, transfer and meshing call
// holds: the translators keep their settings in process-global statics, so two
// reads at once are not safe. It is not recursive; take it once, at the outer
// entry (load_step_assembly takes it for a whole load).
//
// OpenCASCADE throws Standard_Failure, which is not a std::exception: every
// place here that catches "any error" catches both, and load_step_assembly
// turns one that escapes into StepIngestError, so nothing above this area
// meets the kernel's exception type. kernel_error_text() gives its message
// ("<type>: <message>").
#include <mutex>
#include <string>

#include "kinemora/ingest/step_entry.hpp"

class Standard_Failure;

namespace kinemora::ingest::step {

using kinemora::ingest::StepIngestError;

void require_kernel();

std::mutex& kernel_mutex();

std::string kernel_error_text(const Standard_Failure& failure);

}  // namespace kinemora::ingest::step
