#pragma once
// The record stage's contract: the review document, the dataset log line and
// the upload corpus rows that end every conversion.
#include <functional>
#include <optional>
#include <string>

#include <Eigen/Core>

#include "kinemora/pipeline/records.hpp"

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

// What recording a conversion in the upload corpus wrote: the corpus file
// (absolute) and how many rows were added to it (none: nothing was written).
struct UploadRecord {
  Path corpus;
  int rows = 0;
};

// What the record stage calls after the conversion. Empty: no upload is
// recorded. `input_turn`: the turn the conversion gave the input (none: it
// kept its frame), so the rows can name the input's own frame.
struct RecordServices {
  std::function<UploadRecord(const std::string& source, const std::string& robot, const Parts&, const Joints&,
                             const std::optional<Eigen::Matrix3d>& input_turn)>
      record_upload;
};

}  // namespace kinemora::pipeline
