#pragma once
// What a person changed in a review document, and the record the correction
// log keeps of it. Apply itself (re-export with the human joints) belongs to
// the pipeline (pipeline/apply.hpp).
//
// diff_corrections(doc): one record per row with at least one changed field
// among "kind", "axis", "limits", "actuated", "parent", "mimic" (origins are never
// compared), in row order: {"parent" (current), "child", "changes": {field:
// {"from": snapshot value, "to": current value}}, "inferred_source" (only when
// the snapshot's source is a non-empty text)}. A row without a snapshot gives
// no record; a snapshot without a field never gives a change of it. Kinds
// compare trimmed and lower-cased, numbers within the edit tolerance.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// {"kind", "axis", "limits", "actuated", "parent", "mimic"}: a row's current values.
Json current_values(const JointReview& row);

// The correction record of one row, or none when nothing changed.
std::optional<Json> joint_diff(const JointReview& row);

std::vector<Json> diff_corrections(const ReviewDocument& doc);

// The log record: {"record_id", "robot_name", "source_input",
// "num_joints_changed", "corrections", "transform"} — "transform" the
// document's placement of the input (its "rotation" rows turn input
// directions into the frame the corrections are written in), null where the
// input kept its frame and place; records written before it have no such key.
Json correction_log_record(const ReviewDocument& doc, const std::vector<Json>& corrections);

// The edited rows form a tree: a row whose parents close a cycle, or that
// places a child a second time or under itself, fails with
// InvalidReviewError naming the row that closes the problem.
void check_tree(const ReviewDocument& doc);

// The robot name becomes file names under the output folder: "", ".", "..",
// a name holding "/", "\\", NUL or another control character, or one longer
// than 255 bytes fails with InvalidReviewError, so a hand-edited document
// cannot steer the package elsewhere. Other text (letters of any script,
// spaces, symbols) passes; the caller makes file names of it.
void check_robot_name(const std::string& name);

}  // namespace kinemora::review
