#pragma once
// One design-sync cycle: the project follows its changed CAD source.
//
// sync(project_dir, cad_file, options, steps), under the project folder's
// advisory lock (pipeline::OutputFolderLock):
//   1. load the project and read its review document (the stored decisions);
//   2. the source: cad_file when given and not empty (a file path made
//      absolute, pipeline::stored_source, so the project and its review
//      document name the same file when the next sync or apply runs from
//      another folder), else the project's source_input, else the stored
//      document's; none:
//      std::invalid_argument "no CAD source to sync (pass cad_file or set
//      the project's source_input)";
//   3. the options: `options` when given (the caller's record gets
//      write_review = true), else the defaults with it;
//   4. a warning when <name>.urdf differs from the last snapshot's
//      robot.urdf (a change promoted or made by hand since the last sync
//      that this sync replaces);
//   5. the conversion runs into a staging folder inside the project
//      (".kinemora-sync-" and random letters; the project's dataset/ logs are
//      copied in first so appends keep their history); the fresh review
//      document is <robot_name>.review.json there;
//   6. match_joints(stored rows, fresh rows), diff_matches, carry_forward;
//   7. the carried document, with the cycle's source, is saved as
//      <name>.review.json in the staging folder and re-exported there with
//      apply_review (write_review off on a copy of the options, no log);
//   8. commit: every staged file is renamed over its place in the project
//      (folders merged; <name>.review.json last), paths in the result
//      rewritten to the project folder;
//   9. record_sync(source, diff summary, carried, dropped count) and the
//      snapshot of the new version with the re-exported URDF.
// Any failure before step 8 leaves the project exactly as it was (review
// document, package, metadata, snapshots); the staging folder is removed
// whatever happens, and stale ones of killed runs are removed at the start.
//
// carry_forward(stored, fresh, match): for each edited stored row (a
// correction record of review::joint_diff, with "origin_xyz" where the
// person moved the origin or placed a fixed child's frame, and "origin_rpy"
// where they turned the frame), in row order: when the match pairs that very
// row, its record's changes are set on the paired fresh row
// (apply_correction) and counted once; otherwise the record is dropped,
// unchanged. A frame turned apart from what its child carries is taken for a
// person's turn only where the paired fresh row is inferred with the same
// carried turn, so a frame the revision itself turned stands. `match` must
// come from stored.joints and fresh.joints (its indices are checked:
// std::invalid_argument). Only fresh rows change.
//
// apply_correction(row, changes): each of kCarryFields present in
// `changes` takes its "to" value; other names are ignored; the row's
// snapshot, source, confidence, flags and notes stay. The axis, written in
// the snapshot's frame as a correction record holds it, is read in the row's
// own frame where the two differ (JointReview::inferred_axis_in_frame). A
// "to" value of the wrong form fails with review::InvalidReviewError and
// leaves the row.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/rodudevere/diff.hpp"
#include "kinemora/rodudevere/identity.hpp"
#include "kinemora/rodudevere/project.hpp"

namespace kinemora::rodudevere {

inline constexpr std::array<std::string_view, 8> kCarryFields = {"kind",   "axis",     "origin_xyz", "origin_rpy",
                                                                 "limits", "actuated", "parent",     "mimic"};
inline constexpr std::string_view kStagingPrefix = ".kinemora-sync-";

struct SyncResult {
  SyncProject project;  // after recording: project.version is the new version
  DiffReport diff;
  std::int64_t carried = 0;
  std::vector<Json> dropped;           // correction records not applied
  pipeline::ConversionResult result;   // the re-export's, paths in the project
  std::vector<std::string> warnings;   // "[WARNING] ..." lines

  // "sync v<version>: <diff summary>; <carried> review decision(s) carried,
  // <dropped> dropped".
  std::string summary() const;
};

struct CarryOutcome {
  std::int64_t carried = 0;
  std::vector<Json> dropped;
};

CarryOutcome carry_forward(const review::ReviewDocument& stored, review::ReviewDocument& fresh,
                           const MatchResult& match);

void apply_correction(review::JointReview& row, const Json& changes);

// What a sync cycle calls: its two pipeline runs; tests stand in for them.
struct SyncServices {
  std::function<pipeline::ConversionResult(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                                           const pipeline::PipelineOptions& options)>
      convert;
  std::function<pipeline::ApplyResult(const std::filesystem::path& review_path, const std::filesystem::path& out_dir,
                                      const pipeline::PipelineOptions& options)>
      apply;
};

// pipeline::convert over the stages of `services` and pipeline::apply_review
// (log off) over `services`.
SyncServices sync_services(const pipeline::ApplyServices& services);

// sync_services over this build's (pipeline::default_apply_services()).
SyncServices default_sync_services();

SyncResult sync(const std::filesystem::path& project_dir, const std::optional<std::string>& cad_file = std::nullopt,
                pipeline::PipelineOptions* options = nullptr, const SyncServices& steps = default_sync_services());

}  // namespace kinemora::rodudevere
