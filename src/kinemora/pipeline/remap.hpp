#pragma once
// Facts recorded on raw parts, rewritten onto the links that consolidation
// left. A merged part keeps one member's name and lists every member in its
// mesh's `merged_from`.
//
// Link-name map: built from `parts` in list order; each part's own name maps
// to itself, then each name of its `merged_from` maps to the part's name; a
// later entry for the same raw name replaces an earlier one. A name not in
// the map stands for itself.
//
// remap_pairs(pairs, parts): each unordered pair mapped name by name; a pair
// whose two names land in one link is dropped, pairs landing on the same two
// links collapse into one. A name that is no current part and in no
// `merged_from` passes through unchanged (its pair stays). Empty in, empty
// out, without reading `parts`.
//
// remap_loop_joints(loops, parts, tree): the loop joints, in order, that
// still close a loop between two different live links: FIXED ones are
// dropped; both ends are mapped; a joint is dropped when both ends land in
// one link, when a mapped end is no current part, when its unordered pair is
// the pair of a tree joint (either direction), or when an earlier kept loop
// joint already has that pair. A kept joint changes only `parent`, `child`
// (direction kept) and `is_loop` (true). `tree` is in link names.
// With keep_fixed, FIXED loop joints are kept too (the contacts that close a
// loop no joint was read for yet), mapped and dropped by the same rules.
// Given a list to read, only the joints kept are copied; given one to give
// up, the kept joints are moved forward within it. Pure; never throws.
//
// remap_loop_joints_in_place(loops, parts, tree, keep_fixed): the same remap
// done within `loops` itself, for a pass that only looks, or that changes
// nothing in the end: a large assembly holds a loop contact for every
// touching pair, too many to copy for a look. put_back_loop_joints(loops,
// taken) turns `loops`, as the remap left it, back into the list it was
// (same joints, same order).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

NamePairs remap_pairs(const NamePairs& pairs, const std::vector<AssemblyPart>& parts);

std::vector<JointPrediction> remap_loop_joints(const std::vector<JointPrediction>& loops,
                                               const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& tree,
                                               bool keep_fixed = false);
std::vector<JointPrediction> remap_loop_joints(std::vector<JointPrediction>&& loops,
                                               const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& tree,
                                               bool keep_fixed = false);

// What an in-place remap took from a list of loop joints.
struct LoopsTaken {
  std::size_t size = 0;              // the list's length before
  std::vector<std::size_t> kept_at;  // each kept joint's place before, in order
  std::vector<std::pair<std::size_t, JointPrediction>> dropped;  // with its place before, in order
  struct Ends {
    std::size_t kept;  // index among the kept
    std::string parent, child;
    bool is_loop;
  };
  std::vector<Ends> changed;  // the ends of kept joints the remap changed, in order
};

LoopsTaken remap_loop_joints_in_place(std::vector<JointPrediction>& loops, const std::vector<AssemblyPart>& parts,
                                      const std::vector<JointPrediction>& tree, bool keep_fixed = false);
void put_back_loop_joints(std::vector<JointPrediction>& loops, LoopsTaken&& taken);

}  // namespace kinemora::pipeline
