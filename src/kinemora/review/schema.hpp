#pragma once
// The review document: the human-editable, round-trippable view of the joints
// one conversion inferred, saved beside the URDF as `<robot>.review.json`.
//
// Each joint is one `JointReview` row: the fields a reviewer edits (kind,
// axis, limits, actuated, origin_xyz, origin_rpy, notes), read-only context
// (confidence, source, flags, limits_source, link identities) and `_inferred`,
// a snapshot of the values as inferred, so that apply and the correction log
// can tell what a person changed without running inference again.
//
// Guarantees:
// - `to_dict` / `save` write every row with all eighteen members in field
//   order (absent values as null); a file `save` wrote loads and saves back
//   byte for byte. Saving is atomic: a failed or interrupted save leaves the
//   previous file intact. JSON is always valid (the JSON layer writes a
//   non-finite number as null).
// - Reading (`from_dict`, `load`) checks every row before a document is made,
//   since the file is edited by hand: a missing required member, a value of
//   the wrong type, a kind that is no joint kind, an articulated joint without
//   an axis, an axis that is not three finite numbers or has zero length,
//   limits that are not a finite [lower, upper] pair with lower <= upper, an
//   origin that is not three finite numbers, or a parent that names no link
//   of the document, fails with InvalidReviewError naming the row as
//   "joint <parent>-><child>" and the field (a loop as
//   "loop <parent><-><child>"). Numbers written as text ("0.5")
//   are accepted and read as numbers. Limits and origin numbers beyond
//   ±1e6 and axes longer than 1e6 are refused too.
//   `load` reads a regular file only (a FIFO or device is refused without
//   blocking), at most 64 MB, and prefixes every error with the path.
// - `to_prediction` makes the validated JointPrediction of a row (its axis
//   scaled to unit length, or kept as written when it is one to rounding);
//   an edited row (see `was_edited`) comes back with confidence 1.0 and a
//   "human:" tag.
//
// Nothing here keeps state or locks; a document belongs to its caller.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/joints/drive_pair.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::review {

// A review document or row that cannot be used as written.
KINEMORA_DECLARE_ERROR(InvalidReviewError, KinemoraError, "invalid_review", 400);

inline constexpr std::int64_t kSchemaVersion = 1;
// The largest magnitude a row's limits, origin numbers or axis length may have.
inline constexpr double kMaxReviewMagnitude = 1e6;

inline constexpr std::string_view kFlagPlaceholderLimits = "placeholder-limits";
inline constexpr std::string_view kFlagIntentUnknown = "intent-unknown";
inline constexpr std::string_view kFlagLowConfidence = "low-confidence";
inline constexpr std::string_view kFlagReviewType = "review-type";

inline constexpr std::string_view kInstructions =
    "Edit the 'joints' below, then run: tarvell-urdf apply <this file>. Editable fields per joint: "
    "kind (fixed/revolute/continuous/prismatic), axis [x,y,z], limits [lower,upper], actuated "
    "(true/false), origin_xyz, origin_rpy, notes. The 'flags', 'confidence', 'source', and "
    "'_inferred' fields are context - do not edit them. See 'flag_legend' for what each flag "
    "means.";

// The snapshot member of a fixed joint whose child's frame sits at its
// origin (placed in an earlier review): true, or absent.
inline constexpr std::string_view kSnapshotOriginPlaced = "origin_placed";

// Tolerance of the edit test: numbers within it count as unchanged.
inline constexpr double kEditTolerance = 1e-6;

// The flag legend: flag value -> text, in the order placeholder-limits,
// intent-unknown, low-confidence, review-type. A fresh object at every call.
Json flag_legend();

// The valid kinds sorted alphabetically, each in single quotes, as messages
// list them: "['continuous', 'fixed', ...]".
std::string sorted_kinds_text();

// True for the value texts of every JointKind ("fixed", "revolute", ...).
bool is_valid_kind(std::string_view kind) noexcept;
// True for "revolute", "continuous" and "prismatic" (is_single_axis of the
// kind): the kinds with travel, an actuation intent, and a required axis.
bool is_articulated(std::string_view kind) noexcept;

