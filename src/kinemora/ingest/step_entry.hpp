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
// The reader (ingest/step) is the only user of OpenCASCADE, whose libraries
// take a tenth of a second to load and bind: it is built as a module of its
// own, libkinemora_step_reader.so, which load_step_assembly loads on its
// first call (from the folder of the program or library calling it, else
// from where the build put it) and keeps for the life of the process, so
// that programs and conversions that never read a B-rep never load it.
// A module that cannot be loaded is a StepIngestError naming it; mesh
// inputs never reach it.
//
// A conversion reads its STEP/IGES input in the reader process
// (kinemora-isolated, the entry kReadStepEntry), as it reads meshes: a
// kernel that crashes or runs away on a crafted file cannot take the caller
// with it, and OpenCASCADE's libraries and the heap of its read are never
// mapped in the converting process. The parts cross back as their bytes
// (encode_parts), the same parts load_step_assembly gives here.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kinemora/isolated.hpp"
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

// What the reader module hands over: its C entry kStepReaderEntry returns a
// pointer to one of these, valid for the life of the process. `abi` must be
// kStepReaderAbi (a module from another build is refused).
using StepLoadFunction = std::vector<AssemblyPart> (*)(const std::filesystem::path&, std::optional<double>,
                                                       std::vector<Json>*);
struct StepReader {
  int abi = 0;
  StepLoadFunction load = nullptr;
};
inline constexpr int kStepReaderAbi = 1;
inline constexpr const char* kStepReaderEntry = "kinemora_step_reader";
inline constexpr const char* kStepReaderFile = "libkinemora_step_reader.so";

// The reader process's entry: args {"path"}; the reply's value is
// {"dropped": [...]} (the records load_step_assembly appends), its
// attachment the parts (encode_parts). Errors are those of
// load_step_assembly.
inline constexpr const char* kReadStepEntry = "ingest.read_step";
IsolatedReply read_step_entry(const Json& args, const std::string& attachment);

}  // namespace kinemora::ingest
