/*
 * Keeps a synced robot's folder on disk: its metadata, its current review and a frozen copy per
 * version. The robot name is the shared key, since the metadata and review paths are built from
 * it, so it is checked on init and load and again before metadata or a snapshot is written.
 * Registering copies the review in, writes the metadata and then freezes version 1. A later sync
 * loads the project, raises the version with record_sync and then takes a snapshot, in that order,
 * because a snapshot without an explicit number freezes the version held in memory.
 */
#include "kinemora/rodudevere/project.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/output_lock.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"

namespace kinemora::rodudevere {
namespace fs = std::filesystem;

namespace {

std::int64_t to_int(const Json& v, std::string_view key) {
  if (const auto i = int_form(v)) return *i;
  throw InvalidProjectError("\"" + std::string(key) + "\" is not an integer: " + dump_json(v, JsonStyle::Compact));
}

// An absent key reads as an empty text, but a key that is present with another type, null
// included, is refused.
std::string text_member(const Json& d, const char* key) {
  if (!d.contains(key)) return "";
  const Json& v = d.at(key);
  if (!v.is_string()) throw InvalidProjectError(std::string("\"") + key + "\" is not a text");
  return v.get<std::string>();
}

std::string no_project_message(const fs::path& directory) {
  return "no RodudeVere project (*.rodudevere.json) in " + directory.string();
}

// Compares resolved paths, so a relative path or a link to the same file counts as equal.
// weakly_canonical accepts a path whose last parts do not exist yet, as the project's review file
// may not. A path that cannot be resolved counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(fs::absolute(b), ec);
  return !ec && ca == cb;
}

}  // namespace

// An integer as Python's int() reads one: integers as they are, reals
// truncated toward zero, booleans 0 and 1, texts holding an integer.
std::optional<std::int64_t> int_form(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow; NaN and
    // infinities fall through to no value. Truncation goes toward zero: -2.7 gives -2.
    if (std::isfinite(d) && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    // from_chars accepts a leading minus but no plus, so the plus is removed here: " +42" reads as
    // 42.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed: "12" reads, while "12.0" stops at the point and gives no
    // value. A number outside 64 bits fails through ec.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
  }
  return std::nullopt;
}

Json SyncEntry::to_dict() const {
  return Json{{"version", version},     {"timestamp", timestamp}, {"source_input", source_input},
              {"diff_summary", diff_summary}, {"carried", carried}, {"dropped", dropped}};
}

SyncEntry SyncEntry::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidProjectError("a history entry is not an object");
  if (!d.contains("version")) throw InvalidProjectError("a history entry has no \"version\"");
  SyncEntry e;
  e.version = to_int(d.at("version"), "version");
  e.timestamp = text_member(d, "timestamp");
  e.source_input = text_member(d, "source_input");
  e.diff_summary = text_member(d, "diff_summary");
  e.carried = d.contains("carried") ? to_int(d.at("carried"), "carried") : 0;
  e.dropped = d.contains("dropped") ? to_int(d.at("dropped"), "dropped") : 0;
  return e;
}

// A name passes when safe_name leaves it unchanged, so a name that would need altering is refused
// rather than silently renamed. The length limit counts bytes.
void check_project_name(const std::string& name) {
  if (!is_safe_path_component(name) || pipeline::safe_name(name) != name ||
      name.size() > pipeline::kMaxRobotNameBytes) {
    throw InvalidProjectError("project name " + dump_json(Json(name), JsonStyle::Compact, true) +
                              " is not a robot name (letters, numbers, '_' and '-', starting with a letter or "
                              "'_', at most " +
                              std::to_string(pipeline::kMaxRobotNameBytes) + " bytes)");
  }
}

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A folder that is missing or unreadable ends the loop through ec and yields an empty or shorter
// list instead of an exception.
std::vector<fs::path> metadata_files(const fs::path& directory) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= kMetaSuffix.size() && name.ends_with(kMetaSuffix) && it->is_regular_file(ec))
      out.push_back(it->path());
  }
  // Directory iteration has no set order; sorting makes the file that load takes from the front
  // predictable.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

std::string read_text_lf(const fs::path& path) {
  const std::string bytes = read_text_file(path);
  if (!decode_utf8(bytes)) throw std::runtime_error("'" + path.string() + "' is not UTF-8 text");
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Working byte by byte cannot split a character, because the bytes of a multi-byte UTF-8
    // character are all 0x80 or above. "a\r\nb\rc" becomes "a\nb\nc".
    if (bytes[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text.push_back(bytes[i]);
    }
  }
  return text;
}

void copy_text_file(const fs::path& from, const fs::path& to) { write_text_atomic(to, read_text_lf(from)); }

fs::path SyncProject::review_path() const { return directory / (name + ".review.json"); }
fs::path SyncProject::meta_path() const { return directory / (name + std::string(kMetaSuffix)); }
fs::path SyncProject::versions_dir() const { return directory / "versions"; }
fs::path SyncProject::version_dir(std::int64_t v) const { return versions_dir() / ("v" + std::to_string(v)); }

review::ReviewDocument SyncProject::review_doc() const { return review::ReviewDocument::load(review_path()); }

