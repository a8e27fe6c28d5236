#pragma once
// Paths built from outside text (a mesh name, a package-relative file, a name
// in an uploaded archive) under a folder the writer owns. Two layers:
// - by components, before touching the disk: is_safe_path_component for one
//   name, join_under for a relative path;
// - at open time, against symbolic links planted in the tree: open_under,
//   make_directories_under and write_file_under resolve every component
//   inside the root. The kernel does it when it has openat2 with
//   RESOLVE_BENEATH (a link that stays inside the root is followed, one that
//   leaves it is refused); otherwise every component is opened with
//   O_NOFOLLOW and any symbolic link below the root is refused.
// The root itself is trusted and may be or contain symbolic links above it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/errors.hpp"

namespace kinemora {

// A relative path or name that would reach outside its root, or cannot be a
// path at all.
KINEMORA_DECLARE_ERROR(UnsafePathError, KinemoraError, "unsafe_path", 422);

// Longest file name the writers produce, in bytes (NAME_MAX on Linux).
inline constexpr std::size_t kMaxPathComponentBytes = 255;

// One file or folder name that is safe to create anywhere: non-empty, at most
// kMaxPathComponentBytes bytes, valid UTF-8, not "." or "..", no '/' or '\\',
// no NUL, C0 or C1 control character or DEL. Non-ASCII letters are allowed.
bool is_safe_path_component(std::string_view name) noexcept;
// Throws UnsafePathError naming the component and the rule.
void require_safe_path_component(std::string_view name, std::string_view what = "file name");

// `relative` joined under `root` by components: empty and "." components are
// dropped; refused with UnsafePathError when `relative` is empty (or only
// "."), absolute, holds NUL or any ".." component. Touches no file.
std::filesystem::path join_under(const std::filesystem::path& root, std::string_view relative);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const noexcept { return fd_; }
  int release() noexcept;
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `relative` under the folder `root` with open(2) `flags` and `mode`,
// checked as join_under does and resolved inside the root (see above).
// O_CLOEXEC is always added. Throws UnsafePathError when resolution would
// leave the root (or meets a link in the fallback walk), std::runtime_error
// naming the path for any other failure (missing file, permissions).
UniqueFd open_under(const std::filesystem::path& root, std::string_view relative, int flags, mode_t mode = 0644);

// Creates the folder `relative` and its missing parents under `root`, each
// created and then entered without following links; an existing folder is
// fine. Throws as open_under does.
void make_directories_under(const std::filesystem::path& root, std::string_view relative);

// Writes `content` to the file `relative` under `root`: parents are created as
// make_directories_under does, the bytes go to a temporary file in the target
// folder which is flushed and renamed over the name, so readers see the old
// file or the whole new one, and a link at the name is replaced, never
// followed. The file is created with `mode` (less the umask). Throws as
// open_under does and leaves no temporary file behind.
void write_file_under(const std::filesystem::path& root, std::string_view relative, std::string_view content,
                      mode_t mode = 0666);

// The same for content produced in pieces: `produce` is called once with a
// sink that appends its bytes to the temporary file, so the whole content is
// never held at once. An exception from `produce` leaves the old file.
using ByteSink = std::function<void(std::string_view)>;
void write_file_in_pieces_under(const std::filesystem::path& root, std::string_view relative,
                                const std::function<void(const ByteSink&)>& produce, mode_t mode = 0666);

// Copies the regular file `from` (trusted, links followed) to `relative`
// under `root` the way write_file_under writes: parents created inside the
// root, a temporary file renamed over the name, a link at the name replaced.
// The copy keeps the source's permission bits and modification time. Throws
// as write_file_under does, std::runtime_error naming `from` when it cannot
// be read.
void copy_file_under(const std::filesystem::path& root, std::string_view relative, const std::filesystem::path& from);

// A fresh name for a temporary file beside a target: ".kinemora-tmp-" and 16
// random hex digits (30 bytes), unique per process and thread with
// overwhelming odds, and short whatever the target's name. Callers still
// create it exclusively (O_EXCL).
std::string temporary_file_name();

// A folder this process writes into but whose entries it does not trust: an
// output folder, or the folder of a package received from someone else.
// While a GuardedFolder for it lives (on any thread), write_text_atomic and
// make_directories (fs.hpp) resolve every path below it inside it, as
// write_file_under and make_directories_under do: a sub-folder linked out of
// it is refused with UnsafePathError naming the entry, and a link at a file
// name is replaced by the new file, never written through. The folder
// itself may be a link. Guards may nest and repeat; the innermost guarded
// folder of a path is used. Paths are matched by their absolute, lexically
// normal form.
class GuardedFolder {
 public:
  explicit GuardedFolder(const std::filesystem::path& folder);
  ~GuardedFolder();
  GuardedFolder(const GuardedFolder&) = delete;
  GuardedFolder& operator=(const GuardedFolder&) = delete;

