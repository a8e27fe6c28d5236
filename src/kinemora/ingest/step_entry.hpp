#pragma once
// The entry to the STEP/IGES reader for load_assembly.
//
// load_step_assembly reads a ".step", ".stp", ".iges" or ".igs" file into one
// part per solid that tessellates, meshes in metres in the assembly's world
// frame. When `dropped` is given, each solid that fails to tessellate is left
// out and one {"name", "reason"} map is appended to it. Throws
// StepIngestError when the file cannot be read or yields no solid ("No usable
// solids in '<file name>'"); it never returns an empty list.
//
// Defined by the STEP/IGES reader (ingest/step), which alone loads
// OpenCASCADE; mesh inputs never reach it.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

class StepIngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that would expand past the reader's bounds (parts, instances,
// depth). load_assembly reports it as InputTooLargeError, like every other
// input over a size ceiling.
class StepTooLargeError : public StepIngestError {
 public:
  using StepIngestError::StepIngestError;
};

// `deflection`: tessellation setting in model units; absent = the reader's default.
std::vector<AssemblyPart> load_step_assembly(const std::filesystem::path& path,
                                             std::optional<double> deflection = std::nullopt,
                                             std::vector<Json>* dropped = nullptr);

}  // namespace kinemora::ingest
