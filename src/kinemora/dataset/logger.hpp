#pragma once
// The conversion log: one JSON line per finished conversion, the training
// signal of what was inferred (parts summarised, every joint field).
//
// log_conversion(record_id, parts, joints, result, log_path) creates the log's
// folder when missing and appends exactly one line, in one write:
//   {"record_id", "robot_name", "parts": [{"name", "num_vertices",
//    "num_triangles", "is_watertight", "num_collision_pieces"}...],
//    "inferred_joints": [every JointPrediction field in order...],
//    "num_links", "num_joints", "validation_warnings", "corrections": []}
// Layout: keys in that order, ", " and ": " separators, pure ASCII (\uXXXX
// escapes), floats in shortest round-trip form with a fraction, NaN and
// infinities as the bare tokens NaN / Infinity / -Infinity. Returns the path
// written. Errors (folder, open, write) reach the caller; a failed write leaves
// no partial line. Lines are appended with append_jsonl_record, so appends
// from any number of threads and processes stay whole lines.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::dataset {

// What the log keeps of a conversion's outcome.
struct ConversionOutcome {
  std::string robot_name;
  int num_links = 0;
  int num_joints = 0;
  std::vector<std::string> validation_warnings;
};

inline const std::filesystem::path kDefaultLog = "dataset/conversions.jsonl";

// One JSON Lines record as text (no line feed), in the layout above.
std::string jsonl_text(const Json& value);

Json part_summary(const AssemblyPart& part);

Json conversion_record(const std::string& record_id, const std::vector<AssemblyPart>& parts,
                       const std::vector<JointPrediction>& joints, const ConversionOutcome& result);

// Appends `line` + "\n" to `path` (append_jsonl_record), creating the folder.
void append_line(const std::filesystem::path& path, const std::string& line);
// The same for a batch, in one write (append_jsonl_records); an empty batch
// creates the folder only.
void append_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

std::filesystem::path log_conversion(const std::string& record_id, const std::vector<AssemblyPart>& parts,
                                     const std::vector<JointPrediction>& joints, const ConversionOutcome& result,
                                     const std::filesystem::path& log_path = kDefaultLog);

}  // namespace kinemora::dataset
