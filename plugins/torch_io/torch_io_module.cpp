// The LibTorch module: reads and writes the learned models' files with
// LibTorch's pickler. Its exports are kinemora_torch_io (the graph network's
// model file) and kinemora_torch_records (model records), see torch_io.map.
#include <caffe2/serialize/inline_container.h>
#include <torch/csrc/jit/serialization/pickler.h>
#include <torch/serialize.h>
#include <torch/torch.h>

#include <fstream>
#include <iterator>

#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/model_record.hpp"

namespace kinemora::ml {
namespace {

// torch::pickle_save's archive, with containers left untagged: a typed tag
// names a TorchScript class that Python's torch.load refuses in its safe
// (weights-only) mode.
std::vector<char> pickle_untagged(const c10::IValue& value) {
  // The pickler hands its output over in pieces, so the callback appends them in arrival order to
  // one buffer.
  std::vector<char> pickled;
  torch::jit::Pickler pickler([&](const char* buf, std::size_t size) { pickled.insert(pickled.end(), buf, buf + size); },
                              nullptr, nullptr, nullptr, nullptr, /*tag_aggregates=*/false);
  // The order is fixed by the pickle format: the protocol header opens the stream, the value
  // follows, and the stop opcode closes it. A reader rejects a stream without the stop.
  pickler.protocol();
  pickler.pushIValue(value);
  pickler.stop();
  std::vector<char> archive;
  // The archive writer expects the callback to return how many bytes were taken. Returning the
  // full size reports success, since appending to the vector either takes the whole block or
  // throws.
  caffe2::serialize::PyTorchStreamWriter writer([&](const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    archive.insert(archive.end(), bytes, bytes + size);
    return size;
  });
  // Tensor contents are not in the pickle stream; it refers to them by index in the order the
  // pickler met them. The records data/0, data/1 and so on must therefore follow tensorData()
  // without gaps or sorting, or weights would load under the wrong names.
  std::size_t i = 0;
  for (const at::Tensor& t : pickler.tensorData()) {
    const torch::jit::WriteableTensorData data = torch::jit::getWriteableTensorData(t);
    writer.writeRecord("data/" + std::to_string(i++), data.data(), data.sizeInBytes());
  }
  // data.pkl is the record name under which LibTorch's own loader looks for the pickle stream.
  writer.writeRecord("data.pkl", pickled.data(), pickled.size());
  writer.writeEndOfFile();
  return archive;
}

// Compares the value count with the product of the shape before from_blob, which does no such
// check and would read past the end of a short vector. A shape of {2, 3} needs 6 values, an empty
// shape gives 1 (a scalar), and a zero dimension gives 0, which matches empty data.
at::Tensor to_tensor(const std::string& name, const ParamTensor& t) {
  std::int64_t count = 1;
  for (const auto d : t.shape) count *= d;
  if (count != static_cast<std::int64_t>(t.data.size()))
    throw GnnModelError("'" + name + "' has " + std::to_string(t.data.size()) + " values for its shape");
  // from_blob borrows the vector's memory; clone copies it, so the tensor may outlive t. The
  // const_cast serves the signature alone, as nothing writes through the pointer.
  return torch::from_blob(const_cast<float*>(t.data.data()), t.shape, torch::kFloat32).clone();
}

// Brings the tensor to CPU float32, so half or double weights are converted, and then to
// contiguous layout. Without that last step the flat copy of a transposed view would follow its
// storage instead of its row order.
ParamTensor from_tensor(const at::Tensor& tensor) {
  const at::Tensor t = tensor.to(torch::kCPU, torch::kFloat32).contiguous();
  ParamTensor p;
  p.shape = t.sizes().vec();
  p.data.assign(t.data_ptr<float>(), t.data_ptr<float>() + t.numel());
  return p;
}

// Writes the dictionary that read_file takes back, so keys and value kinds must stay in step with
// the lookups there.
void write(const std::filesystem::path& file, const GnnCheckpoint& c) {
  c10::Dict<std::string, at::Tensor> state;
  for (const auto& [name, t] : c.state_dict) state.insert(name, to_tensor(name, t));
  // The keys are text and the value type is Any, because tensors by name, integers, flags and a
  // list share this one dictionary.
  c10::Dict<c10::IValue, c10::IValue> record(c10::StringType::get(), c10::AnyType::get());
  record.insert("state_dict", state);
  record.insert("n_feats", c.n_feats);
  record.insert("width", c.width);
  record.insert("n_edge_feats", c.n_edge_feats);
  record.insert("n_axis_extra", c.n_axis_extra);
  // An unset flag is stored as false, so after a round trip it comes back as false and no longer
  // as unset.
  record.insert("has_actuated_head", c.has_actuated_head.value_or(false));
  record.insert("has_axis_reg", c.has_axis_reg.value_or(false));
  c10::List<std::string> classes;
  for (const auto& name : c.type_classes) classes.push_back(name);
  record.insert("type_classes", classes);
  // The archive is complete in memory before the file is opened and truncated, so a shape mismatch
  // thrown by to_tensor leaves an existing file as it was.
  const std::vector<char> bytes = pickle_untagged(c10::IValue(record));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open, write or flush all leave the stream in a failed state, so this one test covers
  // the three.
  if (!out.flush()) throw GnnModelError("cannot write " + file.string());
}

// An empty fallback makes the key required. A key that is present with another kind of value is
// refused even when there is a fallback; a stored True counts as such, since LibTorch keeps
// booleans apart from integers.
std::int64_t int_entry(const c10::impl::GenericDict& d, const char* key, std::optional<std::int64_t> fallback) {
  const auto it = d.find(c10::IValue(std::string(key)));
  if (it == d.end()) {
    if (fallback) return *fallback;
    throw GnnModelError(std::string("has no \"") + key + "\"");
  }
  if (!it->value().isInt()) throw GnnModelError(std::string("\"") + key + "\" is not an integer");
  return it->value().toInt();
}

// Keeps a missing key (nullopt) apart from a stored false. Integers count by being non-zero and
// None counts as false; anything else counts as true, even an empty text or 0.0.
std::optional<bool> bool_entry(const c10::impl::GenericDict& d, const char* key) {
  const auto it = d.find(c10::IValue(std::string(key)));
  if (it == d.end()) return std::nullopt;
  const c10::IValue& v = it->value();
  if (v.isBool()) return v.toBool();
  if (v.isInt()) return v.toInt() != 0;
  if (v.isNone()) return false;
  return true;
}

GnnCheckpoint read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw GnnModelError("cannot be read");
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  c10::IValue value;
  try {
    // LibTorch's unpickler knows tensors and plain containers only: a file
    // naming any other class is refused, nothing in it is run.
    value = torch::pickle_load(bytes);
  } catch (const c10::Error& e) {
    // c10::Error is caught first because it derives from std::exception; its own message call
    // leaves out the stack trace.
    throw GnnModelError(std::string("not a model file: ") + e.what_without_backtrace());
  } catch (const std::exception& e) {
    throw GnnModelError(std::string("not a model file: ") + e.what());
  }
  if (!value.isGenericDict()) throw GnnModelError("does not hold a dictionary");
  const auto d = value.toGenericDict();
  GnnCheckpoint c;
  const auto sd = d.find(c10::IValue(std::string("state_dict")));
  if (sd == d.end() || !sd->value().isGenericDict()) throw GnnModelError("has no \"state_dict\"");
  for (const auto& entry : sd->value().toGenericDict()) {
    // Entries that are not a tensor under a text key are passed over without an error, so
    // state_dict can end up shorter than the stored dictionary.
    if (!entry.key().isString() || !entry.value().isTensor()) continue;
    c.state_dict.emplace_back(entry.key().toStringRef(), from_tensor(entry.value().toTensor()));
  }
  // n_feats is the one number without a fallback. A file lacking the others reads as width 128 and
  // zero extra features.
  c.n_feats = int_entry(d, "n_feats", std::nullopt);
  c.width = int_entry(d, "width", 128);
  c.n_edge_feats = int_entry(d, "n_edge_feats", 0);
  c.n_axis_extra = int_entry(d, "n_axis_extra", 0);
  c.has_actuated_head = bool_entry(d, "has_actuated_head");
  c.has_axis_reg = bool_entry(d, "has_axis_reg");
  if (const auto tc = d.find(c10::IValue(std::string("type_classes"))); tc != d.end() && tc->value().isList())
    for (const auto& ref : tc->value().toList()) {
      // Iterating a LibTorch list yields reference proxies; the copy into an IValue gives
      // something that can be asked for its type.
      const c10::IValue v = ref;
      if (v.isString()) c.type_classes.push_back(v.toStringRef());
    }
  return c;
}

const TorchIo kIo{kTorchIoAbi, &write, &read_file};

// The in-memory counterpart of write: takes whatever entries the record holds instead of a fixed
// set of keys. Dict::insert keeps the first value when a key is repeated.
std::string encode_record(const ModelRecord& r) {
  c10::Dict<c10::IValue, c10::IValue> record(c10::StringType::get(), c10::AnyType::get());
  for (const auto& [key, value] : r.entries) {
    // The capture renames key because a structured binding cannot be captured by plain reference
    // before C++20.
    std::visit(
        [&, &key = key](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::vector<std::string>>) {
            c10::List<std::string> list;
            for (const auto& s : v) list.push_back(s);
            record.insert(key, list);
          } else if constexpr (std::is_same_v<V, ParamTensor>) {
            record.insert(key, to_tensor(key, v));
          } else if constexpr (std::is_same_v<V, StateDict>) {
            c10::Dict<std::string, at::Tensor> state;
            for (const auto& [name, t] : v) state.insert(name, to_tensor(name, t));
            record.insert(key, state);
          } else {
            record.insert(key, v);
          }
        },
        value);
  }
  const std::vector<char> bytes = pickle_untagged(c10::IValue(record));
  return std::string(bytes.begin(), bytes.end());
}

