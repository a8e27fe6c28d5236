/*
 * Turns a finished conversion into one line of JSON text and appends it to a log file.
 * log_conversion drives the path: conversion_record builds the JSON tree, jsonl_text renders it,
 * and append_lines prepares the folder and passes the line to the shared appender. The rendering
 * walks the tree itself and leaves only keys and non-float scalars to dump_json.
 */
#include "kinemora/dataset/logger.hpp"

#include <cmath>

#include "kinemora/fs.hpp"
#include "kinemora/jsonl_append.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::dataset {
namespace {

// Recurses with one shared output string, so nested values append in place. An object holding a
// list under "a" comes out as {"a": [1, 2.5]}.
void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += dump_json(Json(it.key()), JsonStyle::Compact, /*ensure_ascii=*/true);
        out += ": ";
        write_value(it.value(), out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      const double x = v.get<double>();
      // JSON has no token for these values, so a strict JSON reader rejects a line that holds one.
      if (std::isnan(x)) {
        out += "NaN";
      } else if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
      } else {
        out += shortest_repr(x);
      }
      return;
    }
    default:
      out += dump_json(v, JsonStyle::Compact, /*ensure_ascii=*/true);
  }
}

}  // namespace

std::string jsonl_text(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

Json part_summary(const AssemblyPart& part) {
  const PartMesh& m = part.mesh;
  Json out = Json::object();
  out["name"] = m.name;
  out["num_vertices"] = static_cast<std::int64_t>(m.vertices.rows());
  out["num_triangles"] = m.num_triangles();
  // An unset flag becomes null, which keeps "not known" apart from false.
  out["is_watertight"] = m.is_watertight ? Json(*m.is_watertight) : Json();
  out["num_collision_pieces"] = m.collision_paths.size();
  return out;
}

Json conversion_record(const std::string& record_id, const std::vector<AssemblyPart>& parts,
                       const std::vector<JointPrediction>& joints, const ConversionOutcome& result) {
  Json out = Json::object();
  out["record_id"] = record_id;
  out["robot_name"] = result.robot_name;
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  out["parts"] = Json::array();
  for (const auto& p : parts) out["parts"].push_back(part_summary(p));
  out["inferred_joints"] = Json::array();
  for (const auto& j : joints) out["inferred_joints"].push_back(to_json(j));
  out["num_links"] = result.num_links;
  out["num_joints"] = result.num_joints;
  out["validation_warnings"] = Json::array();
  for (const auto& w : result.validation_warnings) out["validation_warnings"].push_back(w);
  out["corrections"] = Json::array();
  return out;
}

void append_line(const std::filesystem::path& path, const std::string& line) { append_lines(path, {line}); }

void append_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  // A bare file name has no parent folder, so there is nothing to check or create.
  if (path.has_parent_path()) {
    // The log folder of a package someone else made may be a link elsewhere:
    // records are never appended through it.
    if (std::filesystem::is_symlink(path.parent_path()))
      throw std::runtime_error("log folder " + path.parent_path().string() +
                               " is a symbolic link; refusing to append through it");
    kinemora::make_directories(path.parent_path());
  }
  append_jsonl_records(path, lines);
}

std::filesystem::path log_conversion(const std::string& record_id, const std::vector<AssemblyPart>& parts,
                                     const std::vector<JointPrediction>& joints, const ConversionOutcome& result,
                                     const std::filesystem::path& log_path) {
  // The line is complete before the file system is touched, so a failure while building it leaves
  // the folder and the log as they were.
  const std::string line = jsonl_text(conversion_record(record_id, parts, joints, result));
  append_line(log_path, line);
  return log_path;
}

}  // namespace kinemora::dataset