// The one comparison of a field with its inferred value: lists element by
// element (different lengths differ), objects member by member (different
// keys differ), numbers (not booleans) within kEditTolerance inclusive,
// anything else exactly (texts unfolded, null equals only null).
bool fields_equal(const Json& a, const Json& b);

// A row's "mimic" in its JSON form: {"leader", "multiplier"}, or null.
Json mimic_json(const std::optional<std::pair<std::string, double>>& mimic);

// The row's one field list, in the order of its JSON form: (JSON key, member).
#define KINEMORA_JOINT_REVIEW_FIELDS(X)                                                                    \
  X("parent", parent) X("child", child) X("kind", kind) X("axis", axis) X("origin_xyz", origin_xyz)         \
  X("origin_rpy", origin_rpy) X("limits", limits) X("actuated", actuated) X("confidence", confidence)       \
  X("source", source) X("flags", flags) X("notes", notes) X("limits_source", limits_source)                 \
  X("parent_sig", parent_sig) X("child_sig", child_sig) X("parent_parts", parent_parts)                     \
  X("child_parts", child_parts) X("_inferred", inferred)

// One row of the document. Fields in the order of the row's JSON form.
struct JointReview {
  std::string parent;
  std::string child;
  std::string kind;  // a JointKind value text; any case and surrounding blanks accepted
  std::optional<std::vector<double>> axis;
  std::vector<double> origin_xyz;             // metres
  std::vector<double> origin_rpy;             // radians
  std::optional<std::vector<double>> limits;  // [lower, upper], rad or m by kind
  std::optional<bool> actuated;               // absent while the intent is unknown
  double confidence = 0.0;                    // rounded to 4 decimals when made
  std::string source;
  std::vector<std::string> flags;
  std::string notes;
  std::optional<std::string> limits_source;
  std::optional<std::string> parent_sig;
  std::optional<std::string> child_sig;
  std::optional<std::vector<std::string>> parent_parts;
  std::optional<std::vector<std::string>> child_parts;
  // The joint this one follows, as its leader's child link and the
  // multiplier ("mimic": {"leader", "multiplier"}; the key only on a row that
  // has one), so an applied document keeps a linkage coupled as it was written.
  std::optional<std::pair<std::string, double>> mimic;
  // A screw's travel per turn, metres ("screw_lead"; the key only on a row
  // that has one): without it an applied document would write the default
  // lead in place of the one the conversion read.
  std::optional<double> screw_lead;
  // Snapshot of the inferred values ("kind", "axis", "origin_xyz",
  // "origin_rpy", "limits", "actuated", "parent", "source", "mimic"); absent
  // means the row counts as edited. Always a JSON object when present. A
  // snapshot written before it held "mimic" never shows a mimic edited. A
  // fixed joint whose child's frame was placed at its origin has
  // "origin_placed": true as well (the key only then).
  std::optional<Json> inferred;

  bool operator==(const JointReview&) const = default;

  // The row of an inferred joint with its snapshot; confidence rounded to
  // four decimals (ties to even); a fixed joint's notes say why it was kept
  // fixed (the prediction's `evidence`). is_loop is not kept. A joint whose
  // child_turn differs from its origin_rpy (a kind written as one joint) has
  // that turn as the snapshot's "origin_rpy" and its axis read in it there,
  // so to_prediction gives the same child_turn back and the row still reads
  // as inferred. A fixed joint that is origin_placed is recorded so in the
  // snapshot, so it comes back placed.
  static JointReview from_prediction(const JointPrediction& j, std::vector<std::string> flags);

  // Reads a row map; members with other names are dropped. Throws
  // InvalidReviewError for a missing required member or a value of the wrong
  // type. The row is not validated further (see `check`).
  static JointReview from_dict(const Json& d);

  // The eighteen members in field order, absent values null.
  Json to_dict() const;

