#include "kinemora/ml/model_cache.hpp"

#include <cstdlib>

#include "kinemora/data_dir.hpp"

namespace kinemora::ml {

std::filesystem::path resolve_model_dir(const std::string& file_name) {
  if (const char* v = std::getenv("KINEMORA_MODEL_DIR")) return v;
  const std::filesystem::path corpus = "out/corpus/models";
  std::error_code ec;
  if (std::filesystem::is_regular_file(corpus / file_name, ec)) return corpus;
  const std::filesystem::path shipped = data_file("models");
  if (std::filesystem::is_regular_file(shipped / file_name, ec)) return shipped;
  return corpus;
}

}  // namespace kinemora::ml
