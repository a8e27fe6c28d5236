// The LibTorch module: reads and writes the graph network's model file with
// LibTorch's pickler. Its one export is kinemora_torch_io (torch_io.map).
#include <caffe2/serialize/inline_container.h>
#include <torch/csrc/jit/serialization/pickler.h>
#include <torch/serialize.h>
#include <torch/torch.h>

#include <fstream>
#include <iterator>

#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {
namespace {

// torch::pickle_save's archive, with containers left untagged: a typed tag
// names a TorchScript class that Python's torch.load refuses in its safe
// (weights-only) mode.
std::vector<char> pickle_untagged(const c10::IValue& value) {
  std::vector<char> pickled;
  torch::jit::Pickler pickler([&](const char* buf, std::size_t size) { pickled.insert(pickled.end(), buf, buf + size); },
                              nullptr, nullptr, nullptr, nullptr, /*tag_aggregates=*/false);
  pickler.protocol();
  pickler.pushIValue(value);
  pickler.stop();
  std::vector<char> archive;
  caffe2::serialize::PyTorchStreamWriter writer([&](const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    archive.insert(archive.end(), bytes, bytes + size);
    return size;
  });
  std::size_t i = 0;
  for (const at::Tensor& t : pickler.tensorData()) {
    const torch::jit::WriteableTensorData data = torch::jit::getWriteableTensorData(t);
    writer.writeRecord("data/" + std::to_string(i++), data.data(), data.sizeInBytes());
  }
  writer.writeRecord("data.pkl", pickled.data(), pickled.size());
  writer.writeEndOfFile();
  return archive;
}

void write(const std::filesystem::path& file, const GnnCheckpoint& c) {
  c10::Dict<std::string, at::Tensor> state;
  for (const auto& [name, t] : c.state_dict) {
    std::int64_t count = 1;
    for (const auto d : t.shape) count *= d;
    if (count != static_cast<std::int64_t>(t.data.size()))
      throw GnnModelError("parameter '" + name + "' has " + std::to_string(t.data.size()) +
                          " values for its shape");
    state.insert(name, torch::from_blob(const_cast<float*>(t.data.data()), t.shape, torch::kFloat32).clone());
  }
  c10::Dict<c10::IValue, c10::IValue> record(c10::StringType::get(), c10::AnyType::get());
  record.insert("state_dict", state);
  record.insert("n_feats", c.n_feats);
  record.insert("width", c.width);
  record.insert("n_edge_feats", c.n_edge_feats);
  record.insert("n_axis_extra", c.n_axis_extra);
  record.insert("has_actuated_head", c.has_actuated_head.value_or(false));
  record.insert("has_axis_reg", c.has_axis_reg.value_or(false));
  c10::List<std::string> classes;
  for (const auto& name : c.type_classes) classes.push_back(name);
  record.insert("type_classes", classes);
  const std::vector<char> bytes = pickle_untagged(c10::IValue(record));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw GnnModelError("cannot write " + file.string());
}

std::int64_t int_entry(const c10::impl::GenericDict& d, const char* key, std::optional<std::int64_t> fallback) {
  const auto it = d.find(c10::IValue(std::string(key)));
  if (it == d.end()) {
    if (fallback) return *fallback;
    throw GnnModelError(std::string("has no \"") + key + "\"");
  }
  if (!it->value().isInt()) throw GnnModelError(std::string("\"") + key + "\" is not an integer");
  return it->value().toInt();
}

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
    if (!entry.key().isString() || !entry.value().isTensor()) continue;
    const at::Tensor t = entry.value().toTensor().to(torch::kCPU, torch::kFloat32).contiguous();
    ParamTensor p;
    p.shape = t.sizes().vec();
    p.data.assign(t.data_ptr<float>(), t.data_ptr<float>() + t.numel());
    c.state_dict.emplace_back(entry.key().toStringRef(), std::move(p));
  }
  c.n_feats = int_entry(d, "n_feats", std::nullopt);
  c.width = int_entry(d, "width", 128);
  c.n_edge_feats = int_entry(d, "n_edge_feats", 0);
  c.n_axis_extra = int_entry(d, "n_axis_extra", 0);
  c.has_actuated_head = bool_entry(d, "has_actuated_head");
  c.has_axis_reg = bool_entry(d, "has_axis_reg");
  if (const auto tc = d.find(c10::IValue(std::string("type_classes"))); tc != d.end() && tc->value().isList())
    for (const auto& ref : tc->value().toList()) {
      const c10::IValue v = ref;
      if (v.isString()) c.type_classes.push_back(v.toStringRef());
    }
  return c;
}

const TorchIo kIo{kTorchIoAbi, &write, &read_file};

}  // namespace
}  // namespace kinemora::ml

extern "C" __attribute__((visibility("default"))) const kinemora::ml::TorchIo* kinemora_torch_io() {
  return &kinemora::ml::kIo;
}
