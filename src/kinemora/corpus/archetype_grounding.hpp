#pragma once
// Grounding the archetypes' declared DOF ranges in the corpus robots that
// belong to them (program kinemora-ground-archetypes). Tighten-only: a range
// is narrowed toward the data, never widened, and only when the archetype
// alone holds its coarse class.
//
// Matching. coarse_class(a): classify_robot over a's names then aliases with
//   its DOF point. distinctive_tokens(a): the mining tokens of its names,
//   aliases and id ('_' as blanks) plus its role tokens as written, minus the
//   generic words and anything shorter than three characters.
//   robot_tokens(row): the row's "tokens" plus the mining tokens of "robot".
//   match_robots(a, robots, sole_in_class): the rows whose "robot_class"
//   (absent or empty: "other") is a's coarse class; in a shared class only
//   those that also share a distinctive token (none without any). Pointers
//   into `robots`, in table order.
//
// Proposals. propose(a, robots, sole_in_class): {"archetype", "coarse_class",
//   "support", "sole_in_class", "keys"}; per declared DOF key (kDofKeys
//   order) {"curated" [lo, hi] reals, "measured_apply" [max(lo, r10),
//   min(hi, r90)] with the curated real kept on a tie, "measured_iqr"
//   [r25, r75], "measured_p10_p90" [r10, r90], "median" p50 unrounded, "n",
//   "status"}, rN the percentile rounded half to even. Status, first rule
//   that holds: "thin" below kMinSupport robots; "conflict" when the median
//   lies outside the curated range (bounds inside); "refine" when sole in
//   class, the IQR lies within the curated range and the clamped span differs
//   from it and is ordered; else "agree".
//   build_proposals(robots_path, library): one proposal per archetype of
//   checked_archetypes(library), in library order; sole_in_class when no
//   other archetype has the same coarse class. Loader and library errors pass.
//
// render_grounding_md(proposals): the decision report archetype_grounding.md
//   (refinement and conflict tables, the thin line), ending with a newline.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/schema/archetype.hpp"
#include "kinemora/schema/match.hpp"

namespace kinemora::corpus {

inline constexpr long long kMinSupport = 10;

// Words that name robots in general, never one archetype.
const std::set<std::string>& generic_tokens();

std::string coarse_class(const schema::Archetype& arch);
std::set<std::string> distinctive_tokens(const schema::Archetype& arch);
std::set<std::string> robot_tokens(const Json& robot);
std::vector<const Json*> match_robots(const schema::Archetype& arch, const std::vector<Json>& robots,
                                      bool sole_in_class);

// Whether `inner` lies within `outer`, bounds included.
bool range_subset(std::pair<double, double> inner, std::pair<double, double> outer);

Json propose(const schema::Archetype& arch, const std::vector<Json>& robots, bool sole_in_class);
Json build_proposals(const std::filesystem::path& robots_path, const schema::OptPath& library = std::nullopt);

std::string render_grounding_md(const Json& proposals);

}  // namespace kinemora::corpus
