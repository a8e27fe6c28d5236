/*
 * Turns a finished dataset catalog into the corpus tables and prints a short summary of them. The
 * options are parsed first, then the catalog path is checked, and only then does
 * corpus::build_catalog_tables do the work and return the report that supplies the printed counts.
 * Each stage can end the run with its own status, so the summary appears only after a build that
 * did not throw.
 */
#include "kinemora/cli/build_catalog_command.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>

#include "kinemora/corpus/catalog.hpp"
#include "kinemora/corpus/catalog_tables.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int build_catalog_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-build-catalog", "Build the v2 multi-format training corpus.");
  parser.value({"--catalog"}, std::string("out/dataset_catalog/catalog.json"), "");
  parser.value({"--out"}, std::string("out/corpus_v2"), "");
  parser.flag({"--permissive-only"}, "Keep only license_class==permissive rows (shipped-model gate).");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string catalog = args.text("catalog");
  const std::string out = args.text("out");
  std::error_code ec;
  // With the error_code overload a path that cannot be examined does not throw; it reads as absent
  // and takes this same exit.
  if (!fs::exists(catalog, ec)) {
    console.out << "[build_catalog] catalog not found: " << catalog << "\n";
    console.out << "[build_catalog] build it first: kinemora-catalog --roots ...\n";
    return 1;
  }
  Json report;
  try {
    report = corpus::build_catalog_tables(catalog, out, args.flag("permissive_only"));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  // Every key asked for here must be in the report, since at() throws on an absent one.
  const auto n = [&](const char* key) { return report.at(key).get<std::int64_t>(); };
  console.out << "[build_catalog] " << n("robots") << " robots / " << n("joints") << " joints -> " << out << "\n";
  console.out << "  formats: " << corpus::counts_text(report.at("by_format")) << "\n";
  console.out << "  classes: " << corpus::counts_text(report.at("by_class")) << "\n";
  console.out << "  limits/effort/velocity present: " << n("limits_present") << "/" << n("effort_present") << "/"
              << n("velocity_present") << "\n";
  return 0;
}

}  // namespace kinemora::cli
