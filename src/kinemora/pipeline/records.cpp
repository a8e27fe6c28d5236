/*
 * Words the line for a skipped service and orders name pairs, so (b, a) equals (a, b).
 */
#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

std::string unavailable_line(const std::string& what) {
  return "[INFO] " + what + " not available in this build yet; skipped.";
}

NamePair name_pair(const std::string& a, const std::string& b) { return a < b ? NamePair{a, b} : NamePair{b, a}; }

}  // namespace kinemora::pipeline
