#include "kinemora/safe_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kinemora/escape.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/text.hpp"

namespace kinemora {
namespace {

// The components of `relative`, checked as join_under documents.
std::vector<std::string> split_relative(std::string_view relative) {
  const auto refuse = [&](std::string_view why) {
    throw UnsafePathError("relative path " + quote_for_message(relative) + " is refused: " + std::string(why));
  };
  if (relative.find('\0') != std::string_view::npos) refuse("it holds a NUL character");
  if (relative.starts_with('/')) refuse("it is absolute");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(start, slash - start);
    if (part == "..") refuse("it names a parent folder (\"..\")");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  if (parts.empty()) refuse("it names no file");
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

[[noreturn]] void throw_os_error(std::string_view what, const std::filesystem::path& root, std::string_view rel,
                                 int err) {
  const std::string where = (root / std::string(rel)).string();
  if (err == EXDEV) {
    throw UnsafePathError("cannot " + std::string(what) + " " + quote_for_message(where, 200) +
                          ": a symbolic link on the way leads outside " + quote_for_message(root.string(), 200));
  }
  if (err == ELOOP) {
    throw UnsafePathError("cannot " + std::string(what) + " " + quote_for_message(where, 200) +
                          ": it passes through a symbolic link, which is not followed here");
  }
  throw std::runtime_error("cannot " + std::string(what) + " " + where + ": " + std::strerror(err));
}

UniqueFd open_root(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open folder " + root.string() + ": " + std::strerror(errno));
  return UniqueFd(fd);
}

// false once the kernel has said it has no openat2.
std::atomic<bool>& kernel_has_openat2() {
  static std::atomic<bool> has{true};
  return has;
}

// openat2 beneath `dir`; -1 with errno set on failure (ENOSYS: no openat2).
int open_beneath(int dir, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
    if ((errno != EAGAIN && errno != EINTR) || attempt >= 8) return -1;
  }
}

// Every component opened relative to the previous one, links never followed.
int open_by_walk(int root_fd, const std::vector<std::string>& parts, std::size_t count, int flags, mode_t mode) {
  UniqueFd current;
  int dir = root_fd;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
      else errno = err;
      return -1;
    }
    current = UniqueFd(next);
    dir = next;
  }
  const int fd = ::openat(dir, parts[count - 1].c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && errno != ELOOP) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(dir, parts[count - 1].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = err;
  }
  return fd;
}