  // "joint <parent>-><child>", the prefix of every message about this row.
  std::string label() const;

  // The kind trimmed and lower-cased.
  std::string normalized_kind() const;

  // Whether the kind, axis (`axis_as_inferred`), limits, actuated, parent or
  // mimic (where the snapshot holds one) differ from the snapshot (numbers
  // within kEditTolerance); true without a snapshot.
  bool was_edited() const;

  // Whether origin_xyz differs from the snapshot's (within kEditTolerance);
  // true without a snapshot or without an origin in it.
  bool origin_edited() const;

  // Whether the limits differ from the snapshot's (within kEditTolerance);
  // true without a snapshot.
  bool limits_edited() const;

  // Whether the axis differs from the snapshot's (within kEditTolerance);
  // true without a snapshot.
  bool axis_edited() const;

  // Whether the mimic (leader or multiplier) differs from the snapshot's;
  // true without a snapshot, false with one that holds no "mimic".
  bool mimic_edited() const;

  // Whether origin_rpy differs from the snapshot's (within kEditTolerance);
  // false without a snapshot or without a readable rotation in it: a row
  // that cannot tell keeps the turn it carries.
  bool rpy_edited() const;

  // The snapshot's origin_rpy, when it holds three numbers.
  std::optional<Triple> inferred_rpy() const;

  // Whether the snapshot says the child's frame was already placed at the
  // origin ("origin_placed": true); false without a snapshot or the key.
  bool origin_was_placed() const;

  // The axis in the row's joint frame: as it stands, or, when the person
  // turned the frame (`rpy_edited`) and left the axis as inferred, that
  // axis's world direction read in the turned frame.
  std::optional<std::vector<double>> axis_in_frame() const;

  // A direction `a` written in the snapshot's frame (as the correction
  // record's axis is) read in the row's joint frame: as it stands unless the
  // row's frame is turned from the snapshot's (`rpy_edited`).
  std::vector<double> inferred_axis_in_frame(const std::vector<double>& a) const;

  // The axis in the snapshot's frame, where the inferred one was written:
  // as it stands, or, when the person turned the frame and wrote the axis in
  // it, that axis read back in the snapshot's frame. The edit test and the
  // correction record compare this with the inferred axis, so an axis that
  // was only re-read in a turned frame is no correction of its direction.
  std::optional<std::vector<double>> axis_as_inferred() const;

  // Whether the kind differs from the snapshot's; true without a snapshot
  // or without a kind in it.
  bool kind_edited() const;

  // Whether the kind's travel changed unit from the snapshot's kind: a
  // revolute or continuous joint made prismatic, or the other way round.
  bool changed_unit() const;

  // The row's source when unedited or already "human:..."; else "human:review".
  std::string edited_source() const;

  // Throws InvalidReviewError when the row cannot become a prediction
  // (checks in the order kind, axis, limits, origin).
  void check() const;

  // The validated prediction of this row; confidence 1.0 when edited, else
  // the row's confidence; a fixed row whose origin was edited, or whose
  // snapshot says it was placed (`origin_was_placed`), is origin_placed;
  // limits the person typed over a corpus prior (a
  // limits_source "corpus:...") drop that limits_source, so the row's own
  // source names them; a mimic follower is never actuated (it moves with its
  // leader, whatever the row's "actuated" says, so no writer gives it a drive
  // or a command of its own); a row the person made fixed (`kind_edited`)
  // comes back without axis, limits, limits_source, intent or mimic, as an
  // inferred fixed joint does, and one made continuous without limits; so
  // is a hinge made a slide, or a slide a hinge (`changed_unit`), unless its
  // limits were edited too. A row the person edited whose limits stand as
  // they came keeps them named by the producer that set them (limits_source
  // becomes the row's own source when it had none), so placeholder travel
  // stays a placeholder. A row whose origin_rpy the person turned
  // (`rpy_edited`) re-orients its joint frame only: its child_turn is the
  // snapshot's rotation, so the child's meshes stay where they were, and an
  // axis left as inferred keeps its world direction, re-read in the new
  // frame; an axis the person wrote is in the frame they wrote.
  // Throws InvalidReviewError as `check`.
  JointPrediction to_prediction() const;
};

