/*
 * Finds the mesh files a URDF text refers to, names them, copies them and points the text at the
 * copies. plan_mesh_copies joins the first steps: it lists the references, resolves each under the
 * roots and claims a name for the file found. Its reference_to_dest map then drives
 * rewrite_mesh_uris, while the MeshClaims filled on the way drive copy_planned_meshes. One
 * MeshClaims may serve several plans, and its names then stay distinct across them.
 */
#include "kinemora/ros2/mesh_bundle.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2 {
namespace fs = std::filesystem;
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Positions of `filename="VALUE"` inside [from, to): value start and end.
std::optional<std::pair<std::size_t, std::size_t>> find_filename_attr(std::string_view t, std::size_t from,
                                                                      std::size_t to, bool word_boundary,
                                                                      std::size_t* attr_start = nullptr) {
  static constexpr std::string_view key = "filename=\"";
  std::size_t at = from;
  while ((at = t.find(key, at)) != std::string_view::npos && at < to) {
    // With word_boundary set, a longer attribute name that merely ends in "filename" does not
    // count.
    const bool boundary_ok = !word_boundary || at == 0 || !is_word_char(t[at - 1]);
    const std::size_t vstart = at + key.size();
    // The closing quote is sought in the whole text, so the value may end beyond `to`;
    // mesh_references checks for that itself. Without a closing quote no later match is possible
    // either, because the key contains a quote.
    const std::size_t vend = t.find('"', vstart);
    if (vend == std::string_view::npos) return std::nullopt;
    if (boundary_ok && vend > vstart) {
      if (attr_start) *attr_start = at;
      return std::pair{vstart, vend};
    }
    at = vstart;
  }
  return std::nullopt;
}

// Compares whole path components, so /a/meshes2 is not inside /a/meshes, as a text prefix test
// would claim. Both paths must be canonical: a ".." left in `file` would be compared as an
// ordinary name.
bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f)
    if (f == file.end() || *f != *r) return false;
  return true;
}

// The real path of `candidate` when it is a regular file inside `root`.
std::optional<fs::path> confined(const fs::path& candidate, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  const fs::path real = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // The root is resolved too; otherwise a root reached through a link would never match the real
  // path of its own files.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec || !inside(real, real_root)) return std::nullopt;
  return real;
}

}  // namespace

std::vector<std::string> mesh_references(std::string_view t) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t at = 0;
  while ((at = t.find("<mesh", at)) != std::string_view::npos) {
    // An unclosed tag runs to the end of the text; `at` then becomes t.size() and the next search
    // ends the loop.
    const std::size_t end = std::min(t.find('>', at), t.size());
    std::size_t pos = at + 5;
    while (auto v = find_filename_attr(t, pos, end, true)) {
      if (v->second > end) break;
      std::string ref(t.substr(v->first, v->second - v->first));
      if (seen.insert(ref).second) out.push_back(std::move(ref));
      pos = v->second + 1;
    }
    at = end;
  }
  return out;
}

std::optional<fs::path> resolve_mesh_file(std::string_view reference, const std::vector<fs::path>& roots) {
  std::string s = strip_ascii_whitespace(reference);
  for (std::string_view scheme : {"package://", "model://"}) {
    if (s.rfind(scheme, 0) == 0) {
      s = s.substr(scheme.size());
      const auto slash = s.find('/');
      if (slash != std::string::npos) s = s.substr(slash + 1);
      break;
    }
  }
  if (s.empty()) return std::nullopt;
  const fs::path rel(s);
  if (rel.is_absolute()) {
    for (const auto& root : roots)
      if (auto hit = confined(rel, root)) return hit;
  }
  for (const auto& root : roots)
    if (auto hit = confined(root / rel, root)) return hit;
  // Last resort, by base name alone: an absolute path from another machine, such as
  // /old/pkg/a.stl, can still match a file under a root. "." and ".." name no file.
  const std::string base = rel.filename().string();
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    std::vector<fs::path> matches;
    try {
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
           it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == base) matches.push_back(it->path());
    } catch (const fs::filesystem_error&) {
      // An unreadable subtree: use what the walk found before it.
    }
    // Directory iteration has no fixed order; sorting makes the choice repeatable. Matches that
    // are directories or lead out of the root are passed over by confined.
    std::sort(matches.begin(), matches.end());
    for (const auto& m : matches)
      if (auto hit = confined(m, root)) return hit;
  }
  return std::nullopt;
}

