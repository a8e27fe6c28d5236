#pragma once
// The archetype library file and retrieval of an archetype by free text.
//
// archetypes_path(): the shipped library, data_file("schema/archetypes.json")
// (data_dir.hpp: KINEMORA_DATA_DIR, else the installed or source data/).
//
// load_archetypes(path): the archetypes of the library file (absent or empty
// path: archetypes_path()), in file order, as one shared immutable sequence;
// never null. Cached per process with room for one entry keyed by the file
// read; a hit returns the same sequence without touching the file, and
// cache_clear_archetypes() empties the cache. Never throws: a missing file is
// an empty library without a word; a file that cannot be read or is malformed
// (not UTF-8 JSON, not an object at the top, a non-array where a list is
// expected, an entry that is not an object, an archetype without "id", a role
// without "role", "limits" that are not two numbers, a "dof" entry that is not
// a pair of whole numbers, a value of the wrong type) empties the WHOLE
// library and is warned about once per process and file on standard error.
// A UTF-8 byte-order mark at the start is accepted. A key present with null
// holds no value ("type", "topology", "notes" included); false-like "limits"
// (null, false, 0, "", [], {}) are absent and a false-like "dof" entry sets no
// expectation; "lateral" is true exactly when not false-like.
//
// get_archetype(id, path): the first archetype whose id equals `id` exactly,
// or std::nullopt (also for an empty library).
//
// Retrieval (lexical, deterministic, no state of its own):
//   retrieval_tokens(text): the distinct runs of [a-z0-9] of the lower-cased
//     text, two characters or longer, minus its own 25 stop words.
//   similarity_ratio(a, b): 2*M/(|a|+|b|) over code points, M the total size
//     of the matching blocks of the gestalt (Ratcliff-Obershelp) matcher with
//     the popular-character rule for |b| >= 200; 1.0 for two empty texts. The
//     order of a and b matters.
//   phrase_score(query, q_tokens, phrase) = (0.45*jaccard + 0.35*containment)
//     + 0.2*ratio(lower(strip(query)), lower(strip(phrase))).
//   rank_archetypes(text, path, top_k): for each archetype its best phrase
//     score (earliest phrase on ties), archetypes scoring above 0 only, sorted
//     by score with a stable sort, the first top_k. A blank text gives an
//     empty list without loading the library.
//   match_archetype(text, path): (best hit or nullopt, the ranked top 5); the
//     best is returned confident or not.
// list_archetypes(path): the serialised form of every archetype, in order.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

using Archetypes = std::shared_ptr<const std::vector<Archetype>>;
using OptPath = std::optional<std::filesystem::path>;

std::filesystem::path archetypes_path();

Archetypes load_archetypes(const OptPath& path = std::nullopt);
void cache_clear_archetypes();

std::optional<Archetype> get_archetype(std::string_view archetype_id, const OptPath& path = std::nullopt);

std::set<std::string> retrieval_tokens(std::string_view text);
double similarity_ratio(std::u32string_view a, std::u32string_view b);
double phrase_score(std::string_view query, const std::set<std::string>& q_tokens, std::string_view phrase);

std::vector<ArchetypeMatch> rank_archetypes(std::string_view text, const OptPath& path = std::nullopt,
                                            int top_k = 5);
std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(
    std::string_view text, const OptPath& path = std::nullopt);

Json list_archetypes(const OptPath& path = std::nullopt);

// UTF-8 text as code points, lower-cased (Unicode simple mapping) and trimmed
// of Unicode white space: the form the similarity ratio compares. Invalid
// UTF-8 bytes decode as U+FFFD.
std::u32string lower_for_matching(std::string_view text);

}  // namespace kinemora::schema
