#pragma once
// Moves a part a servo drives from the servo's body onto the servo's idle
// horn, so the horn-part contact becomes the servo's rotating output.
//
// In:  the contact graph (only edge existence is read), the contact tree
//      `span` over the same nodes, the parts (mesh names, read through
//      names::is_servo_part) and the root index.
// Out: the moves found, and the tree with them applied. Neither graph nor
//      span is changed.
//
// Rules: the tree is rooted by a breadth-first walk from the root in
// neighbour order; only the root's component is examined. For each servo
// piece in ascending index, its idle horns are its servo-named children
// without children, its outputs its other children (both in the walk's
// order). Each output takes the first idle horn, not yet used by any output
// of this call, that touches it in the contact graph; a servo piece never
// changes its parent.
#include <cstdint>
#include <vector>

#include "kinemora/geometry/graph.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features {

struct ServoMove {
  std::int64_t body;
  std::int64_t output;
  std::int64_t horn;
  bool operator==(const ServoMove&) const = default;
};

// The moves, in the order found. Empty when span has no edges.
std::vector<ServoMove> find_servo_moves(const geometry::OrderedGraph& graph, const geometry::OrderedGraph& span,
                                        const std::vector<AssemblyPart>& parts, std::int64_t root);

// `span` itself (same neighbour order) when there is no move; otherwise
// span.copy() with each move applied in order: when the copy has body-output
// and lacks horn-output, the first is removed and the second appended.
geometry::OrderedGraph reparent_servo_children(const geometry::OrderedGraph& graph,
                                               const geometry::OrderedGraph& span,
                                               const std::vector<AssemblyPart>& parts, std::int64_t root);

}  // namespace kinemora::features
