#pragma once
// The web front end's files: GET and HEAD of a path under one folder, the
// catch-all the application tries after every route. A path naming a folder
// (or "/") serves its "index.html". Every answer carries
// "Cache-Control: no-cache, must-revalidate", so a changed front end shows on
// an ordinary reload, while an unchanged file costs a 304: the entity tag is
// the file's size and modification time, and a request whose If-None-Match
// names it gets 304 without a body. Files are opened inside the folder
// (links leading out are refused) and read on every request.
//
// Returns false when the folder has no such file (the caller answers 404).
#include <filesystem>

#include "kinemora/web/http.hpp"

namespace kinemora::web {

inline constexpr const char* kNoCacheHeader = "no-cache, must-revalidate";

bool serve_static_file(const std::filesystem::path& folder, const httplib::Request& request,
                       httplib::Response& response);

}  // namespace kinemora::web