std::string MeshClaims::assign(const fs::path& source) {
  const std::string base = source.filename().string();
  for (const auto& [name, src] : entries_)
    if (src == source && name.size() >= base.size() && name.compare(name.size() - base.size(), base.size(), base) == 0)
      return name;
  // A name held by this same source does not count as taken.
  auto taken = [&](const std::string& name) {
    auto it = by_name_.find(name);
    return it != by_name_.end() && entries_[it->second].second != source;
  };
  std::string dest = base;
  // Claiming /a/wheel.stl, /b/wheel.stl and /c/b/wheel.stl in that order gives wheel.stl,
  // b_wheel.stl and b_1_wheel.stl.
  if (taken(dest)) {
    const std::string parent = source.parent_path().filename().string();
    const std::string prefix = parent.empty() ? "" : parent + "_";
    dest = prefix + base;
    for (int i = 1; taken(dest); ++i) dest = prefix + std::to_string(i) + "_" + base;
  }
  if (!by_name_.count(dest)) {
    // by_name_ stores positions in entries_, so entries may only be appended, never removed or
    // reordered.
    by_name_[dest] = entries_.size();
    entries_.emplace_back(dest, source);
  }
  return dest;
}

MeshPlan plan_mesh_copies(std::string_view urdf_text, const std::vector<fs::path>& roots, MeshClaims& claims) {
  MeshPlan plan;
  for (const auto& ref : mesh_references(urdf_text)) {
    if (auto src = resolve_mesh_file(ref, roots)) {
      // The key is the reference exactly as written, since rewrite_mesh_uris looks it up by raw
      // text. Two spellings of one file get two keys with the same destination.
      plan.reference_to_dest[ref] = claims.assign(*src);
    } else {
      plan.unresolved.push_back(ref);
    }
  }
  return plan;
}

std::vector<std::string> copy_planned_meshes(const MeshClaims& claims, const fs::path& dest_dir) {
  std::vector<std::string> failures;
  for (const auto& [name, src] : claims.entries()) {
    const fs::path target = dest_dir / name;
    try {
      // Only a plain file already holding the bytes is kept; anything else
      // at the name (a link, a pipe, stale bytes) is replaced, never read
      // or written through.
      std::error_code ec;
      const auto status = fs::symlink_status(target, ec);
      // The source is read before the target is compared, so an unreadable source is reported even
      // when an older copy exists. Each file has its own try, and one failure does not stop the
      // rest.
      const std::string bytes = read_text_file(src);
      if (fs::is_regular_file(status) && read_text_file(target) == bytes) continue;
      write_text_atomic(target, bytes);
    } catch (const std::exception& e) {
      failures.push_back("mesh " + quote_for_message(src.string()) + " not copied: " + e.what());
    }
  }
  return failures;
}

std::string rewrite_mesh_uris(std::string_view t, std::string_view pkg,
                              const std::map<std::string, std::string>& reference_to_dest) {
  std::string out;
  std::size_t pos = 0;
  std::size_t attr_start = 0;
  // This scans every filename attribute, not just those of mesh elements; the map lookup decides
  // which ones change.
  while (auto v = find_filename_attr(t, pos, t.size(), false, &attr_start)) {
    const std::string ref(t.substr(v->first, v->second - v->first));
    auto hit = reference_to_dest.find(ref);
    out.append(t.substr(pos, v->second + 1 - pos));
    if (hit != reference_to_dest.end()) {
      // The chunk just appended ends with the old attribute, which is cut off again before the new
      // one is written. For filename="a.stl" that is 16 characters: 10 up to the opening quote, 5
      // of value and the closing quote.
      out.resize(out.size() - (v->second + 1 - attr_start));
      out += "filename=\"" +
             xml_escape_attribute("package://" + std::string(pkg) + "/meshes/" + hit->second) + "\"";
    }
    pos = v->second + 1;
  }
  out.append(t.substr(pos));
  return out;
}

}  // namespace kinemora::ros2
