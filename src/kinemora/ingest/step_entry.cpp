#include "kinemora/ingest/step_entry.hpp"

#include <malloc.h>

#include <string>

#include "kinemora/ingest/read_result.hpp"
#include "kinemora/runtime_library.hpp"

namespace kinemora::ingest {
namespace {

// Kept loaded for the life of the process: its parts and errors are used
// after the call returns.
const StepReader& load_reader() {
#ifdef KINEMORA_STEP_READER_PATH
  const char* fallback = KINEMORA_STEP_READER_PATH;
#else
  const char* fallback = nullptr;
#endif
  const auto found = open_own_module<StepReader>(
      kStepReaderFile, fallback, kStepReaderEntry, "STEP/IGES reader",
      [](const StepReader& reader) { return reader.abi == kStepReaderAbi && reader.load != nullptr; });
  if (found.api != nullptr) return *found.api;
  throw StepIngestError(std::string("the STEP/IGES reader (") + kStepReaderFile + ") could not be loaded" +
                        (found.reasons.empty() ? ": it is not installed beside this program" : found.reasons));
}

}  // namespace

std::vector<AssemblyPart> load_step_assembly(const std::filesystem::path& path, std::optional<double> deflection,
                                             std::vector<Json>* dropped) {
  // Loaded once; a failed load is tried again on the next call.
  static const StepReader& reader = load_reader();
  return reader.load(path, deflection, dropped);
}

IsolatedReply read_step_entry(const Json& args, const std::string&) {
  // The kernel meshes on a thread per processor, and the allocator reserves
  // 64 MiB of address space for each thread's own heap: on a machine of a
  // hundred processors that alone would pass the reader's address-space
  // budget. A few heaps serve the meshing threads as well (this runs only
  // in the reader process).
  mallopt(M_ARENA_MAX, 8);
  std::vector<Json> dropped;
  const std::vector<AssemblyPart> parts =
      load_step_assembly(std::filesystem::path(args.at("path").get<std::string>()), std::nullopt, &dropped);
  IsolatedReply reply;
  reply.value = Json::object();
  reply.value["dropped"] = Json(dropped);
  reply.attachment = encode_parts(parts);
  return reply;
}

}  // namespace kinemora::ingest
