/*
 * Loads optional JSON tables so that a bad one costs a warning and not the run: a missing path, a
 * failed check and an exception all end in a fresh empty object, never a null pointer.
 */
#include "kinemora/priors/table_file.hpp"

#include "kinemora/warn_once.hpp"

#include <iostream>
#include <set>
#include <system_error>


namespace kinemora::priors {

void warn_once(const std::string& line) { kinemora::warn_once(line); }

std::shared_ptr<Json> read_prior_table(const std::filesystem::path& path, std::string_view required_key) {
  auto empty = std::make_shared<Json>(Json::object());
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, which matters because
  // this call sits outside the try block.
  if (!std::filesystem::exists(path, ec)) return empty;  // optional data: no table, no warning
  auto unusable = [&](const std::string& why) {
    warn_once("warning: prior table " + path.string() + " is not usable (" + why +
              "); the conversion goes on without it");
    return empty;
  };
  try {
    Json value = read_json_file(path);
    if (!value.is_object()) return unusable("its top level is not a JSON object");
    if (!value.contains(required_key)) return unusable("it has no \"" + std::string(required_key) + "\" member");
    return std::make_shared<Json>(std::move(value));
  } catch (const std::exception& e) {
    return unusable(e.what());
  }
}

}  // namespace kinemora::priors