// Reverses the mapping of encode_record. Nullopt means the value has no counterpart, as with None,
// and the caller then drops that entry. A list must hold texts throughout: ["a", 1] is rejected
// whole, while an empty list gives an empty vector.
std::optional<RecordValue> record_value(const c10::IValue& v) {
  if (v.isBool()) return RecordValue(v.toBool());
  if (v.isInt()) return RecordValue(v.toInt());
  if (v.isDouble()) return RecordValue(v.toDouble());
  if (v.isString()) return RecordValue(v.toStringRef());
  if (v.isTensor()) return RecordValue(from_tensor(v.toTensor()));
  if (v.isList()) {
    std::vector<std::string> texts;
    for (const auto& ref : v.toList()) {
      const c10::IValue item = ref;
      if (!item.isString()) return std::nullopt;
      texts.push_back(item.toStringRef());
    }
    return RecordValue(std::move(texts));
  }
  // Unlike the list case, unsuitable entries are skipped one by one, so a dictionary without
  // tensors still yields an empty StateDict.
  if (v.isGenericDict()) {
    StateDict state;
    for (const auto& entry : v.toGenericDict())
      if (entry.key().isString() && entry.value().isTensor())
        state.emplace_back(entry.key().toStringRef(), from_tensor(entry.value().toTensor()));
    return RecordValue(std::move(state));
  }
  return std::nullopt;
}

