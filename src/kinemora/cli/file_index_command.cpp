/*
 * Builds the file-backed robot index from a catalog and writes it out, printing a line after each
 * of the two stages. The options settle three inputs and one output path, and a missing catalog
 * ends the run before the builder starts. The index is held in memory between build and write, so
 * a build that throws never reaches the output file. Exceptions from either stage become one error
 * line and exit code 1.
 */
#include "kinemora/cli/file_index_command.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/retrieval/file_index.hpp"
#include "kinemora/retrieval/robot_index.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int build_file_index_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-build-file-index", "Build the P1 file-backed retrieval index.");
  parser.value({"--catalog"}, retrieval::default_catalog_path().string(), "The dataset catalog to read.");
  parser.value({"--repo-root"}, retrieval::default_repo_root().string(),
               "The project root the catalog's relative paths start from.");
  parser.value({"--datasets"}, std::string(),
               "The harvested repositories $(find) resolves against (default: <repo-root>/datasets).");
  parser.value({"--out"}, retrieval::urdf_index_path().string(), "The index file to write.");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const fs::path catalog = args.text("catalog");
  const fs::path repo_root = args.text("repo_root");
  // The default depends on another option, so it can only be worked out after parsing: --repo-root
  // /data without --datasets gives /data/datasets.
  const fs::path datasets = args.text("datasets").empty() ? repo_root / "datasets" : fs::path(args.text("datasets"));
  const fs::path out = args.text("out");
  // With the error_code overload a path that cannot be examined counts as not found instead of
  // throwing outside the try block.
  std::error_code ec;
  if (!fs::exists(catalog, ec)) {
    console.out << "[build_file_index] catalog not found: " << catalog.string() << " -- run corpus.catalog first\n";
    return 1;
  }
  try {
    const retrieval::FileIndexBuild build = retrieval::build_file_index(catalog, repo_root, datasets);
    const std::size_t indexed = build.index.at("n_robots").get<std::size_t>();
    console.out << "[build_file_index] " << build.seen << " permissive candidates, " << indexed << " indexed, "
                << build.skipped << " skipped (parse/xacro failure or empty)\n";
    // The candidate counts are already printed by now, so a failed write shows them followed by
    // the error line, without the "robots ->" line.
    retrieval::write_robot_index(build.index, out);
    console.out << "[build_file_index] " << indexed << " robots -> " << out.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kinemora::cli
