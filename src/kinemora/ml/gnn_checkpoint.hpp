#pragma once
// The assembly graph network's model file "joint_gnn.pt": a LibTorch pickle
// of one dictionary with eight entries, in this order: "state_dict" (name ->
// CPU float tensor), "n_feats", "width", "n_edge_feats", "n_axis_extra",
// "has_actuated_head", "has_axis_reg" and "type_classes". Python's
// torch.load(f, weights_only=True) reads what write_gnn_checkpoint writes.
//
// LibTorch is reached only through the module libkinemora_torch_io.so, loaded
// on the first read or write (from the calling program's folder, else where
// the build put it), so programs that never touch a network never load it.
// Without the module torch_io_available() is false and both calls throw
// GnnModelError.
//
// Reading is non-strict and safe: the file is read by LibTorch's own
// unpickler, which rebuilds tensors and plain containers only and never
// imports or runs code named in the file. Absent "width", "n_edge_feats" and
// "n_axis_extra" take 128, 0 and 0; absent flags stay unset; a file that is
// not such a pickle, or lacks "state_dict" or "n_feats", is GnnModelError.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kinemora::ml {

class GnnModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One float tensor, row-major.
struct ParamTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> data;
};

using StateDict = std::vector<std::pair<std::string, ParamTensor>>;

struct GnnCheckpoint {
  StateDict state_dict;
  std::int64_t n_feats = 0;
  std::int64_t width = 128;
  std::int64_t n_edge_feats = 0;
  std::int64_t n_axis_extra = 0;
  std::optional<bool> has_actuated_head;
  std::optional<bool> has_axis_reg;
  std::vector<std::string> type_classes;
};

inline constexpr const char* kGnnModelFile = "joint_gnn.pt";

bool torch_io_available();
// Another export of the loaded module (null when it has none); GnnModelError
// saying why when the module is not available.
void* torch_io_symbol(const char* name);
void write_gnn_checkpoint(const std::filesystem::path& file, const GnnCheckpoint& checkpoint);
GnnCheckpoint read_gnn_checkpoint(const std::filesystem::path& file);

// What the module hands over: its C entry kTorchIoEntry returns a pointer to
// one of these, valid for the life of the process; `abi` must be kTorchIoAbi.
struct TorchIo {
  int abi = 0;
  void (*write)(const std::filesystem::path&, const GnnCheckpoint&) = nullptr;
  GnnCheckpoint (*read)(const std::filesystem::path&) = nullptr;
};
inline constexpr int kTorchIoAbi = 1;
inline constexpr const char* kTorchIoEntry = "kinemora_torch_io";
inline constexpr const char* kTorchIoFile = "libkinemora_torch_io.so";

}  // namespace kinemora::ml
