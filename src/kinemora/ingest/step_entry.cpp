#include "kinemora/ingest/step_entry.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <string>

#include "kinemora/ingest/read_result.hpp"

namespace kinemora::ingest {
namespace {

// The folder of the program or shared library this code was linked into.
std::filesystem::path own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

const StepReader& load_reader() {
  std::vector<std::filesystem::path> candidates;
  if (const auto here = own_folder(); !here.empty()) candidates.push_back(here / kStepReaderFile);
#ifdef KINEMORA_STEP_READER_PATH
  candidates.emplace_back(KINEMORA_STEP_READER_PATH);
#endif
  std::string reasons;
  for (const auto& file : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    // Kept loaded for the life of the process: its parts and errors are used
    // after the call returns.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      reasons += std::string("; ") + (why ? why : file.string());
      continue;
    }
    using Entry = const StepReader* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kStepReaderEntry));
    const StepReader* reader = entry ? entry() : nullptr;
    if (reader != nullptr && reader->abi == kStepReaderAbi && reader->load != nullptr) return *reader;
    reasons += "; " + file.string() + " is not this build's STEP/IGES reader";
  }
  throw StepIngestError(std::string("the STEP/IGES reader (") + kStepReaderFile + ") could not be loaded" +
                        (reasons.empty() ? ": it is not installed beside this program" : reasons));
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