 private:
  std::string key_;
};

// Atomic writes below a folder flushed to disk together. While a
// DeferredFlush for a folder lives (on any thread), write_text_atomic,
// write_file_under and copy_file_under below it skip their own fsync and
// note the file instead; flush() then fsyncs the noted files, many at once
// (from more threads than KINEMORA_THREADS gives: they wait on the disk).
// Written back to back, a package of thousands of files cost one journal
// commit each; flushed together, the fsyncs in flight share their commits.
// Readers still see either the old file or the whole new one; what waits
// is only the guarantee that each file is on disk before the next is
// written. flush() throws std::runtime_error naming the folder and the
// first file that could not be flushed (a file removed since it was written
// is skipped); the destructor of the last DeferredFlush of a folder flushes
// what is left, ignoring errors. Folders are matched as GuardedFolder
// matches them and may nest.
class DeferredFlush {
 public:
  explicit DeferredFlush(const std::filesystem::path& folder);
  ~DeferredFlush();
  DeferredFlush(const DeferredFlush&) = delete;
  DeferredFlush& operator=(const DeferredFlush&) = delete;
  void flush();

 private:
  std::string key_;
};

// A guarded folder holding `path` (strictly below it) and `path` relative to
// that folder; none when no guard covers it.
struct GuardedLocation {
  std::filesystem::path root;
  std::string relative;
};
std::optional<GuardedLocation> guarded_location(const std::filesystem::path& path);

// The bytes of the regular file `relative` under `root`, opened as
// open_under does (O_NOFOLLOW on the last component is not needed: the open
// is resolved inside the root). Throws UnsafePathError as open_under does,
// std::runtime_error "'<relative>' is not a regular file" for a folder, device
// or pipe and "'<relative>' is larger than <max_bytes> bytes" for a file over
// the cap (checked before reading, so a huge file is never read).
std::string read_file_under(const std::filesystem::path& root, std::string_view relative, std::uintmax_t max_bytes);

// A file with no name (O_TMPFILE) in `folder`, open for reading and
// writing: it vanishes with its last descriptor, so a killed process leaves
// nothing behind. Below a guarded folder the folder is resolved inside the
// guard as open_under does (UnsafePathError for a link leading out). Other
// programs reach it as anonymous_file_path(fd). An empty UniqueFd when the
// file system has no unnamed files or the folder cannot be written.
UniqueFd open_anonymous_file_in(const std::filesystem::path& folder);
// The path by which another library opens the anonymous file `fd` of this
// process ("/proc/self/fd/<fd>"); empty when the process file system is not
// mounted.
std::string anonymous_file_path(int fd);

namespace detail {
// open_under without openat2: the O_NOFOLLOW walk, so tests can drive the
// fallback on kernels that have openat2.
UniqueFd open_under_by_walk(const std::filesystem::path& root, std::string_view relative, int flags,
                            mode_t mode = 0644);
}  // namespace detail

}  // namespace kinemora
