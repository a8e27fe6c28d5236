/*
 * Forwards checkpoint reads and writes to a separately loaded LibTorch module through its table of
 * function pointers. Calls pass through module(), which loads on first use and keeps the outcome;
 * io() turns a failed load into GnnModelError.
 */
#include "kinemora/ml/gnn_checkpoint.hpp"

#include "kinemora/runtime_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kinemora::ml {
namespace {

// Holds either a usable table and its handle, or a null io with the reason in why.
struct Loaded {
  const TorchIo* io = nullptr;
  std::string why;
  void* handle = nullptr;
};

// Kept for the life of the process: its functions are handed out.
Loaded load_module() {
#ifdef KINEMORA_TORCH_IO_PATH
  const char* fallback = KINEMORA_TORCH_IO_PATH;
#else
  const char* fallback = nullptr;
#endif
  const auto found = open_own_module<TorchIo>(
      kTorchIoFile, fallback, kTorchIoEntry, "LibTorch module",
      [](const TorchIo& io) { return io.abi == kTorchIoAbi && io.read != nullptr && io.write != nullptr; });
  if (found.api != nullptr) return {found.api, {}, found.handle};
  return {nullptr, std::string("the LibTorch module (") + kTorchIoFile + ") is not available" +
                       (found.reasons.empty() ? ": it is not installed beside this program" : found.reasons)};
}

const Loaded& module() {
  // Initialised once, even with concurrent first callers. A failed load is kept too, so later
  // calls report the same reason without trying again.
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
