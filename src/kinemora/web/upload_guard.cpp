/*
 * Translates a KinemoraError from the upload check into an HttpError; other exceptions are not
 * caught here.
 */
#include "kinemora/web/upload_guard.hpp"

#include "kinemora/web/routes.hpp"

namespace kinemora::web {

void guard_upload(std::string_view filename, std::string_view data, double max_mb) {
  try {
    security::validate_upload(filename, data, max_mb);
  } catch (const KinemoraError& e) {
    throw HttpError(e.http_status(), e.message());
  }
}

}  // namespace kinemora::web