// The first `count` components opened under root_fd by the best available
// means; -1 with errno on failure.
int open_parts(int root_fd, const std::vector<std::string>& parts, std::size_t count, int flags, mode_t mode,
               bool allow_openat2) {
  if (allow_openat2 && kernel_has_openat2().load(std::memory_order_relaxed)) {
    const int fd = open_beneath(root_fd, join_parts(parts, count), flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    kernel_has_openat2().store(false, std::memory_order_relaxed);
  }
  return open_by_walk(root_fd, parts, count, flags, mode);
}

UniqueFd open_checked(const std::filesystem::path& root, std::string_view relative, int flags, mode_t mode,
                      bool allow_openat2) {
  const std::vector<std::string> parts = split_relative(relative);
  const UniqueFd root_fd = open_root(root);
  const int fd = open_parts(root_fd.get(), parts, parts.size(), flags, mode, allow_openat2);
  if (fd < 0) throw_os_error("open", root, join_parts(parts, parts.size()), errno);
  return UniqueFd(fd);
}

// Creates and opens each of the first `count` components as a folder.
UniqueFd make_parts(int root_fd, const std::filesystem::path& root, const std::vector<std::string>& parts,
                    std::size_t count) {
  UniqueFd dir(::dup(root_fd));
  if (!dir) throw_os_error("open folder", root, "", errno);
  for (std::size_t i = 0; i < count; ++i) {
    // mkdirat never follows a link at the name (it reports EEXIST), and the
    // folder entered next is resolved inside the root again.
    if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
      throw_os_error("create folder", root, join_parts(parts, i + 1), errno);
    const int fd = open_parts(root_fd, parts, i + 1, O_RDONLY | O_DIRECTORY, 0, true);
    if (fd < 0) throw_os_error("open folder", root, join_parts(parts, i + 1), errno);
    dir = UniqueFd(fd);
  }
  return dir;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool is_safe_path_component(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxPathComponentBytes || name == "." || name == "..") return false;
  const auto decoded = decode_utf8(name);
  if (!decoded) return false;
  for (const char32_t c : *decoded) {
    if (c == U'/' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

void require_safe_path_component(std::string_view name, std::string_view what) {
  if (!is_safe_path_component(name)) {
    throw UnsafePathError(std::string(what) + " " + quote_for_message(name) +
                          " is not a safe file name: use 1 to 255 bytes of UTF-8 without '/', '\\' or control "
                          "characters, other than \".\" and \"..\"");
  }
}

std::filesystem::path join_under(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  for (const std::string& part : split_relative(relative)) out /= part;
  return out;
}

UniqueFd open_under(const std::filesystem::path& root, std::string_view relative, int flags, mode_t mode) {
  return open_checked(root, relative, flags, mode, true);
}

std::string read_file_under(const std::filesystem::path& root, std::string_view relative, std::uintmax_t max_bytes) {
  const UniqueFd fd = open_under(root, relative, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw std::runtime_error("cannot read '" + std::string(relative) + "': " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("'" + std::string(relative) + "' is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    throw std::runtime_error("'" + std::string(relative) + "' is larger than " + std::to_string(max_bytes) + " bytes");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read '" + std::string(relative) + "': " + std::strerror(errno));
    }
    if (n == 0) break;
    // The file may grow after fstat; the cap holds for what is read too.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      throw std::runtime_error("'" + std::string(relative) + "' is larger than " + std::to_string(max_bytes) + " bytes");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

namespace detail {
UniqueFd open_under_by_walk(const std::filesystem::path& root, std::string_view relative, int flags, mode_t mode) {
  return open_checked(root, relative, flags, mode, false);
}
}  // namespace detail

void make_directories_under(const std::filesystem::path& root, std::string_view relative) {
  const std::vector<std::string> parts = split_relative(relative);
  const UniqueFd root_fd = open_root(root);
  make_parts(root_fd.get(), root, parts, parts.size());
}

namespace {

// Writes a new file at `relative` under `root` through `fill` (handed the
// open temporary file) and renames it over the name; see write_file_under.
// Whether a DeferredFlush covers `root` (the folder itself or one holding
// it); the file `relative` under it is then noted for that flush.
bool flush_is_deferred(const std::filesystem::path& root, std::string_view relative);

void replace_under(const std::filesystem::path& root, std::string_view relative, mode_t mode,
                   const std::function<void(int fd)>& fill) {
  const std::vector<std::string> parts = split_relative(relative);
  const std::string where = join_parts(parts, parts.size());
  const UniqueFd root_fd = open_root(root);
  const UniqueFd dir = make_parts(root_fd.get(), root, parts, parts.size() - 1);
  const std::string& name = parts.back();

  // Short and unique whatever the target's name, so a name near the length
  // limit can still be written and runs sharing a folder never collide.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temporary_file_name();
    fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw_os_error("write", root, where, errno);
  }
  UniqueFd file(fd);
  const auto fail = [&](const char* what, int err) {
    file = UniqueFd();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    throw_os_error(what, root, where, err);
  };
  try {
    fill(file.get());
  } catch (const std::system_error& e) {
    fail("write", e.code().value());
  } catch (...) {
    file = UniqueFd();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    throw;
  }
  if (!flush_is_deferred(root, relative) && ::fsync(file.get()) != 0) fail("flush", errno);
  if (::close(file.release()) != 0) fail("close", errno);
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) fail("replace", errno);
}

void write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    written += static_cast<std::size_t>(n);
  }
}

// Guarded folders by key (absolute, lexically normal), with how many guards
// hold each.
struct GuardRegistry {
  std::mutex mutex;
  std::map<std::string, int> folders;
};

GuardRegistry& guard_registry() {
  static GuardRegistry registry;
  return registry;
}

std::string guard_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::string key = absolute.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Folders under a DeferredFlush by key, with how many hold each and the
// files written below each since its last flush (root and path under it).
struct DeferredFolder {
  int holders = 0;
  std::vector<std::pair<std::string, std::string>> written;
};
struct DeferredRegistry {
  std::mutex mutex;
  std::map<std::string, DeferredFolder> folders;
};

DeferredRegistry& deferred_registry() {
  static DeferredRegistry registry;
  return registry;
}

bool flush_is_deferred(const std::filesystem::path& root, std::string_view relative) {
  DeferredRegistry& r = deferred_registry();
  const std::lock_guard lock(r.mutex);
  if (r.folders.empty()) return false;
  const std::string key = guard_key(root);
  bool covered = false;
  for (auto& [folder, state] : r.folders) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (key == folder || key.compare(0, prefix.size(), prefix) == 0) {
      state.written.emplace_back(key, std::string(relative));
      covered = true;
    }
  }
  return covered;
}

// An fsync waits on the disk, not on the processor, and the file system
// folds the fsyncs in flight at one time into one journal commit: a flush
// issued from many threads at once takes a fraction of the commits it takes
// from the few that KINEMORA_THREADS gives the computing loops. A limit of
// 1 still flushes on the caller's thread alone.
constexpr std::size_t kFlushThreads = 32;

// fsync of every file in `written`, several at once. A file removed since
// it was written has nothing left to flush. Returns the failure of the
// first file in `written` that failed as "<path>: <reason>", empty when all
// went well; anything else thrown is rethrown, that of the first file first.
std::string flush_files(const std::vector<std::pair<std::string, std::string>>& written) {
  const std::size_t n = written.size();
  std::vector<std::string> failures(n);
  std::vector<std::exception_ptr> thrown(n);
  const auto flush_one = [&](std::size_t i) {
    const auto& [root, relative] = written[i];
    try {
      const UniqueFd file = open_under(root, relative, O_RDONLY | O_NONBLOCK);
      if (::fsync(file.get()) != 0) failures[i] = root + "/" + relative + ": " + std::strerror(errno);
    } catch (const std::exception& e) {
      std::error_code ec;
      const bool gone = !std::filesystem::exists(std::filesystem::symlink_status(root + "/" + relative, ec));
      if (!gone) failures[i] = root + "/" + relative + ": " + e.what();
    }
  };
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) try {
        flush_one(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
  };
  const std::size_t wanted = n < 2 || thread_limit() == 1 ? 1 : std::min(n, kFlushThreads);
  std::vector<std::thread> threads;
  threads.reserve(wanted - 1);
  // A thread that cannot be started (a limit on threads or address space)
  // leaves its share to those that could; the caller's thread always drains.
  for (std::size_t t = 1; t < wanted; ++t) try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;
    }
  drain();
  for (auto& thread : threads) thread.join();
  for (const auto& e : thrown)
    if (e) std::rethrow_exception(e);
  for (auto& f : failures)
    if (!f.empty()) return f;
  return {};
}

}  // namespace

