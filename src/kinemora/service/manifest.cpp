/*
 * Turns a job's fields into one JSON object and back. On the way out, manifest_text builds the
 * object through manifest_json, refuses it if it holds a number that is not finite, and hands it
 * on to be written as text. On the way back, fields_from_manifest reads the keys through typed
 * lookups that treat missing and null alike. A value of the wrong type throws inside those lookups
 * and ends as an empty result, so the caller must handle nothing being restored.
 */
#include "kinemora/service/manifest.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "kinemora/dataset/logger.hpp"

namespace kinemora::service {
namespace {

// An unset optional becomes JSON null, so its key is still written and reads back as unset.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// Walks arrays and objects to the bottom, so a NaN nested inside result, meta or options is found
// too.
bool representable(const Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (!representable(item)) return false;
  return true;
}

// Member `key` of `m`: nothing when missing or null; throws a type error for
// a value of another type.
template <class T>
std::optional<T> member(const Json& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(key);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) throw std::invalid_argument(key);
  } else {
    // The remaining case is T = Json, used for meta, result and options: an array or a bare value
    // is refused.
    if (!it->is_object()) throw std::invalid_argument(key);
  }
  return it->template get<T>();
}

// "manual_rotation": three rows of three finite numbers, or nothing.
std::optional<std::array<std::array<double, 3>, 3>> rotation_member(const Json& m) {
  const auto it = m.find("manual_rotation");
  if (it == m.end() || it->is_null()) return std::nullopt;
  std::array<std::array<double, 3>, 3> r{};
  if (!it->is_array() || it->size() != 3) throw std::invalid_argument("manual_rotation");
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& row = (*it)[i];
    if (!row.is_array() || row.size() != 3) throw std::invalid_argument("manual_rotation");
    for (std::size_t j = 0; j < 3; ++j) {
      if (!row[j].is_number() || !std::isfinite(row[j].get<double>())) throw std::invalid_argument("manual_rotation");
      r[i][j] = row[j].get<double>();
    }
  }
  return r;
}

}  // namespace

Json manifest_json(const JobFields& f) {
  Json m = Json::object();
  m["id"] = f.id;
  m["filename"] = f.filename;
  m["status"] = f.status;
  m["kind"] = f.kind;
  m["robot_name"] = opt(f.robot_name);
  // A meta of another type is written as {}, because the reader refuses a non-object meta and
  // would then restore nothing.
  m["meta"] = f.meta.is_object() ? f.meta : Json::object();
  m["created_at"] = f.created_at;
  m["started_at"] = opt(f.started_at);
  m["finished_at"] = opt(f.finished_at);
  m["error"] = opt(f.error);
  m["error_code"] = opt(f.error_code);
  m["result"] = opt(f.result);
  m["options"] = opt(f.options);
  m["manual_rotation"] = f.manual_rotation ? Json(*f.manual_rotation) : Json();
  return m;
}

std::string manifest_text(const JobFields& fields) {
  const Json m = manifest_json(fields);
  if (!representable(m)) throw std::invalid_argument("the job holds a number JSON cannot represent");
  return dataset::jsonl_text(m);
}

std::optional<JobFields> fields_from_manifest(const Json& m, const std::string& job_id,
                                              const std::filesystem::path& workdir, double now) {
  if (!m.is_object()) return std::nullopt;
  try {
    JobFields f;
    f.id = member<std::string>(m, "id").value_or(job_id);
    f.filename = member<std::string>(m, "filename").value_or("");
    // The directory comes from the caller, not from the manifest, which does not store it.
    f.workdir = workdir;
    f.status = member<std::string>(m, "status").value_or(DONE);
    const double created = member<double>(m, "created_at").value_or(0.0);
    f.created_at = created != 0.0 ? created : now;
    f.started_at = member<double>(m, "started_at");
    f.finished_at = member<double>(m, "finished_at");
    f.error = member<std::string>(m, "error");
    f.error_code = member<std::string>(m, "error_code");
    f.result = member<Json>(m, "result");
    f.robot_name = member<std::string>(m, "robot_name");
    f.kind = member<std::string>(m, "kind").value_or("convert");
    if (auto meta = member<Json>(m, "meta"); meta && !meta->empty()) f.meta = std::move(*meta);
    f.options = member<Json>(m, "options");
    f.manual_rotation = rotation_member(m);
    return f;
  } catch (const std::exception&) {
    // One unusable member gives up the whole manifest: {"status": 5} restores nothing, not a job
    // with the default status.
    return std::nullopt;
  }
}

}  // namespace kinemora::service
