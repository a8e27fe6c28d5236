#pragma once
// The two archetype schema tools over the multi-format corpus tables.
//
// kinemora-mine-schema [--robots P] [--joints P] [--out DIR]
//   (defaults out/corpus_v2/robots.jsonl, out/corpus_v2/joints.jsonl,
//   out/corpus_v2): builds the schema report (corpus/schema_report.hpp)
//   before creating anything, writes schema_report.json (no final newline)
//   and schema_report.md into --out and prints
//   "[mine_schema] <n> robots -> <k> classes; <u> uncovered, <m> DOF
//   mismatches, <t> thin archetypes -> <out normalised>/schema_report.md".
//
// kinemora-ground-archetypes [--robots P] [--archetypes P] [--out DIR] [--apply]
//   (--archetypes defaults to the shipped library): builds the grounding
//   proposals (corpus/archetype_grounding.hpp), writes
//   archetype_grounding.json and .md into --out, then with --apply writes the
//   refinements into the library (corpus/archetype_refine.hpp) and prints
//   "[ground_archetypes] applied <keys> refinements across <archetypes>
//   archetypes (backup: <backup file name>)"; without it prints
//   "[ground_archetypes] dry run: <refine keys> refinements, <conflict keys>
//   conflicts flagged -> <out>/archetype_grounding.md  (re-run with --apply
//   to write)".
//
// Both read the archetype library through checked_archetypes: a library that
// is missing or unreadable ends the run. Any error prints "error: <reason>"
// on the error stream and returns 1 (report files already written stay); a
// rejected command line prints the usage and returns 2.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int mine_schema_main(const std::vector<std::string>& argv, Console& console);
int ground_archetypes_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