struct ReviewDocument {
  std::string robot_name;
  std::optional<std::string> record_id;  // null in a file reads as absent
  std::string source_input;
  std::vector<JointReview> joints;
  std::int64_t schema_version = kSchemaVersion;
  std::string instructions = std::string(kInstructions);
  Json flag_legend = review::flag_legend();
  Json gate_summary = Json::object();  // the gate's JSON form, stored unchanged
  // The turn the conversion applied to the input before it placed the
  // joints ("rotation" of the conversion result): the coordinates of the
  // rows are in the turned frame. Absent when the input kept its frame.
  std::optional<Json> rotation;
  // The whole placement of the input (turn and grounding shift, "transform"
  // of the conversion result): output = rotation * input + translation.
  // Absent when the input kept its frame and place.
  std::optional<Json> transform;
  // The conversion's options in the PipelineOptions JSON form, so apply
  // re-converts as the conversion did. Absent in documents written before
  // the options were recorded; always a JSON object when present.
  std::optional<Json> options;
  // The loop-closing joints the conversion cut from the tree, each in the
  // map form of a joint (models.hpp), so apply hands the simulator formats
  // the loops the conversion had. "loops" follows "joints" and is written
  // only when there are any; a document without it has none. Context, like
  // the snapshot: the formats keep a loop only while the (edited) tree leaves
  // its chain moving.
  std::vector<JointPrediction> loops;
  // The wheel pairs of the conversion's differential drive (joints::to_json
  // form), so apply writes the drive's controller as the conversion did.
  // "drive_pairs" follows "loops" and is written only when there are any; a
  // document without it has none. Context too: apply hands on a pair only
  // while both its wheels' joints still turn.
  std::vector<joints::DrivePair> drive_pairs;

  bool operator==(const ReviewDocument&) const = default;

  // Members in file order: schema_version, robot_name, record_id,
  // source_input, instructions, flag_legend, gate_summary, rotation,
  // transform and options (each only when present), joints, loops and
  // drive_pairs (each only when there are any).
  Json to_dict() const;

  // Reads a document map (see the file comment for what is checked). A
  // missing "record_id" takes the robot name; missing "source_input",
  // "schema_version", "instructions", "flag_legend", "gate_summary",
  // "joints", "loops" and "drive_pairs" take their defaults; "options", when present and not null, must
  // be an object. "schema_version" may be an integer, a real without a
  // fraction or a text holding an integer, from 1 up to kSchemaVersion; a
  // later version (a document of a newer kinemora) is refused, naming the
  // upgrade.
  static ReviewDocument from_dict(const Json& d);

  // Reads a file (UTF-8 JSON; a byte-order mark is rejected) and `from_dict`s
  // it. Throws InvalidReviewError naming the file for malformed content, and
  // std::runtime_error when the file cannot be read.
  static ReviewDocument load(const std::filesystem::path& path);

  // Writes the document atomically (indent 2, no trailing newline), creating
  // missing parent folders; returns the path written. Throws on a
  // file-system failure, leaving any previous file as it was.
  std::filesystem::path save(const std::filesystem::path& path) const;

  // Every row's `check`, then every row's parent must be a link of the
  // document: a row's child, or a parent as inferred (a row without a
  // snapshot vouches for its own parent). A mimic's leader is another row's
  // child (a leader still named by a row's `child_parts` blames that row's
  // renamed child), and not one the person made fixed unless the follower is fixed too;
  // followers whose leaders lead back to them are refused. A loop joins two different links
  // of the document, with the numbers a row may have (finite, within
  // kMaxReviewMagnitude, limits ordered); its kind is a joint kind.
  void validate() const;

  // One prediction per row, in row order, after `validate`; the first
  // invalid row throws and no list is returned.
  std::vector<JointPrediction> corrected_joints() const;
};

}  // namespace kinemora::review
