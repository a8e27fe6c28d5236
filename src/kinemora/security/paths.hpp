#pragma once
// safe_join: path components joined under a base folder, refused when the
// result, once symbolic links and ".." are resolved, lies outside the base.
// It guards a route that serves files of a job's folder against "../"
// traversal, absolute components and links planted to lead out.
//
// The base is resolved first (made absolute, links followed, so a base that
// is a link gives results under its target); each component is joined in
// order (an absent, empty or "." component changes nothing; "a/b" and
// "a/../b" are fine); the joined path is resolved once (links in the part
// that exists are followed, the rest normalised as written) and must be the
// base or lie below it, compared by whole components (a sibling "job10" is
// not inside "job1"). Neither the base nor the result needs to exist.
//
// Failures (std::invalid_argument, the client's message):
//   "absolute path component not allowed: '<component>'" at the first
//     absolute component (double quotes when it holds a single quote only);
//   "path escapes the base directory" for a result outside the base.
// A loop of links fails with the file system's error. Stateless; the result
// describes the file system at the moment of the call, so a caller that then
// opens it inside the base should still open it with open_under
// (kinemora/safe_path.hpp) to keep links planted meanwhile out.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kinemora::security {

std::filesystem::path safe_join(const std::filesystem::path& base,
                                const std::vector<std::optional<std::string>>& parts);

}  // namespace kinemora::security
