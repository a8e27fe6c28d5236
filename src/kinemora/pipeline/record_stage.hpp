#pragma once
// The record stage's contract: the review document, the dataset log line and
// the upload corpus rows that end every conversion.
#include <optional>
#include <string>

namespace kinemora::pipeline {

struct RecordOptions {
  bool log_dataset = true;
  bool collect_uploads = true;
  bool write_review = true;
  std::optional<std::string> record_id;
  // The upload corpus records the input's full path, not only its file name.
  bool upload_full_paths = false;

  bool operator==(const RecordOptions&) const = default;
};

}  // namespace kinemora::pipeline
