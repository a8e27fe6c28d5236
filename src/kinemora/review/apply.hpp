#pragma once
// Apply: re-export a robot with the joints a person confirmed or corrected in
// its review document, and record what they changed.
//
// apply_review(review_path, out_dir, options, log, stages), in this order:
//   1. the document is loaded (ReviewDocument::load);
//   2. out_dir, or the review file's folder when none (the conversion's files
//      there are then replaced in place);
//   3. an empty source_input fails (std::invalid_argument "<file name> has no
//      'source_input'; cannot re-ingest the CAD. Re-run 'convert' to
//      regenerate a complete review document.");
//   4. a robot_name that is not a plain file name ("", ".", "..", or holding
//      "/", "\\" or NUL) fails with InvalidReviewError, since it names the
//      package's files; the options with write_review off (nothing else
//      changed);
//   5. the corrected joints (one validated prediction per row), the
//      corrections (diff_corrections), and the tree check: rows whose
//      parents would form a cycle, or two rows placing one child, fail with
//      InvalidReviewError naming the row. Steps 3-5 read no CAD.
//   6. the source again: an Onshape source through the Onshape loader
//      (repair-only normalisation when `normalize`); a file source must exist
//      (std::runtime_error "source CAD file '<path>' (from review document)
//      not found", a relative path taken from the working directory), is
//      loaded, normalised when `normalize` and not STEP/IGES, and passed
//      through the joint-derivation stage when `consolidate_rigid`;
//   7. orientation (orient_up, file sources): the derivation stage runs now if
//      it has not, and the assembly is turned by the inferred joints - never
//      by the human ones, so a corrected axis cannot turn the robot;
//   8. the link check: every row's parent and child must name a link of the
//      rebuilt assembly, else InvalidReviewError naming the row and the link
//      (the source changed, or the options differ from the conversion's);
//      nothing has been written yet;
//   9. grounding (ground) moves the parts only; a 3x3 extra_rotation that is
//      not the identity (|R - I| <= 1e-8 + 1e-5 |I| elementwise) turns parts
//      and corrected joints together and grounds them again; any other shape
//      is ignored;
//  10. the final stage writes the package under out_dir;
//  11. with `log` and at least one correction, one line is appended to
//      <out_dir>/dataset/corrections.jsonl.
// The review document is never changed and no review document is written.
// Errors propagate; files written before a failure stay.
//
// The stages apply calls outside this area are passed in (ApplyStages), so
// the review area does not depend on the conversion pipeline that depends on
// it; cli/apply_stages.hpp gives the pipeline's.
//
// diff_corrections(doc): one record per row with at least one changed field
// among "kind", "axis", "limits", "actuated", "parent" (origins are never
// compared), in row order: {"parent" (current), "child", "changes": {field:
// {"from": snapshot value, "to": current value}}, "inferred_source" (only when
// the snapshot's source is a non-empty text)}. A row without a snapshot gives
// no record; a snapshot without a field never gives a change of it. Kinds
// compare trimmed and lower-cased, numbers within the edit tolerance.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// The Onshape service's domain, which marks a web address as an Onshape source.
inline constexpr const char* kOnshapeDomain = "onshape.com";

struct ApplyResult {
  ConversionResult result;
  int num_joints_changed = 0;
  std::vector<Json> corrections;
};

using ApplyParts = std::vector<AssemblyPart>;
using ApplyJoints = std::vector<JointPrediction>;

struct ApplyStages {
  std::function<ApplyParts(const std::filesystem::path&)> load_assembly;
  std::function<void(ApplyParts&, bool scale, bool repair)> normalize_assembly;
  std::function<std::pair<ApplyParts, ApplyJoints>(const std::filesystem::path&, ApplyParts,
                                                   const pipeline::PipelineOptions&)>
      prepare_parts_and_joints;
  // Empty: orientation is not part of the build; the assembly stays as loaded.
  std::function<void(ApplyParts&, ApplyJoints&)> orient_assembly;
  std::function<void(ApplyParts&, ApplyJoints&)> ground_assembly;
  std::function<void(ApplyParts&, ApplyJoints&, const Eigen::Matrix3d&)> apply_rotation;
  std::function<ConversionResult(const std::string& robot, ApplyParts&, ApplyJoints&, const std::filesystem::path&,
                                 const pipeline::PipelineOptions&)>
      finalize;
  std::function<ApplyParts(const std::string& url)> load_onshape_assembly;
  // Appends one correction-log record (a JSON object) as one line to the file.
  std::function<void(const std::filesystem::path& log_path, const Json& record)> append_log_record;
};

bool is_onshape_source(const std::string& source);

// {"kind", "axis", "limits", "actuated", "parent"}: a row's current values.
Json current_values(const JointReview& row);

// The correction record of one row, or none when nothing changed.
std::optional<Json> joint_diff(const JointReview& row);

std::vector<Json> diff_corrections(const ReviewDocument& doc);

// The log record: {"record_id", "robot_name", "source_input",
// "num_joints_changed", "corrections"}.
Json correction_log_record(const ReviewDocument& doc, const std::vector<Json>& corrections);

ApplyResult apply_review(const std::filesystem::path& review_path,
                         const std::optional<std::filesystem::path>& out_dir, const ApplyStages& stages,
                         const std::optional<pipeline::PipelineOptions>& options = std::nullopt, bool log = true);

}  // namespace kinemora::review
