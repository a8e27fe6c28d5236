#pragma once
// The data-only model file the learned models share: one LibTorch pickle of
// a dictionary from text keys to plain values (integers, booleans, reals,
// texts, lists of texts, CPU float tensors, and dictionaries of named float
// tensors for the parameters), entries in insertion order. Python's
// torch.load(f, weights_only=True) reads what write_model_record writes.
//
// Goes through the LibTorch module like gnn_checkpoint.hpp (the same
// libkinemora_torch_io.so, its entry kModelRecordEntry); without it both
// calls throw GnnModelError. Reading is safe: LibTorch's own unpickler
// rebuilds tensors and plain containers only, never code named in the file;
// an entry of any other kind (None, nested lists, ...) is left out, tensors
// of any type and device come back as CPU 32-bit floats. A file that is not
// such a pickle, or whose top is not a dictionary, is GnnModelError.
// Writing replaces the file atomically (a temporary file renamed over it),
// so a reader sees the old model or the whole new one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

using RecordValue =
    std::variant<std::int64_t, bool, double, std::string, std::vector<std::string>, ParamTensor, StateDict>;

struct ModelRecord {
  std::vector<std::pair<std::string, RecordValue>> entries;

  void set(const std::string& key, RecordValue value);
  const RecordValue* find(const std::string& key) const;
};

// The entry `key` as a T; null when absent, GnnModelError when it holds
// another kind of value.
template <class T>
const T* record_entry(const ModelRecord& r, const char* key) {
  const RecordValue* v = r.find(key);
  if (v == nullptr) return nullptr;
  if (const T* typed = std::get_if<T>(v)) return typed;
  throw GnnModelError(std::string("\"") + key + "\" is not the value the model needs");
}

// The entry `key` as a T; GnnModelError when it is absent or of another kind.
template <class T>
const T& required_entry(const ModelRecord& r, const char* key) {
  if (const T* v = record_entry<T>(r, key)) return *v;
  throw GnnModelError(std::string("has no \"") + key + "\"");
}

void write_model_record(const std::filesystem::path& file, const ModelRecord& record);
ModelRecord read_model_record(const std::filesystem::path& file);

// What the module hands over for records: its C entry kModelRecordEntry
// returns a pointer to one of these, valid for the life of the process.
struct ModelRecordIo {
  int abi = 0;
  std::string (*encode)(const ModelRecord&) = nullptr;
  ModelRecord (*decode)(const std::string& bytes) = nullptr;
};
inline constexpr int kModelRecordAbi = 1;
inline constexpr const char* kModelRecordEntry = "kinemora_torch_records";

}  // namespace kinemora::ml
