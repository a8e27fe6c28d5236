#pragma once
// Records of the archetype library: a robot class with the phrases users name
// it by, its expected topology and degree-of-freedom signature, and its ordered
// roles (the joints such a robot has, with their priors); a retrieval hit; and
// the transplant of a skeleton onto an assembly.
//
// The records are plain values; the loader (match.hpp) hands them out as
// shared, immutable sequences.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::schema {

// Score at or above which a retrieval hit counts as confident.
inline constexpr double kMatchThreshold = 0.45;

// One expected joint of an archetype and its priors.
struct RoleSpec {
  std::string role;                // canonical role name (reports, source tags)
  std::vector<std::string> tokens;  // lower-case name words that identify it
  std::optional<std::string> type = "fixed";  // "revolute", "continuous", "prismatic", "spherical", "fixed"
  std::optional<std::string> axis_hint;       // "lateral", "vertical" or "forward"
  std::optional<std::pair<double, double>> limits;  // typical range, joint units
  std::optional<bool> actuated;
  std::optional<std::string> group;  // "central", "upper_limb", "lower_limb"
  std::optional<long long> order;    // place within the group, proximal first
  bool lateral = false;              // a role of a paired left/right limb (listed only)
};

// [min, max] joint counts per kind key ("movable", "revolute", "prismatic",
// "continuous"), both inclusive.
using DofRanges = std::map<std::string, std::pair<long long, long long>>;

struct Archetype {
  std::string id;
  std::vector<std::string> names;
  std::vector<std::string> aliases;
  std::optional<std::string> topology = "tree";  // "serial" enables chain repair
  DofRanges dof;
  std::vector<RoleSpec> roles;  // file order; for a serial archetype base to tip
  std::vector<std::string> part_hints;
  std::optional<std::string> notes = "";

  // The id with '_' as blanks, then names, then aliases (duplicates kept).
  std::vector<std::string> all_phrases() const;
};

// One retrieval hit. `score` is unrounded, in [0, 1].
struct ArchetypeMatch {
  Archetype archetype;
  double score = 0.0;
  std::string tier = "lexical";
  std::string matched_phrase;

  bool confident() const noexcept { return score >= kMatchThreshold; }
};

struct SkeletonTransplant {
  std::vector<AssemblyPart> parts;  // one part per skeleton link
  std::vector<JointPrediction> joints;
  Json report;  // {"skeleton", "links", "movable", "empty_links", "islands_registered"}
};

// Serialised forms (absent values as null). The dof mapping is written as
// {key: [min, max]}; a match writes "id", "score" (rounded to 4 places, ties
// to even), "tier", "matched_phrase", "confident".
Json to_json(const RoleSpec& role);
Json to_json(const Archetype& archetype);
Json to_json(const ArchetypeMatch& match);

}  // namespace kinemora::schema
