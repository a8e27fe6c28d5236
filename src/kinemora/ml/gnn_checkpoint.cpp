#include "kinemora/ml/gnn_checkpoint.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kinemora::ml {
namespace {

std::filesystem::path own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

struct Loaded {
  const TorchIo* io = nullptr;
  std::string why;
  void* handle = nullptr;
};

Loaded load_module() {
  std::vector<std::filesystem::path> candidates;
  if (const auto here = own_folder(); !here.empty()) candidates.push_back(here / kTorchIoFile);
#ifdef KINEMORA_TORCH_IO_PATH
  candidates.emplace_back(KINEMORA_TORCH_IO_PATH);
#endif
  std::string reasons;
  for (const auto& file : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    // Kept for the life of the process: its functions are handed out.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      reasons += std::string("; ") + (why ? why : file.string());
      continue;
    }
    using Entry = const TorchIo* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kTorchIoEntry));
    const TorchIo* io = entry ? entry() : nullptr;
    if (io != nullptr && io->abi == kTorchIoAbi && io->read != nullptr && io->write != nullptr) return {io, {}, module};
    reasons += "; " + file.string() + " is not this build's LibTorch module";
  }
  return {nullptr, std::string("the LibTorch module (") + kTorchIoFile + ") is not available" +
                       (reasons.empty() ? ": it is not installed beside this program" : reasons)};
}

const Loaded& module() {
  static const Loaded loaded = load_module();
  return loaded;
}

const TorchIo& io() {
  const Loaded& m = module();
  if (m.io == nullptr) throw GnnModelError(m.why);
  return *m.io;
}

}  // namespace

bool torch_io_available() { return module().io != nullptr; }

void* torch_io_symbol(const char* name) {
  const Loaded& m = module();
  if (m.io == nullptr) throw GnnModelError(m.why);
  return dlsym(m.handle, name);
}

void write_gnn_checkpoint(const std::filesystem::path& file, const GnnCheckpoint& checkpoint) {
  io().write(file, checkpoint);
}

GnnCheckpoint read_gnn_checkpoint(const std::filesystem::path& file) { return io().read(file); }

}  // namespace kinemora::ml
