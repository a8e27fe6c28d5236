/*
 * Turns two command lines into reports about the corpus. Both entry points take the same course:
 * parse the arguments, build one JSON value through the corpus functions, hand it to write_outputs
 * together with Markdown rendered from that same value, then print a summary line. The grounding
 * tool can also go on to change the archetype library, using the proposals it has just written
 * out. The two share no state, and the work after parsing sits in a try block that turns a
 * std::exception into an error line and status 1.
 */
#include "kinemora/cli/schema_commands.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/corpus/archetype_grounding.hpp"
#include "kinemora/corpus/archetype_refine.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/corpus/schema_report.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

// Adjacent literals join into one string, so a line of the text ends only where "\n" stands. The
// sample command is split over two literals without one and therefore shows as a single line.
constexpr const char* kMineDescription =
    "Mine the harvested multi-format corpus into a *data-grounded* robot schema.\n"
    "\n"
    "The archetype library is hand-curated knowledge: every archetype carries hand-set DOF\n"
    "signatures and per-role joint expectations. This tool measures the corpus tables\n"
    "instead and reports four things:\n"
    "  * per-class DOF signatures: the measured p10/p50/p90 of the movable, revolute,\n"
    "    prismatic and continuous joint counts, beside the archetypes' hand-set ranges;\n"
    "  * per-class name-token -> joint-type profiles;\n"
    "  * the per-class topology mix (serial, branching tree, closed loop);\n"
    "  * coverage: data classes with no archetype or only a thin one, and archetypes\n"
    "    grounded in many robots or in few.\n"
    "\n"
    "It only reads, and writes aggregate statistics. schema_report.json and\n"
    "schema_report.md are a design aid: which archetypes to trust, which DOF ranges to\n"
    "correct and where a class is missing.\n"
    "\n"
    "Run:\n"
    "    kinemora-mine-schema --robots out/corpus_v2/robots.jsonl "
    "--joints out/corpus_v2/joints.jsonl --out out/corpus_v2\n"
    "\n"
    "The mined classes are the robot classifier's coarse classes, so finer archetypes that\n"
    "share a coarse class cannot be told apart from the data alone; the report says so\n"
    "(class -> archetypes) rather than inventing per-archetype numbers.";

// The verdict names in this text, "refine" and "conflict", are also the status values the dry run
// counts through count_keys. Renaming a verdict means changing both places.
constexpr const char* kGroundDescription =
    "Ground the hand-curated archetype DOF ranges in measured corpus data \u2014 safely.\n"
    "\n"
    "Every archetype is matched to the corpus robots of its coarse class (a class shared by\n"
    "several archetypes also needs one of the archetype's own name tokens), and every\n"
    "declared DOF range gets a verdict:\n"
    "  * refine   \u2014 the archetype alone holds its class, enough robots matched and their\n"
    "               interquartile cluster lies inside the curated range: the range is\n"
    "               tightened to the measured p10-p90, clamped inside it. Ranges only\n"
    "               ever narrow toward the data, never widen.\n"
    "  * conflict \u2014 the median sits outside the curated range: flagged, never applied\n"
    "               (usually robots of another archetype sharing the coarse class).\n"
    "  * agree / thin \u2014 kept as curated.\n"
    "\n"
    "archetype_grounding.json and .md are always written; only --apply changes the\n"
    "library, after keeping a backup of it (.json.bak) and tagging every changed archetype\n"
    "with \"dof_provenance\".\n"
    "\n"
    "Run:\n"
    "    kinemora-ground-archetypes --robots out/corpus_v2/robots.jsonl "
    "--archetypes data/schema/archetypes.json\n"
    "    kinemora-ground-archetypes --apply";

