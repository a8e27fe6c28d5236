/*
 * Builds the dataset catalog from a set of root folders and prints its counts. The options are
 * turned into paths and handed to corpus::build, which writes the files and returns a stats
 * object; the summary figures are read from that object. Nothing is printed until the build has
 * returned, so an exception leaves just the error line and status 1.
 */
#include "kinemora/cli/catalog_command.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/corpus/catalog.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

// Shown as the program's help text, so an edit here changes user-visible output. Adjacent literals
// are joined with nothing between them: under "Run:" the two folder names end up on one line,
// parted by the blanks that close the first literal.
constexpr const char* kDescription =
    "Dataset catalog builder \u2014 turn raw downloaded repos into a clean, acknowledged corpus.\n"
    "\n"
    "The goal is a *well-established, multi-purpose* dataset, not a pile of cloned repos:\n"
    "every model file gets a normalized record with provenance, license (for proper\n"
    "acknowledgement), content classification, quality flags, and a content hash so exact\n"
    "duplicates across sources are collapsed. The result supports the current CAD->URDF\n"
    "work **and** future uses (object/grasp assets, format translation, QA), because the\n"
    "catalog is format-aware (URDF / Xacro / SDF / MJCF) and asset-aware (robot vs object).\n"
    "\n"
    "Outputs (under ``--out``):\n"
    "  * ``catalog.json``      \u2014 one record per discovered model file (the machine index).\n"
    "  * ``CATALOG.md``        \u2014 human-readable provenance + LICENSE acknowledgement tables.\n"
    "  * ``catalog_stats.json``\u2014 aggregates (by kind / format / license / source, dedup).\n"
    "\n"
    "Run:\n"
    "    kinemora-catalog --roots datasets/awesome_robot_descriptions         "
    "datasets/ros_description_repos --out out/dataset_catalog\n"
    "\n"
    "Stdlib + the existing tolerant URDF parser only. Idempotent and fail-soft per file.";

// The folder as the user reads it: lexically normal, no trailing slash.
std::string shown_folder(const fs::path& p) {
  // "out/./dataset_catalog/" becomes "out/dataset_catalog/" and then loses its slash. The size
  // test in the loop keeps the root folder "/" from shrinking to an empty string.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

int catalog_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-catalog", kDescription);
  parser.raw_description();
  // The spec is filled in by hand because this option is both required and takes one or more
  // values; the two options after it have defaults and go through parser.value.
  ArgSpec roots;
  roots.flags = {"--roots"};
  roots.kind = ArgKind::OneOrMore;
  roots.required = true;
  roots.help = "Dataset root dirs (each immediate subdir = one repo).";
  parser.add(roots);
  parser.value({"--out"}, std::string("out/dataset_catalog"), "Where to write catalog.json / CATALOG.md / stats.");
  parser.value({"--verified-flat-dataset"},
               std::string("datasets/urdf_files_dataset-main/urdf_files_dataset-main"),
               "A compiled flat-URDF dataset to ingest with cross-verified (not blanket-trusted) licensing -- see "
               "discover_verified_flat_dataset. Pass a nonexistent path to skip.");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  std::vector<fs::path> root_paths;
  // The list comes back as an optional. Since --roots is required, the empty fallback only spares
  // this line from dereferencing an unset value.
  for (const std::string& r : args.list("roots").value_or(std::vector<std::string>{})) root_paths.emplace_back(r);
  const fs::path out = args.text("out");
  Json stats;
  try {
    // The output folder goes to the build exactly as typed; shown_folder tidies only the copy
    // printed in the last line.
    stats = corpus::build(root_paths, out, fs::path(args.text("verified_flat_dataset")));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  // Counts are read as 64-bit integers, and at() throws if the stats lack one of the keys named
  // below.
  const auto n = [&](const char* key) { return stats.at(key).get<std::int64_t>(); };
  console.out << "[catalog] " << n("total_model_files") << " model files -> " << n("unique_after_dedup")
              << " unique (" << n("duplicates_collapsed") << " dups collapsed)\n";
  console.out << "[catalog] robots=" << n("robots") << " objects=" << n("objects")
              << " permissive_robots=" << n("permissive_robots") << "\n";
  console.out << "[catalog] formats=" << corpus::counts_text(stats.at("by_format")) << "\n";
  console.out << "[catalog] licenses=" << corpus::counts_text(stats.at("by_license_class")) << "\n";
  console.out << "[catalog] joint mix=" << corpus::counts_text(stats.at("joint_type_mix")) << "\n";
  console.out << "[catalog] wrote catalog.json / CATALOG.md / catalog_stats.json -> " << shown_folder(out) << "\n";
  return 0;
}

}  // namespace kinemora::cli
