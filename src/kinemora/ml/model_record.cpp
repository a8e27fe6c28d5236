/*
 * Keeps a record's entries in insertion order and moves them to and from files, leaving the byte
 * format to functions looked up in the LibTorch module.
 */
#include "kinemora/ml/model_record.hpp"

#include "kinemora/fs.hpp"

namespace kinemora::ml {
namespace {

const ModelRecordIo& record_io() {
  // Looked up once per process; a failure is remembered too, so every later call throws.
  static const ModelRecordIo* const io = [] {
    using Entry = const ModelRecordIo* (*)();
    const auto entry = reinterpret_cast<Entry>(torch_io_symbol(kModelRecordEntry));
    const ModelRecordIo* got = entry ? entry() : nullptr;
    // The version is compared before the function pointers are read.
    return got != nullptr && got->abi == kModelRecordAbi && got->encode && got->decode ? got : nullptr;
  }();
  if (io == nullptr) throw GnnModelError(std::string("the LibTorch module (") + kTorchIoFile + ") cannot read or write model records");
  return *io;
}

}  // namespace

// Replacing a value keeps the key's place in the order.
void ModelRecord::set(const std::string& key, RecordValue value) {
  for (auto& [k, v] : entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries.emplace_back(key, std::move(value));
}

const RecordValue* ModelRecord::find(const std::string& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

void write_model_record(const std::filesystem::path& file, const ModelRecord& record) {
  // Encoding finishes before the file is touched, so a failure there leaves it unchanged.
  write_text_atomic(file, record_io().encode(record));
}

ModelRecord read_model_record(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = read_text_file(file);
  } catch (const std::exception&) {
    throw GnnModelError("cannot be read");
  }
  return record_io().decode(bytes);
}

}  // namespace kinemora::ml