// Applies the same loading and error texts as read_file but requires no particular key.
ModelRecord decode_record(const std::string& bytes) {
  c10::IValue value;
  try {
    value = torch::pickle_load(std::vector<char>(bytes.begin(), bytes.end()));
  } catch (const c10::Error& e) {
    throw GnnModelError(std::string("not a model file: ") + e.what_without_backtrace());
  } catch (const std::exception& e) {
    throw GnnModelError(std::string("not a model file: ") + e.what());
  }
  if (!value.isGenericDict()) throw GnnModelError("does not hold a dictionary");
  ModelRecord r;
  for (const auto& entry : value.toGenericDict()) {
    if (!entry.key().isString()) continue;
    if (auto v = record_value(entry.value())) r.entries.emplace_back(entry.key().toStringRef(), std::move(*v));
  }
  return r;
}

const ModelRecordIo kRecordIo{kModelRecordAbi, &encode_record, &decode_record};

}  // namespace
}  // namespace kinemora::ml

// C linkage keeps the symbol name unmangled for lookup by name. The table has static storage: the
// caller must not free it, and the pointer is good while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const kinemora::ml::TorchIo* kinemora_torch_io() {
  return &kinemora::ml::kIo;
}

extern "C" __attribute__((visibility("default"))) const kinemora::ml::ModelRecordIo* kinemora_torch_records() {
  return &kinemora::ml::kRecordIo;
}
