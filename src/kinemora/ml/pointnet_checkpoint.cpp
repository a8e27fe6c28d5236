/*
 * Maps a checkpoint to and from a generic keyed record and leaves the file format to the record's
 * own read and write calls. Reading demands the parameters and the feature count; the other
 * entries keep the struct's defaults when they are absent.
 */
#include "kinemora/ml/pointnet_checkpoint.hpp"

#include "kinemora/fs.hpp"
#include "kinemora/ml/model_record.hpp"

namespace kinemora::ml {
namespace {

// A one-dimensional tensor: ten values get the shape {10}.
ParamTensor vector_tensor(const std::vector<float>& values) {
  return {{static_cast<std::int64_t>(values.size())}, values};
}

// An absent key gives an empty vector and a lone real a vector of one value. A tensor's data is
// taken flat, whatever its shape, and any other kind, an integer included, throws.
std::vector<float> float_values(const ModelRecord& r, const char* key) {
  const RecordValue* v = r.find(key);
  if (v == nullptr) return {};
  if (const auto* t = std::get_if<ParamTensor>(v)) return t->data;
  if (const auto* real = std::get_if<double>(v)) return std::vector<float>{static_cast<float>(*real)};
  throw GnnModelError(std::string("\"") + key + "\" is not an array of numbers");
}

}  // namespace

void write_pointnet_checkpoint(const std::filesystem::path& file, const PointNetCheckpoint& c) {
  ModelRecord r;
  r.set("state_dict", c.state_dict);
  r.set("feat_mu", vector_tensor(c.feat_mu));
  r.set("feat_sd", vector_tensor(c.feat_sd));
  r.set("n_feats", c.n_feats);
  r.set("width", c.width);
  // The record holds a plain boolean, so a flag that was unset when written reads back as false,
  // not as unset.
  r.set("has_axis_reg", c.has_axis_reg.value_or(false));
  r.set("type_classes", c.type_classes);
  write_model_record(file, r);
}

PointNetCheckpoint read_pointnet_checkpoint(const std::filesystem::path& file) {
  const ModelRecord r = read_model_record(file);
  PointNetCheckpoint c;
  c.state_dict = required_entry<StateDict>(r, "state_dict");
  c.n_feats = required_entry<std::int64_t>(r, "n_feats");
  if (const auto* width = record_entry<std::int64_t>(r, "width")) c.width = *width;
  c.feat_mu = float_values(r, "feat_mu");
  c.feat_sd = float_values(r, "feat_sd");
  if (const RecordValue* v = r.find("has_axis_reg")) {
    // Any true number counts as true, as the trainer's flag may be stored as one.
    if (const auto* b = std::get_if<bool>(v))
      c.has_axis_reg = *b;
    else if (const auto* i = std::get_if<std::int64_t>(v))
      c.has_axis_reg = *i != 0;
    else if (const auto* d = std::get_if<double>(v))
      c.has_axis_reg = *d != 0.0;
    else
      c.has_axis_reg = false;
  }
  // A value of another kind is passed over and leaves the list empty, whereas the feature
  // statistics throw in that case.
  if (const RecordValue* v = r.find("type_classes"))
    if (const auto* classes = std::get_if<std::vector<std::string>>(v)) c.type_classes = *classes;
  return c;
}

void save_pointnet_model(const std::filesystem::path& out_dir, const PointNetCheckpoint& checkpoint,
                         const Json& metrics) {
  const std::filesystem::path models = out_dir / "models";
  make_directories(models);
  // The model goes first: if writing it throws, the metrics file is not touched.
  write_pointnet_checkpoint(models / kPointNetModelFile, checkpoint);
  write_text_atomic(models / kPointNetMetricsFile, dump_json(metrics, JsonStyle::Indent2));
}

}  // namespace kinemora::ml
