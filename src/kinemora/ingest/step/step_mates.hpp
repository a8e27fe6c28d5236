#pragma once
// Kinematic pairs read straight from a STEP file's exchange text.
//
// scan_step_mates(path): one NativeMate per recognised pair instance
//   ("revolute_pair", "prismatic_pair", "cylindrical_pair", "screw_pair",
//   "spherical_pair", "planar_pair", "universal_pair", matched exactly after
//   lower-casing, kinds by joints::native_mate_kind), in the order in which
//   the instances first appear. Empty, without opening anything, for a
//   suffix other than ".step"/".stp" (any case); empty when the file cannot
//   be read or its lower-cased text holds no "_pair". Never throws for an
//   unreadable, malformed or kinematics-free file; bytes that are not UTF-8
//   are dropped before scanning.
// For each pair, the first axis placement found among its references (the
// pair's own references first, then theirs: two hops) gives:
//   - world_origin: the placement's Cartesian point in metres, converted from
//     the file's declared length unit (length_unit_m); absent when the point
//     is not a readable triple;
//   - world_axis: the placement's first direction scaled to unit length;
//     absent when missing or of length <= 1e-9.
// Both stay absent when no placement lies within two hops; the pair is still
// returned. The coordinates are taken as world coordinates (no assembly
// placement is composed with them).
//
// The scan is one left-to-right pass over the text, linear in its length
// (no backtracking matcher): an instance is "#<id> = <TYPE> ( <params> ) ;"
// whose params end at the first ")" followed by optional white space and ";"
// (line ends included, quotes not special); a later instance with the same
// id replaces the earlier one's value but keeps its place. Complex instances
// "#<id> = ( A(...) B(...) ) ;" are kept apart (one starting inside the
// previous one is not kept, so their texts never overlap) and read only for
// units.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kinemora/joints/native_mate.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

struct StepEntity {
  std::string type;         // lower-cased; empty for a complex instance
  std::string_view params;  // raw parameter text, a view into the scanned text
};

// Instances of one text in first-appearance order, with an id index.
struct EntityMap {
  std::vector<std::pair<std::int64_t, StepEntity>> simple;
  std::unordered_map<std::int64_t, std::size_t> simple_index;
  std::vector<std::pair<std::int64_t, StepEntity>> complex;
  std::unordered_map<std::int64_t, std::size_t> complex_index;

  const StepEntity* find(std::int64_t id) const;
  const StepEntity* find_complex(std::int64_t id) const;
};

// Scans `text` (which must outlive the map).
EntityMap parse_entities(std::string_view text);

// Every "#<digits>" of `params`, in text order, repeats kept.
std::vector<std::int64_t> references(std::string_view params);

// The first "( n , n , n )" of `params`, n = -?\d+\.?\d*([eE][-+]?\d+)?; a
// leading "+" or "." makes a number unreadable.
std::optional<Triple> triple(std::string_view params);

// Metres per length unit of the file: the length unit of the first global
// unit context (SI prefixes of the metre, or a conversion-based unit such as
// the inch through its length measure); MM_TO_M when none is declared or it
// cannot be resolved.
double length_unit_m(const EntityMap& entities);

using Placement = std::pair<std::optional<Triple>, std::optional<Triple>>;  // origin (m), axis (raw)

Placement resolve_placement(std::int64_t id, const EntityMap& entities, double unit_m);

Placement find_placement(const std::vector<std::int64_t>& refs, const EntityMap& entities, int depth,
                         double unit_m);

std::vector<joints::NativeMate> mates_from_text(std::string_view text);

std::vector<joints::NativeMate> scan_step_mates(const std::filesystem::path& path);

}  // namespace kinemora::ingest::step
