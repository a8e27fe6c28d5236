#pragma once
// The on-disk cache of Onshape responses: calls that do not address a live
// workspace (tag "v", "m" or no tag) go to the network once and are answered
// from a file afterwards, in every process of the user, with no expiry.
//
// - Folder: ~/.cache/kinemora-onshape ($HOME, else the password database),
//   created with missing parents at every cacheable call and kept private:
//   mode 0700, owned by the user, not a link (a folder that is not the
//   user's is refused; a wider mode is narrowed).
// - File: "<Class.operation>_<digest>.pkl", mode 0600, written under a
//   temporary name in the folder and renamed into place, so a partial write
//   is never read as a hit. Content is data only: a one-line header naming
//   the kind (JSON document or raw bytes) and the payload; reading it back
//   runs no code.
// - Digest: SHA-1 (hex) of a compact JSON map holding the API base URL, the
//   caller's identity digest (see Onshape::identity_digest), "args" (the
//   positional arguments) and "kwargs" (the named ones, in the caller's
//   order). Different stacks or accounts never share an entry; the form of
//   the call (position or name) is part of the key.
// - Cacheable: unless the tag is "w". The tag is `wmv` when given by name,
//   otherwise the operation's declared default for `wmv`, otherwise absent
//   (cacheable). A tag given by position is not looked at.
// Errors are never caught: a failed fetch writes nothing; a folder or file
// that cannot be made, written or read fails the call with that error; an
// unreadable entry is never taken for a hit silently.
#include <filesystem>
#include <functional>
#include <string>

#include "kinemora/ingest/onshape_api/call_args.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ingest::onshape_api {

// Who and where a cached answer came from; part of every key.
struct CacheScope {
  std::string base_url;
  std::string identity;  // a digest, never a credential
};

bool can_cache(const Operation& op, const CallArgs& call);

// The cache folder, created (with parents) and made private when needed.
std::filesystem::path get_cache_path();

// The 40-digit digest of one call.
std::string cache_digest(const CacheScope& scope, const CallArgs& call);

// The file name of one call inside the cache folder.
std::string cache_file_name(const Operation& op, const CacheScope& scope, const CallArgs& call);

// Runs `fetch` unless `call` is cacheable and its file exists; a cacheable
// answer is stored and what is returned is the copy read back from the file.
Json cache_response_json(const Operation& op, const CallArgs& call, const CacheScope& scope,
                         const std::function<Json()>& fetch);
std::string cache_response_bytes(const Operation& op, const CallArgs& call, const CacheScope& scope,
                                 const std::function<std::string()>& fetch);

}  // namespace kinemora::ingest::onshape_api
