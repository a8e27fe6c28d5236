#pragma once
// Bulk review edits: one correction made over many rows of a loaded review
// document at once. Each editing operation changes rows of `doc` in place,
// in document order, and returns how many rows it changed; rows are never
// added, removed or reordered, and nothing outside the named fields is
// touched (no flag, note, source, confidence or snapshot; the document's
// gate summary is not recomputed). Saving and applying the document are the
// caller's business. Kinds are compared trimmed and lower-cased, as the
// document reads them; a kind written here is lower-case.
//
// The operations validate nothing and throw nothing of their own. A row whose
// axis or origin is not three numbers takes no part in coaxial collapse.
// They keep no state and may be called in any order, any number of times.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// Sought anywhere in a child name, ignoring case, no word boundaries.
inline constexpr std::string_view kWheelPattern = "wheel|caster|roller|tire|tyre";
// One instance suffix at the end of a name: separators then an optionally
// parenthesised number, or one separator and a side word.
inline constexpr std::string_view kInstanceSuffixPattern =
    R"((?:[ _\-]*\(?\d+\)?|[ _\-](?:l|r|left|right|lh|rh))$)";

// Sets the row fixed with no limits; false (nothing changed) when it already
// is fixed.
bool set_fixed(JointReview& row);

// Every row whose child is a fastener name (names::is_fastener_name), of any
// kind, becomes fixed. Returns the rows changed (already-fixed ones are not).
int merge_fasteners(ReviewDocument& doc);

// Every revolute row whose child matches kWheelPattern becomes continuous
// with no limits. Continuous rows (limits and all) and other kinds are left
// alone. Returns the rows changed.
int set_wheels_continuous(ReviewDocument& doc);

// Revolute rows with an axis are grouped by (same parent) and (same line):
// a row joins the first group whose first member has the same parent, an
// axis within angle_tol_deg of its own (either direction) and its origin
// within dist_tol metres of that member's axis line; else it starts a group.
// In each group the member of highest confidence (earliest on ties) stays,
// the others become fixed. Returns the rows fixed.
struct CoaxialTolerances {
  double angle_tol_deg = 5.0;
  double dist_tol = 0.001;  // metres
};
int collapse_coaxial_duplicates(ReviewDocument& doc, const CoaxialTolerances& tolerances = {});

// The base name of a part instance: instance suffixes removed one per pass
// (white space stripped after each) until none is left; "Servo_Horn_1" ->
// "Servo_Horn", "bolt_12_left" -> "bolt", "wheel (2)" -> "wheel". A name
// made only of a suffix ("12") is its own base.
std::string instance_base(std::string_view name);

// Base name -> child names of the rows with that base, bases in order of
// first appearance, members in document order (repeats kept); only bases
// with more than one member.
using InstanceGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;
InstanceGroups instance_groups(const ReviewDocument& doc);

// Copies kind, axis, limits and actuated of the row whose child is
// `source_child` (the last such row) to every other row whose child has the
// same base name (any parent, any kind). Returns the number of those rows, 0
// when no row has that child. Axes are copied as they are, never mirrored.
int propagate_to_instances(ReviewDocument& doc, const std::string& source_child);

}  // namespace kinemora::review
