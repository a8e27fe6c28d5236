#pragma once
// The design-sync project store: one folder per robot holding the human's
// current review decisions, a metadata file with the project's name, CAD
// source, version and sync history, and a frozen snapshot of each version.
//
// Files in the project folder (<name> is the project's name):
//   <name>.rodudevere.json   metadata ("kinemora.rodudevere.project/1"): the
//                            text python3's json.dumps(obj, indent=2) gives
//                            (keys in field order, every non-ASCII character
//                            as a \u escape, no final newline), written
//                            atomically;
//   <name>.review.json       the current review document;
//   <name>.urdf              the current URDF;
//   versions/v<N>/           review.json and robot.urdf of version N, text
//                            copies with LF line ends.
//
// The name becomes every file name: it must be a robot name as conversions
// make them (one safe path component, only letters, numbers, '_' and '-',
// starting with a letter or '_', at most kMaxRobotNameBytes); `init` and
// `load` refuse any other with InvalidProjectError, so a metadata file
// naming "../x" can never steer a write out of the folder.
//
// init(directory, review_path): registers an existing folder (OutputDirError
// when it is none) from a review document; refuses a folder that already
// holds a project (ProjectExistsError, nothing changed). The document is
// copied in as <name>.review.json unless it is that file; version 1 gets the
// history entry "initial import" and its snapshot. Runs under the folder's
// advisory lock (pipeline::OutputFolderLock).
// load(directory): the first "*.rodudevere.json" in code-point order;
// ProjectNotFoundError "no RodudeVere project (*.rodudevere.json) in <dir>"
// when there is none or no folder; a malformed file fails with
// JsonParseError or InvalidProjectError. Nothing is written.
// snapshot copies are best effort (a missing file is skipped); a source that
// is not UTF-8 text fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::rodudevere {

KINEMORA_DECLARE_ERROR(ProjectNotFoundError, KinemoraError, "project_not_found", 404);
KINEMORA_DECLARE_ERROR(InvalidProjectError, KinemoraError, "invalid_project", 422);
KINEMORA_DECLARE_ERROR(ProjectExistsError, KinemoraError, "project_exists", 409);

inline constexpr std::string_view kMetaSchema = "kinemora.rodudevere.project/1";
inline constexpr std::string_view kMetaSuffix = ".rodudevere.json";

// One recorded sync in the project's history.
struct SyncEntry {
  std::int64_t version = 0;
  std::string timestamp;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::string source_input;
  std::string diff_summary;
  std::int64_t carried = 0;
  std::int64_t dropped = 0;

  bool operator==(const SyncEntry&) const = default;

  // {"version", "timestamp", "source_input", "diff_summary", "carried", "dropped"}.
  Json to_dict() const;
  // "version" required; texts "" and counts 0 when absent; other keys
  // ignored. Integers convert as Python's int() does (a real truncates, a
  // text holding an integer reads); InvalidProjectError otherwise.
  static SyncEntry from_dict(const Json& d);
};

struct SyncProject {
  std::filesystem::path directory;  // as given, not made absolute
  std::string name;
  std::string source_input;
  std::int64_t version = 1;
  std::vector<SyncEntry> history;

  static SyncProject init(const std::filesystem::path& directory, const std::filesystem::path& review_path);
  static SyncProject load(const std::filesystem::path& directory);

  std::filesystem::path review_path() const;  // <directory>/<name>.review.json
  std::filesystem::path meta_path() const;    // <directory>/<name>.rodudevere.json
  std::filesystem::path versions_dir() const;  // <directory>/versions
  std::filesystem::path version_dir(std::int64_t version) const;  // versions/v<N>

  // The review document, read afresh on every call.
  review::ReviewDocument review_doc() const;
  // The metadata object in file order.
  Json to_dict() const;
  void save_meta() const;
  // Version + 1, the source replaced when `source_input` is not empty, one
  // history entry appended, then save_meta. Takes no snapshot.
  void record_sync(const std::string& source_input, const std::string& diff_summary, std::int64_t carried,
                   std::int64_t dropped);
  // Freezes `version` (the current one when none): the review document and
  // the URDF (`urdf_path` when given and not empty, else <name>.urdf).
  std::filesystem::path snapshot(std::optional<std::int64_t> version = std::nullopt,
                                 const std::optional<std::filesystem::path>& urdf_path = std::nullopt) const;
  // Version numbers with a snapshot folder ("v" and digits), ascending.
  std::vector<std::int64_t> versions() const;
};

// InvalidProjectError unless `name` is a robot name as conversions make them.
void check_project_name(const std::string& name);

// An integer as Python's int() reads one: integers as they are, reals
// truncated toward zero, booleans 0 and 1, texts holding an integer; none
// for anything else.
std::optional<std::int64_t> int_form(const Json& v);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

// The metadata files directly in `directory`, sorted by name.
std::vector<std::filesystem::path> metadata_files(const std::filesystem::path& directory);
// ProjectExistsError when `directory` already holds a project (what init
// refuses), so a caller can refuse before it writes anything there.
void check_no_project(const std::filesystem::path& directory);

// The file's text with LF line ends (CR LF and CR become LF);
// std::runtime_error when it cannot be read or is not UTF-8.
std::string read_text_lf(const std::filesystem::path& path);
// read_text_lf(from) written atomically to `to`.
void copy_text_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kinemora::rodudevere
