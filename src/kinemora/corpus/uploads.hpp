#pragma once
// The upload corpus: an append-only JSON Lines record of the joints that
// conversions inferred, one row per joint with the tier-1 feature vector
// inline (so the corpus stays trainable when the source file moves), the
// engine's own label (a weak one: `verified` is always false) and where it
// came from. Conversions append to it (record_upload, guarded by the caller:
// recording never changes a conversion's result); the reading side
// summarises it and turns its confident rows into tier-1 training rows in the
// examples format, so the trainer reads them beside the harvested examples.
//
// Row (keys in this order): "source_input", "robot_name", "ts" (UTC,
// YYYY-MM-DDTHH:MM:SS.ffffff+00:00, no fraction when the microseconds are
// 0; one value per call), "parent", "child", "features" (the ten values of
// ml::FEATURE_NAMES), "feature_names", "label_type", "label_axis" (three
// numbers or null), "label_frame", "confidence", "joint_source", "verified"
// (false).
// "label_frame" "input": the features and the axis are those of the input's
// own frame, as the correction rows name theirs (cli/correction_rows.hpp):
// the axis is the joint's world direction (its frame's turn applied) turned
// back by the turn the conversion gave the input, and the child's geometry
// is measured turned back so. A row without the key (written before it was
// kept) holds the axis as the joint wrote it, in its own frame of the
// conversion's output; it reads as before.
// Lines are ASCII (\uXXXX escapes), ", " and ": " separators, floats in the
// shortest round-trip form (dataset::jsonl_text).
//
// The corpus lives under the working directory (dataset/upload_corpus.jsonl)
// and is shared by every conversion of a process and by other processes: a
// call's batch goes to the file in one locked append, so batches never
// interleave.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::corpus {

inline const std::filesystem::path kDefaultUploadCorpus = "dataset/upload_corpus.jsonl";
inline const std::filesystem::path kDefaultUploadExamples = "out/corpus/upload_examples.jsonl";
inline constexpr double kDefaultMinConfidence = 0.85;

// Appends one row per joint whose parent and child name parts of `parts`
// (the later part wins a shared name) and whose features compute; other
// joints are skipped silently. `input_turn` is the turn the conversion gave
// the input before these parts and joints were placed (none: it kept its
// frame; orient::transform_rotation of the result's "transform"). Returns the rows appended; with none neither
// the file nor its folder is created or touched. The corpus folder is made
// once there are rows to write; a folder that cannot be made returns 0. Other failures (the file cannot be
// opened or written, a linked corpus file) throw.
int record_upload(const std::string& source_input, const std::string& robot_name,
                  const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                  const std::filesystem::path& corpus_path = kDefaultUploadCorpus,
                  const std::optional<geometry::Mat3>& input_turn = std::nullopt);

// Every usable line of the corpus, in file order (jsonl_read.hpp's rules:
// absent corpus or a folder: empty; blank and broken lines skipped).
std::vector<Json> load_upload_corpus(const std::filesystem::path& corpus_path = kDefaultUploadCorpus);

struct UploadSummary {
  std::int64_t files = 0;  // distinct "source_input" (missing: "")
  std::int64_t rows = 0;
  std::int64_t high_confidence_rows = 0;  // confidence >= kDefaultMinConfidence
  // Rows per "label_type" ("?" when missing), in first-met order.
  std::vector<std::pair<std::string, std::int64_t>> type_histogram;

  Json to_json() const;
};

// Throws std::invalid_argument for a row whose confidence is not a number.
UploadSummary summarize_uploads(const std::filesystem::path& corpus_path = kDefaultUploadCorpus);

struct UploadBuild {
  std::int64_t rows = 0;
  std::int64_t files = 0;  // distinct source inputs among the written rows
  std::int64_t skipped_low_conf = 0;
  std::string out;

  Json to_json() const;
};

// Writes the training rows of the latest record per (source_input, parent,
// child), in first-met key order, keeping records at or above
// `min_confidence` whose features pair up with their feature names:
//   {"robot", "source": "upload:<joint_source>", "parent", "child",
//    "features": {name: value...}, "type", "axis_canonical"}.
// The output is replaced atomically, so a failed build keeps the previous
// file. A confidence that is not a number, or an axis that is not three
// numbers, throws std::invalid_argument.
UploadBuild build_upload_examples(const std::filesystem::path& corpus_path = kDefaultUploadCorpus,
                                  const std::filesystem::path& out_path = kDefaultUploadExamples,
                                  double min_confidence = kDefaultMinConfidence);

// The current UTC time in the corpus "ts" form.
std::string utc_timestamp_micros();

}  // namespace kinemora::corpus
