/*
 * Picks the folder a model file is looked for in and prints the warning for an unusable one.
 */
#include "kinemora/ml/model_cache.hpp"

#include <cstdlib>
#include <iostream>

#include "kinemora/data_dir.hpp"

namespace kinemora::ml {

std::filesystem::path resolve_model_dir(const std::string& file_name) {
  // The variable wins without a check that its folder holds the file.
  if (const char* v = std::getenv("KINEMORA_MODEL_DIR")) return v;
  const std::filesystem::path corpus = "out/corpus/models";
  // With an error code, a failed file query counts as "not there" instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_regular_file(corpus / file_name, ec)) return corpus;
  const std::filesystem::path shipped = data_file("models");
  if (std::filesystem::is_regular_file(shipped / file_name, ec)) return shipped;
  return corpus;
}

void warn_model_unavailable(const std::string& what, const std::filesystem::path& file, const std::string& reason) {
  std::cerr << "[WARNING] " + what + " unavailable: " + file.string() + ": " + reason.substr(0, reason.find('\n')) +
                   "\n";
}

}  // namespace kinemora::ml
