#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

std::string unavailable_line(const std::string& what) {
  return "[INFO] " + what + " not available in this build yet; skipped.";
}

}  // namespace kinemora::pipeline
