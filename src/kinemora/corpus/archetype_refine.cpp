/*
 * Carries refine verdicts from the proposals into the library's JSON document, which is edited in
 * memory and written back whole. apply_proposals takes the file's status first, reads and parses
 * the text, then edits the entries and counts the changes. Only a nonzero count leads to disk
 * writes, in a fixed order: backup, new library, permission bits, cache. The status taken at the
 * start serves both the backup and the rewritten file.
 */
#include "kinemora/corpus/archetype_refine.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

namespace {

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("archetype library " + path.string() + ": " + std::strerror(errno));
  return st;
}

// The backup is the library as it was: bytes, permission bits and times, so
// a restore by copying it back (or comparing times) tells the true history.
void write_backup(const fs::path& library, const fs::path& backup, const struct stat& before) {
  fs::copy_file(library, backup, fs::copy_options::overwrite_existing);
  fs::permissions(backup, static_cast<fs::perms>(before.st_mode & 07777));
  // The times are set last, since copying the bytes gives the backup a fresh modification time.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, backup.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the times of " + backup.string() + ": " + std::strerror(errno));
}

}  // namespace

fs::path backup_path(const fs::path& library) {
  fs::path out = library;
  // Only the last suffix goes: robots.v2.json becomes robots.v2.json.bak, and a name without one,
  // such as library, becomes library.json.bak.
  out.replace_extension(".json.bak");
  return out;
}

AppliedRefinements apply_proposals(const Json& proposals, const schema::OptPath& library_path) {
  const fs::path library = (library_path && !library_path->empty()) ? *library_path : schema::archetypes_path();
  AppliedRefinements done{0, 0, backup_path(library)};
  // Taken before the read below, which may itself move the access time that the backup has to
  // carry.
  const struct stat before = stat_of(library);
  std::string text = read_text_file(library);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  Json doc = parse_json(text);
  if (!doc.is_object()) throw std::runtime_error("archetype library " + library.string() + " is not a JSON object");

  std::map<std::string, const Json*> by_id;
  for (const auto& p : proposals) by_id[p.at("archetype").get<std::string>()] = &p;

  if (doc.contains("archetypes")) {
    Json& entries = doc["archetypes"];
    if (!entries.is_array()) throw std::runtime_error("archetype library: \"archetypes\" is not a list");
    for (Json& entry : entries) {
      const Json& id = entry.at("id");
      const auto found = id.is_string() ? by_id.find(id.get<std::string>()) : by_id.end();
      if (found == by_id.end()) continue;
      const Json& record = *found->second;
      Json changed = Json::array();
      for (const auto& [key, rec] : record.at("keys").items()) {
        if (rec.at("status") != "refine") continue;
        const Json bounds = rec.at("measured_apply");
        if (!entry.contains("dof")) entry["dof"] = Json::object();
        Json& dof = entry["dof"];
        if (!dof.is_object()) throw std::runtime_error("archetype " + found->first + ": \"dof\" is not an object");
        dof[key] = bounds;
        changed.push_back(key);
      }
      // Without a refined key the entry keeps the provenance of an earlier run.
      if (changed.empty()) continue;
      ++done.archetypes;
      // Counted before the list is moved into the provenance below, after which its size says
      // nothing.
      done.keys += static_cast<long long>(changed.size());
      entry["dof_provenance"] =
          Json{{"source", "measured:corpus_v2"}, {"support", record.at("support")}, {"keys", std::move(changed)}};
    }
  }
  if (done.archetypes == 0) return done;

  write_backup(library, done.backup, before);
  // Readers (a conversion in another process) see the old library or the
  // whole new one, never a half-written file.
  write_text_atomic(library, python_json(doc, 2) + "\n");
  fs::permissions(library, static_cast<fs::perms>(before.st_mode & 07777));
  // Cleared once the new file is in place; cleared earlier, a load in between could cache the old
  // ranges again.
  schema::cache_clear_archetypes();
  return done;
}

}  // namespace kinemora::corpus
