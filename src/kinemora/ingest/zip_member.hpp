#pragma once
// One member of an open zip archive read whole, for the package formats the
// loader opens itself (3DXML, 3MF).
#include <zip.h>

#include <optional>
#include <string>

namespace kinemora::ingest {

// The member's bytes; absent when it is missing, unreadable, or larger than
// kMaxPackageFileBytes (a package member is never read past that).
// `flags` are libzip's lookup flags (ZIP_FL_NOCASE for a case-blind name).
std::optional<std::string> read_zip_member(zip_t* zip, const std::string& member, zip_flags_t flags = 0);

}  // namespace kinemora::ingest
