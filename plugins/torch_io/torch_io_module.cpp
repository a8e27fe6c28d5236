// The LibTorch module: reads and writes the graph network's model file with
// LibTorch's pickler. Its one export is kinemora_torch_io (torch_io.map).
#include <torch/serialize.h>
#include <torch/torch.h>

#include <fstream>
#include <iterator>

#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {
namespace {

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
  const std::vector<char> bytes = torch::pickle_save(c10::IValue(record));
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
    for (const c10::IValue v : tc->value().toList())
      if (v.isString()) c.type_classes.push_back(v.toStringRef());
  return c;
}

const TorchIo kIo{kTorchIoAbi, &write, &read_file};

}  // namespace
}  // namespace kinemora::ml

extern "C" __attribute__((visibility("default"))) const kinemora::ml::TorchIo* kinemora_torch_io() {
  return &kinemora::ml::kIo;
}
