#pragma once
// The upload guard of the routes that take a model file: the whole upload
// goes through security::validate_upload (empty, size over `max_mb`, suffix,
// content signature, in that order) right after it is read, before anything
// is submitted. A refusal becomes HttpError with the error's own status and
// message ({"detail": message}; its code is not part of the answer); any
// other failure passes through.
#include <string_view>

#include "kinemora/security/upload.hpp"

namespace kinemora::web {

void guard_upload(std::string_view filename, std::string_view data, double max_mb = security::kDefaultUploadMaxMb);

}  // namespace kinemora::web
