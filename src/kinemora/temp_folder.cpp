/*
 * Ties a uniquely named temporary folder to the lifetime of an object, with an early removal that
 * reports its outcome.
 */
#include "kinemora/temp_folder.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace kinemora {
namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `tmpl` then
  // holds the real name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  // Errors are swallowed because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(path_, ec);  // remove_all does not follow symbolic links
}

bool TempFolder::remove() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  // symlink_status looks at the path itself, so even a dangling link there counts as still
  // present. A folder already gone gives true.
  return !ec && !fs::exists(fs::symlink_status(path_));
}

}  // namespace kinemora