// The folder as the summary line shows it: lexically normal, no trailing slash.
std::string shown_folder(const std::string& given) {
  // Works on the text alone: no link is followed and the folder need not exist. For example
  // "out/x/../y/" becomes "out/y/" and then "out/y". The length test in the loop keeps a lone "/"
  // from being emptied, and an empty argument shows as ".".
  std::string text = fs::path(given).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// Makes the folder first, since a fresh --out may not exist yet, then writes the two files under
// one stem. They are separate writes: if the second fails, the new JSON stays beside whatever
// Markdown was there before.
void write_outputs(const fs::path& out, const std::string& stem, const Json& data, const std::string& markdown) {
  make_directories(out);
  write_text_atomic(out / (stem + ".json"), corpus::python_json(data, 2));
  write_text_atomic(out / (stem + ".md"), markdown);
}

// Counts keys, not archetypes: one proposal with two keys at "refine" and another with one give 3.
// Each comparison adds 0 or 1. A record without "keys" or "status" makes at() throw, which the
// caller's try block reports as an error.
long long count_keys(const Json& proposals, const char* status) {
  long long n = 0;
  for (const auto& p : proposals)
    for (const auto& [key, rec] : p.at("keys").items()) n += rec.at("status") == status;
  return n;
}

}  // namespace

// Runs parse, build, write and summary in that order. The summary is printed last, so its line on
// the output means that both files were written.
int mine_schema_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-mine-schema", kMineDescription);
  parser.raw_description();
  parser.value({"--robots"}, std::string("out/corpus_v2/robots.jsonl"), "");
  parser.value({"--joints"}, std::string("out/corpus_v2/joints.jsonl"), "");
  parser.value({"--out"}, std::string("out/corpus_v2"), "");
  auto parsed = parser.parse(argv, console);
  // The parser gives either an exit code or the parsed arguments. A code ends the run here, before
  // any table is read or folder made.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  try {
    // The report is complete before anything is created.
    const Json report = corpus::build_schema_report(args.text("robots"), args.text("joints"));
    write_outputs(args.text("out"), "schema_report", report, corpus::render_schema_md(report));
    // These figures come from the report just written, so the line and the files agree. A missing
    // key would throw at this point, with the files already in place and status 1. shown_folder
    // changes only the printed path; the files went to --out as given.
    const Json& cov = report.at("coverage");
    console.out << "[mine_schema] " << report.at("n_robots").get<long long>() << " robots -> "
                << report.at("by_class").size() << " classes; " << cov.at("data_classes_without_archetype").size()
                << " uncovered, " << cov.at("dof_range_mismatches").size() << " DOF mismatches, "
                << cov.at("thin_or_unsupported").size() << " thin archetypes -> " << shown_folder(args.text("out"))
                << "/schema_report.md\n";
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Always writes the grounding report; --apply decides only whether the library is changed
// afterwards. Both branches return 0, so a dry run that flags conflicts still counts as success.
int ground_archetypes_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-ground-archetypes", kGroundDescription);
  parser.raw_description();
  parser.value({"--robots"}, std::string("out/corpus_v2/robots.jsonl"), "");
  parser.value({"--archetypes"}, std::string(), "", ValueType::Text, {}, "ARCHETYPES");
  parser.value({"--out"}, std::string("out/corpus_v2"), "where to write the grounding report");
  parser.flag({"--apply"}, "write refined ranges back to archetypes.json (keeps a .bak)");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string out = args.text("out");
  // An empty text, which is also the default, becomes an unset path and so means the shipped
  // library. The same value goes to build_proposals and apply_proposals, which ties the ranges
  // that are judged to the library that is changed.
  const schema::OptPath library = args.text("archetypes").empty() ? schema::OptPath{} : fs::path(args.text("archetypes"));
  try {
    const Json proposals = corpus::build_proposals(args.text("robots"), library);
    // The reports describe the proposals, so they are written before the
    // library changes and stay when applying fails.
    write_outputs(out, "archetype_grounding", proposals, corpus::render_grounding_md(proposals));
    if (args.flag("apply")) {
      const corpus::AppliedRefinements done = corpus::apply_proposals(proposals, library);
      console.out << "[ground_archetypes] applied " << done.keys << " refinements across " << done.archetypes
                  << " archetypes (backup: " << done.backup.filename().string() << ")\n";
    } else {
      // Keys with a status other than these two are left out of the line, so the two numbers need
      // not add up to all keys. The folder is printed as typed here, not through shown_folder.
      console.out << "[ground_archetypes] dry run: " << count_keys(proposals, "refine") << " refinements, "
                  << count_keys(proposals, "conflict") << " conflicts flagged -> " << out
                  << "/archetype_grounding.md  (re-run with --apply to write)\n";
    }
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kinemora::cli
