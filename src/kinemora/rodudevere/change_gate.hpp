#pragma once
// Change requests on a design-sync project and the gate every proposed
// description passes before it becomes the project's next version: diff
// against the current version, the URDF doctor's audit (an error blocks),
// the physics screen (a flagged joint blocks; skipped when no engine), and a
// human decision for any kinematic change.
//
// Store: <project>/changes/<id>.json (the record, python3
// json.dumps(indent=2) text, written atomically), <id>.md (its report),
// <id>.urdf (the candidate frozen at gate time) and <id>.urdf.sha256 (that
// copy's SHA-256). Approval promotes the frozen copy, never the original
// path, after checking its digest, so an edit of the candidate after the gate
// cannot slip into a version unreviewed. Ids ("c" and at least four digits)
// are reserved by creating <id>.json exclusively, so two gates never share
// one; every id given by a caller or read from a file must have that form.
// gate/approve/reject run under the project folder's lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "kinemora/rodudevere/versions.hpp"

namespace kinemora::rodudevere {

KINEMORA_DECLARE_ERROR(ChangeNotFoundError, KinemoraError, "change_not_found", 404);
KINEMORA_DECLARE_ERROR(InvalidChangeError, KinemoraError, "invalid_change", 422);
KINEMORA_DECLARE_ERROR(ChangeRefusedError, KinemoraError, "change_refused", 409);

inline constexpr std::string_view CHANGES_DIR = "changes";
inline constexpr std::string_view kChangeSchema = "kinemora.fleet.change/1";
inline constexpr std::string_view PENDING = "needs_approval";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view BLOCKED = "blocked";
inline constexpr std::string_view REJECTED = "rejected";
inline constexpr std::string_view NO_CHANGE = "no_change";

struct ChangeRequest {
  std::string change_id;
  std::string project;
  std::int64_t base_version = 1;
  std::string candidate;
  std::string status = std::string(PENDING);
  std::string created = utc_timestamp();
  std::string author;
  std::string title;
  std::optional<DescriptionDiff> diff;  // in memory only
  Json diff_data = Json::object();
  std::vector<Json> lint_errors;
  std::int64_t lint_warnings = 0;
  Json sim = Json::object();
  std::vector<std::string> blockers;
  std::vector<Json> decisions;  // {"timestamp", "action", "who", "note", "os_user"}

  bool passed() const noexcept { return blockers.empty(); }
  // The sixteen keys of the record's file, in order.
  Json to_dict() const;
  // Only "change_id" is required (InvalidChangeError otherwise, and for an id
  // of the wrong form or a count that is no integer); "diff" lands in diff_data.
  static ChangeRequest from_dict(const Json& d);
  std::string to_markdown() const;
};

// InvalidChangeError unless `change_id` is "c" followed by four or more digits.
void check_change_id(std::string_view change_id);

std::filesystem::path changes_dir(const SyncProject& proj);  // created when missing
// The next free id after the highest numbered record, without reserving it.
std::string next_change_id(const SyncProject& proj);
// Writes <id>.json then <id>.md; returns the JSON file's path.
std::filesystem::path save_change(const SyncProject& proj, const ChangeRequest& cr);
ChangeRequest load_change(const std::filesystem::path& project_dir, const std::string& change_id);
// Every readable record, by file name; unreadable ones are skipped.
std::vector<ChangeRequest> list_changes(const std::filesystem::path& project_dir);

// The current shipped description and its version: the newest snapshot with
// a robot.urdf, else <name>.urdf at the project's version.
std::pair<Description, std::int64_t> current_description(const SyncProject& proj);

struct GateOptions {
  std::string title;
  std::string author;
  bool run_sim = true;
  bool auto_approve_safe = true;
};

ChangeRequest gate_change(const std::filesystem::path& project_dir, const std::filesystem::path& candidate_urdf,
                          const GateOptions& options = {});
ChangeRequest approve_change(const std::filesystem::path& project_dir, const std::string& change_id,
                             const std::string& who = {}, const std::string& note = {}, bool promote = true);
ChangeRequest reject_change(const std::filesystem::path& project_dir, const std::string& change_id,
                            const std::string& who = {}, const std::string& note = {});

}  // namespace kinemora::rodudevere
