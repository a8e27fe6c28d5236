#pragma once
// The review queue: the rows of a review document ordered so that those where
// a person's decision matters most come first, and the rows the gate already
// auto-accepted with nothing left to supply.
//
// Both read only the document: its rows and the gate decisions embedded in
// its `gate_summary` (the gate's JSON form). A document without decisions is
// no error: rows are then ranked by uncertainty and articulation alone and
// nothing is auto-accepted. Nothing is changed, cached or locked.
//
// Priority of a row (summed in this order, in double precision, unclamped):
//   1 - confidence;
//   +1.0 when its decision's "status" is "review" (the decision's "reasons"
//        are copied, in order);
//   +0.3 per entry of a non-empty "needs_input" (reason "needs <entry>");
//   +1.0 when any of the decision's "reasons" starts with "sim:" (no reason
//        text of its own; whatever the status);
//   +0.2 when the row's kind is revolute, continuous or prismatic.
// Kinds are compared trimmed and lower-cased, as the document reads them.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// One row with why and how urgently it needs a person.
struct RankedJoint {
  std::string parent;
  std::string child;
  std::string kind;
  double confidence = 0.0;
  double priority = 0.0;  // unrounded
  std::vector<std::string> reasons;

  bool operator==(const RankedJoint&) const = default;

  // {"parent", "child", "kind", "confidence", "priority", "reasons"};
  // confidence and priority rounded to 4 decimals (ties to even).
  Json to_dict() const;
};

// The gate decision of each (parent, child) pair of the document's embedded
// gate summary. THE rule for duplicate pairs, shared by the queue, the
// auto-accept set and the guided review: the later decision replaces the
// earlier one. Entries of "decisions" that are not objects, and a
// "decisions" that is not a list, are ignored; a decision whose "parent" or
// "child" is missing or not text matches no row.
using GateIndex = std::map<std::pair<std::string, std::string>, Json>;
GateIndex gate_index(const ReviewDocument& doc);

// The decision of `row` in `index`, or null when it has none or an empty one.
const Json* decision_for(const GateIndex& index, const JointReview& row);

// The priority score of one row and its reasons (see the file comment);
// `decision` null or an empty object counts as no decision.
std::pair<double, std::vector<std::string>> priority(const JointReview& row, const Json* decision);

// Every row once, highest priority first; ties by lower confidence, then by
// child name (byte order, which is code-point order); rows equal on all
// three keep document order.
std::vector<RankedJoint> rank_queue(const ReviewDocument& doc);

// The children (document order, repeats kept) of rows whose decision has
// status "auto" and nothing to supply: "needs_input" missing, null or empty
// (any other present value, list or not, holds the row back).
std::vector<std::string> auto_accept_children(const ReviewDocument& doc);

}  // namespace kinemora::review