Json SyncProject::to_dict() const {
  Json h = Json::array();
  for (const SyncEntry& e : history) h.push_back(e.to_dict());
  return Json{{"schema", kMetaSchema}, {"name", name}, {"source_input", source_input}, {"version", version},
              {"history", std::move(h)}};
}

void SyncProject::save_meta() const {
  check_project_name(name);
  write_text_atomic(meta_path(), dump_json(to_dict(), JsonStyle::Indent2, true));
}

void SyncProject::record_sync(const std::string& source, const std::string& diff_summary, std::int64_t carried,
                              std::int64_t dropped) {
  // The version rises before the entry is built, so the entry carries the new number: a project at
  // 3 records 4. The source is replaced first for the same reason; an empty one keeps the previous
  // source in both places.
  version += 1;
  if (!source.empty()) source_input = source;
  history.push_back({version, utc_timestamp(), source_input, diff_summary, carried, dropped});
  save_meta();
}

fs::path SyncProject::snapshot(std::optional<std::int64_t> v, const std::optional<fs::path>& urdf_path) const {
  check_project_name(name);
  const fs::path dir = version_dir(v.value_or(version));
  make_directories(dir);
  std::error_code ec;
  if (fs::is_regular_file(review_path(), ec)) copy_text_file(review_path(), dir / "review.json");
  // A given path that turns out not to be a regular file is skipped below, with no fallback to the
  // project's own URDF.
  const fs::path urdf = urdf_path && !urdf_path->empty() ? *urdf_path : directory / (name + ".urdf");
  if (fs::is_regular_file(urdf, ec)) copy_text_file(urdf, dir / "robot.urdf");
  return dir;
}

std::vector<std::int64_t> SyncProject::versions() const {
  std::vector<std::int64_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(versions_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // At most 19 characters means "v" plus 18 digits, which fits in 64 bits, so stoll below cannot
    // go out of range. "v12" gives 12; "v" and "v1a" are skipped.
    if (n.size() < 2 || n.size() > 19 || n[0] != 'v' || !it->is_directory(ec)) continue;
    if (!std::all_of(n.begin() + 1, n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    out.push_back(std::stoll(n.substr(1)));
  }
  // Numeric order puts 10 after 9, where sorting the names would not; sync takes the last element
  // as the newest snapshot.
  std::sort(out.begin(), out.end());
  return out;
}

void check_no_project(const fs::path& directory) {
  if (const auto existing = metadata_files(directory); !existing.empty()) {
    throw ProjectExistsError("'" + directory.string() + "' already holds a RodudeVere project (" +
                             existing.front().filename().string() + "); load it instead of registering it again");
  }
}

SyncProject SyncProject::init(const fs::path& directory, const fs::path& review_path) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec))
    throw OutputDirError("project folder '" + directory.string() + "' does not exist or is no folder");
  // Taken before the check for an existing project, so two registrations that both honour the lock
  // cannot both find the folder free.
  pipeline::OutputFolderLock lock(directory);
  check_no_project(directory);
  const review::ReviewDocument doc = review::ReviewDocument::load(review_path);
  check_project_name(doc.robot_name);
  SyncProject p{directory, doc.robot_name, doc.source_input, 1, {}};
  p.history.push_back({1, utc_timestamp(), doc.source_input, "initial import", 0, 0});
  // The review goes in before the metadata, so a copy that fails leaves no metadata file to mark
  // the folder as a project. The snapshot comes later because it reads this copy. A review already
  // in place is not rewritten and keeps its line ends.
  if (!same_file(review_path, p.review_path())) copy_text_file(review_path, p.review_path());
  p.save_meta();
  p.snapshot(1);
  pipeline::flush_output_folder(directory);
  return p;
}

SyncProject SyncProject::load(const fs::path& directory) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) throw ProjectNotFoundError(no_project_message(directory));
  const std::vector<fs::path> files = metadata_files(directory);
  if (files.empty()) throw ProjectNotFoundError(no_project_message(directory));
  const Json meta = read_json_file(files.front());
  const std::string where = files.front().string() + ": ";
  try {
    if (!meta.is_object()) throw InvalidProjectError("the metadata is not a JSON object");
    if (!meta.contains("name")) throw InvalidProjectError("the metadata has no \"name\"");
    if (!meta.at("name").is_string()) throw InvalidProjectError("\"name\" is not a text");
    SyncProject p;
    p.directory = directory;
    p.name = meta.at("name").get<std::string>();
    // Checked before the project is returned, since the name read from the file goes straight into
    // the paths callers write to.
    check_project_name(p.name);
    p.source_input = text_member(meta, "source_input");
    p.version = meta.contains("version") ? to_int(meta.at("version"), "version") : 1;
    if (meta.contains("history")) {
      if (!meta.at("history").is_array()) throw InvalidProjectError("\"history\" is not a list");
      for (const Json& e : meta.at("history")) p.history.push_back(SyncEntry::from_dict(e));
    }
    return p;
  } catch (const InvalidProjectError& e) {
    // Rethrown with the file's path in front, as the checks above, history entries included, do
    // not know which file they are reading.
    throw InvalidProjectError(where + e.message());
  }
}

}  // namespace kinemora::rodudevere
