/*
 * Maps a mesh reference from a robot description to a file on disk. resolve drops the scheme and
 * package name, tries the path as absolute, then below each search root in turn, and last looks up
 * the bare file name in an index of each root's tree. An index is built at the first lookup for
 * its root and then kept, so files added later are not found by name. Copies of a resolver share
 * the indexes through a shared pointer.
 */
#include "kinemora/ros2/doctor/mesh_resolve.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "kinemora/text.hpp"

namespace kinemora::ros2::doctor {

namespace fs = std::filesystem;

namespace {

// The parent as Python's PurePath.parent gives it: "." for a bare name and
// for "." itself, "/" for "/".
fs::path lexical_parent(const fs::path& dir) {
  fs::path p = dir.lexically_normal();
  if (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();  // "a/" -> "a"
  if (p.empty() || p == ".") return ".";
  if (!p.has_relative_path()) return p;  // a root such as "/"
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  // A trailing separator leaves an empty last component, so "/r/" is cut to "/r"; the
  // has_relative_path test keeps "/" itself whole.
  if (a.has_relative_path() && a.filename().empty()) a = a.parent_path();
  return a;
}

// Whole components are compared, so "/data/robot2" does not lie within "/data/robot", as a string
// prefix test would say. A path lies within itself. Both paths must be normalised first, or a ".."
// would pass as an ordinary component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// A regular file (links followed) small enough to be a mesh.
bool usable_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const std::uintmax_t size = fs::file_size(p, ec);
  return !ec && size <= MeshResolver::kMaxMeshFileBytes;
}

// The reference with its package or model name dropped.
std::string strip_scheme(std::string ref) {
  for (std::string_view prefix : {std::string_view("package://"), std::string_view("model://")}) {
    if (ref.rfind(prefix, 0) != 0) continue;
    std::string rest = ref.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  }
  return ref;
}

}  // namespace

// The first usable file of each name below each root, built on first use.
struct MeshResolver::NameIndex {
  std::mutex mutex;
  std::map<fs::path, std::unordered_map<std::string, fs::path>> by_root;

  std::optional<fs::path> find(const fs::path& root, const std::string& name) {
    // The lock is held during the walk too, so two threads never index the same root twice;
    // lookups for other roots wait meanwhile.
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = by_root.find(root);
    if (it == by_root.end()) it = by_root.emplace(root, walk(root)).first;
    const auto hit = it->second.find(name);
    if (hit == it->second.end()) return std::nullopt;
    return hit->second;
  }

  // Breadth first, names in byte order, so the shallowest match wins and the
  // answer does not depend on the file system's directory order. Folder links
  // are not entered; unreadable folders are skipped.
  static std::unordered_map<std::string, fs::path> walk(const fs::path& root) {
    std::unordered_map<std::string, fs::path> index;
    std::deque<std::pair<fs::path, int>> folders{{root, 0}};
    while (!folders.empty()) {
      auto [folder, depth] = std::move(folders.front());
      folders.pop_front();
      std::error_code ec;
      std::vector<fs::directory_entry> entries;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
      // A listing that fails partway is dropped whole, including entries already read.
      if (ec) continue;
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
      for (const fs::directory_entry& entry : entries) {
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
          if (depth < kMaxSearchDepth) folders.emplace_back(entry.path(), depth + 1);
        } else if (usable_file(entry.path())) {
          // try_emplace keeps the first path stored for a name, which is what lets "meshes/a.stl"
          // win over "meshes/old/a.stl".
          index.try_emplace(entry.path().filename().string(), entry.path());
        }
      }
    }
    return index;
  }
};

MeshResolver::MeshResolver(std::optional<fs::path> urdf_dir, std::vector<fs::path> extra_paths)
    : urdf_dir_(std::move(urdf_dir)), extra_paths_(std::move(extra_paths)), names_(std::make_shared<NameIndex>()) {}

std::vector<fs::path> MeshResolver::search_roots() const {
  std::vector<fs::path> roots;
  if (urdf_dir_) {
    roots.push_back(*urdf_dir_);
    // The order decides which match wins: the description's folder, its parent, then the extra
    // paths as given.
    roots.push_back(lexical_parent(*urdf_dir_));
  }
  roots.insert(roots.end(), extra_paths_.begin(), extra_paths_.end());
  return roots;
}

std::optional<fs::path> MeshResolver::resolve(std::optional<std::string_view> uri) const {
  if (!uri || uri->empty()) return std::nullopt;
  std::string ref = strip_scheme(strip_utf8(*uri));
  // System calls end a path at the first NUL, so the file opened would differ from the path
  // checked.
  if (ref.find('\0') != std::string::npos) return std::nullopt;
  while (ref.size() > 1 && ref.back() == '/') ref.pop_back();
  const fs::path candidate(ref);
  const std::vector<fs::path> roots = search_roots();
  std::vector<fs::path> fences;
  for (const fs::path& root : roots) fences.push_back(absolute_normal(root));
  const auto inside = [&](const fs::path& p) {
    const fs::path a = absolute_normal(p);
    return std::any_of(fences.begin(), fences.end(), [&](const fs::path& f) { return lies_within(a, f); });
  };

  // An absolute path outside the roots is not final: its file name is still looked up below, so
  // "/elsewhere/arm.stl" can resolve to an "arm.stl" under a root.
  if (candidate.is_absolute() && inside(candidate) && usable_file(candidate)) return candidate;
  for (const fs::path& root : roots) {
    const fs::path joined = root / candidate;
    // The test runs on the normalised path: with root "/r/urdf", "../meshes/a.stl" becomes
    // "/r/meshes/a.stl", which is accepted because the parent "/r" is a root too.
    if (inside(joined) && usable_file(joined)) return joined;
  }
  const std::string name = candidate.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // Skipping a missing folder also avoids storing an empty index for it, so it can still be
    // searched once it exists.
    if (!fs::is_directory(root, ec)) continue;
    if (auto hit = names_->find(root, name)) return hit;
  }
  return std::nullopt;
}

}  // namespace kinemora::ros2::doctor
