/*
 * Answers a call from a per-key file when it can, and otherwise runs the caller's fetch. The two
 * response functions ask can_cache first; a live call goes straight to fetch and touches no
 * folder. A cacheable one passes through cached_content, which prepares the folder, derives the
 * file name and reads the entry, fetching and storing only on a miss. No lock is held, so
 * processes that miss at the same moment each fetch.
 */
#include "kinemora/ingest/onshape_api/cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "kinemora/safe_path.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::ingest::onshape_api {

namespace {

namespace fs = std::filesystem;

// The kind is part of the header, so an entry stored as JSON is refused when read as bytes, and
// the reverse.
constexpr std::string_view kJsonHeader = "kinemora-onshape-cache/1 json\n";
constexpr std::string_view kBytesHeader = "kinemora-onshape-cache/1 bytes\n";

// The error code comes in as a value, so building the message here cannot change it before
// strerror reads it.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  throw std::runtime_error("cannot find the home directory for the Onshape cache");
}

// An existing path counts as success, which lets two processes create the folder at once. It may
// still be something other than a folder, so get_cache_path checks the last level itself.
void make_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create", path, errno);
}

// An absent argument becomes JSON null, so it gets a different key from empty text.
Json arg_json(const Arg& a) { return a ? Json(*a) : Json(); }

// The entry's content, or std::nullopt when there is no entry.
std::optional<std::string> read_entry(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is a miss. Other failures throw, including the one O_NOFOLLOW causes
    // when the entry is a symbolic link.
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot read", path, errno);
  // Opening a directory read-only succeeds, so the type has to be checked separately.
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("Onshape cache entry " + path.string() + " is not a file");
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    // A read may return less than asked, so the loop runs until 0 marks the end; an interrupted
    // read is simply tried again.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) fail("cannot read", path, errno);
  }
  return out;
}

std::string payload_of(const std::string& content, std::string_view header, const fs::path& path) {
  // Content shorter than the header also compares unequal, so an empty or cut-off entry throws
  // instead of giving an empty payload.
  if (content.compare(0, header.size(), header) != 0) {
    throw std::runtime_error("Onshape cache entry " + path.string() + " is not in the expected form");
  }
  return content.substr(header.size());
}

// The stored copy of a cacheable call: read, or fetched, written and read.
template <typename Fetch>
std::string cached_content(const Operation& op, const CallArgs& call, const CacheScope& scope,
                           std::string_view header, Fetch&& fetch_content) {
  const fs::path dir = get_cache_path();
  const std::string name = cache_file_name(op, scope, call);
  const fs::path path = dir / name;
  if (auto hit = read_entry(path)) return payload_of(*hit, header, path);
  std::string content(header);
  // If the fetch throws, control leaves before the write and the next call tries again.
  content += fetch_content();
  write_file_under(dir, name, content, 0600);
  auto stored = read_entry(path);
  if (!stored) throw std::runtime_error("Onshape cache entry " + path.string() + " vanished after writing");
  return payload_of(*stored, header, path);
}

}  // namespace

bool can_cache(const Operation& op, const CallArgs& call) {
  Arg tag;
  bool named = false;
  for (const auto& [name, value] : call.kwargs) {
    if (name == "wmv") {
      tag = value;
      named = true;
    }
  }
  // A tag named but absent still counts as named: the default is not consulted and the call is
  // cacheable. With no name given, get_assembly falls back to "w" and is fetched live, while
  // part_studio_stl_m falls back to "m" and is cached.
  if (!named) {
    if (auto def = op.declared_default("wmv")) tag = *def;
  }
  return !(tag && *tag == "w");
}

fs::path get_cache_path() {
  const fs::path cache = home_dir() / ".cache";
  const fs::path dir = cache / "kinemora-onshape";
  std::error_code ec;
  if (!fs::is_directory(cache, ec)) {
    // The error code is ignored here because a parent that is still missing makes the next mkdir
    // fail with its own message.
    fs::create_directories(cache.parent_path(), ec);
    make_dir(cache);
  }
  make_dir(dir);
  struct stat st {};
  // lstat looks at the path itself, so a link to a folder fails the directory test below.
  if (::lstat(dir.c_str(), &st) != 0) fail("cannot use", dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw std::runtime_error("Onshape cache folder " + dir.string() + " is not a folder owned by this user");
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) fail("cannot make private", dir, errno);
  return dir;
}

std::string cache_digest(const CacheScope& scope, const CallArgs& call) {
  Json key = Json::object();
  key["base_url"] = scope.base_url;
  key["identity"] = scope.identity;
  key["args"] = Json::array();
  for (const Arg& a : call.args) key["args"].push_back(arg_json(a));
  key["kwargs"] = Json::object();
  for (const auto& [name, value] : call.kwargs) key["kwargs"][name] = arg_json(value);
  return sha1_hex(dump_json(key, JsonStyle::Compact, true));
}

// The operation name is outside the digest, so two operations called with equal arguments share a
// digest but not a file.
std::string cache_file_name(const Operation& op, const CacheScope& scope, const CallArgs& call) {
  return std::string(op.qualified_name) + "_" + cache_digest(scope, call) + ".pkl";
}

Json cache_response_json(const Operation& op, const CallArgs& call, const CacheScope& scope,
                         const std::function<Json()>& fetch) {
  if (!can_cache(op, call)) return fetch();
  const std::string payload =
      cached_content(op, call, scope, kJsonHeader, [&] { return dump_json(fetch(), JsonStyle::Compact); });
  return parse_json(payload);
}

std::string cache_response_bytes(const Operation& op, const CallArgs& call, const CacheScope& scope,
                                 const std::function<std::string()>& fetch) {
  if (!can_cache(op, call)) return fetch();
  return cached_content(op, call, scope, kBytesHeader, fetch);
}

}  // namespace kinemora::ingest::onshape_api