DeferredFlush::DeferredFlush(const std::filesystem::path& folder) : key_(guard_key(folder)) {
  DeferredRegistry& r = deferred_registry();
  const std::lock_guard lock(r.mutex);
  ++r.folders[key_].holders;
}

DeferredFlush::~DeferredFlush() {
  std::vector<std::pair<std::string, std::string>> written;
  {
    DeferredRegistry& r = deferred_registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.folders.find(key_);
    if (it == r.folders.end()) return;
    if (--it->second.holders > 0) return;
    written = std::move(it->second.written);
    r.folders.erase(it);
  }
  try {
    flush_files(written);
  } catch (...) {
    // A destructor reports nothing; flush() is where failures are told.
  }
}

void DeferredFlush::flush() {
  std::vector<std::pair<std::string, std::string>> written;
  {
    DeferredRegistry& r = deferred_registry();
    const std::lock_guard lock(r.mutex);
    written.swap(r.folders[key_].written);
  }
  if (const std::string failure = flush_files(written); !failure.empty())
    throw std::runtime_error("cannot flush the files written under '" + key_ + "' to disk: " + failure);
}

std::string temporary_file_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return std::string(".kinemora-tmp-") + suffix;
}

void write_file_under(const std::filesystem::path& root, std::string_view relative, std::string_view content,
                      mode_t mode) {
  replace_under(root, relative, mode, [&](int fd) { write_all(fd, content); });
}

void write_file_in_pieces_under(const std::filesystem::path& root, std::string_view relative,
                                const std::function<void(const ByteSink&)>& produce, mode_t mode) {
  replace_under(root, relative, mode, [&](int fd) { produce([fd](std::string_view piece) { write_all(fd, piece); }); });
}

void copy_file_under(const std::filesystem::path& root, std::string_view relative, const std::filesystem::path& from) {
  const int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) throw std::runtime_error("cannot read " + from.string() + ": " + std::strerror(errno));
  const UniqueFd in(source);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw std::runtime_error("cannot read " + from.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot copy " + from.string() + ": not a regular file");
  replace_under(root, relative, st.st_mode & 07777, [&](int fd) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("cannot read " + from.string() + ": " + std::strerror(errno));
      if (n == 0) break;
      write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    // The mode asked at creation lost the umask's bits; the copy keeps the source's.
    if (::fchmod(fd, st.st_mode & 07777) != 0) throw std::system_error(errno, std::generic_category());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0) throw std::system_error(errno, std::generic_category());
  });
}

UniqueFd open_anonymous_file_in(const std::filesystem::path& folder) {
  const int flags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  if (const auto at = guarded_location(folder)) {
    try {
      return open_under(at->root, at->relative, flags, 0600);
    } catch (const UnsafePathError&) {
      throw;
    } catch (const std::exception&) {
      return UniqueFd();
    }
  }
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), flags, 0600);
  return fd >= 0 ? UniqueFd(fd) : UniqueFd();
}

std::string anonymous_file_path(int fd) {
  if (fd < 0 || ::access("/proc/self/fd", X_OK) != 0) return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

GuardedFolder::GuardedFolder(const std::filesystem::path& folder) : key_(guard_key(folder)) {
  GuardRegistry& r = guard_registry();
  const std::lock_guard lock(r.mutex);
  ++r.folders[key_];
}

GuardedFolder::~GuardedFolder() {
  GuardRegistry& r = guard_registry();
  const std::lock_guard lock(r.mutex);
  const auto it = r.folders.find(key_);
  if (it != r.folders.end() && --it->second <= 0) r.folders.erase(it);
}

std::optional<GuardedLocation> guarded_location(const std::filesystem::path& path) {
  const std::string key = guard_key(path);
  GuardRegistry& r = guard_registry();
  const std::lock_guard lock(r.mutex);
  const std::string* best = nullptr;
  for (const auto& [folder, count] : r.folders) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
        (best == nullptr || folder.size() > best->size()))
      best = &folder;
  }
  if (best == nullptr) return std::nullopt;
  const std::size_t skip = *best == "/" ? 1 : best->size() + 1;
  return GuardedLocation{*best, key.substr(skip)};
}

}  // namespace kinemora
