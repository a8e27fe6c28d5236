#pragma once
// Writing the "refine" verdicts of the grounding proposals
// (archetype_grounding.hpp) into the archetype library file.
//
// apply_proposals(proposals, library): in the library file (the shipped one
//   when `library` is absent or empty), for every library entry whose "id"
//   has a proposal (the later of two with one id), each key record with
//   status "refine" puts a copy of its "measured_apply" under that key of the
//   entry's "dof" (appended when new, in place otherwise; a "dof" object is
//   appended when missing), and a changed entry gets "dof_provenance"
//   {"source": "measured:corpus_v2", "support", "keys": the keys this run
//   refined}, replacing an earlier one in place. Every other member of the
//   document and its entries is kept as it was: key order, integers as
//   integers, reals as reals.
//   When something changed, the library is first copied to backup_path(...)
//   with its permission bits and access and modification times, then
//   rewritten atomically (indent 2, ASCII with \u escapes, final newline;
//   same permission bits), and the archetype loader's cache is cleared so
//   the process reads the new file. Nothing changed: neither file is touched.
//   All changes are made in memory first: an unreadable library, text that is
//   not JSON or a record without a member it needs throws before any write.
//
// backup_path(library): the library's name with its last suffix replaced by
//   ".json.bak" (archetypes.json -> archetypes.json.bak).
#include <filesystem>

#include "kinemora/json.hpp"
#include "kinemora/schema/match.hpp"

namespace kinemora::corpus {

struct AppliedRefinements {
  long long archetypes = 0;  // library entries with at least one refined key
  long long keys = 0;        // refined keys over all entries
  std::filesystem::path backup;  // where the backup is (or would have been) written
};

AppliedRefinements apply_proposals(const Json& proposals, const schema::OptPath& library = std::nullopt);

std::filesystem::path backup_path(const std::filesystem::path& library);

}  // namespace kinemora::corpus
