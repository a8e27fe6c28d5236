// The doctor's audit over the shared corpus of real robot descriptions (no
// meshes ship with it): every URDF that urdfdom accepts is audited without an
// exception, and each of its mesh references is reported as missing.
// The corpus is found through $KINEMORA_CORPUS_DIR or as shared/corpus in a
// folder above the repository; without it the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "support/run_command.hpp"

namespace kinemora::ros2::doctor {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> corpus_dir() {
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR"); env != nullptr && *env != '\0') return fs::path(env);
  for (fs::path p = fs::absolute(KINEMORA_TEST_FIXTURES); p.has_relative_path(); p = p.parent_path()) {
    if (fs::exists(p / "shared" / "corpus" / "INDEX.tsv")) return p / "shared" / "corpus";
  }
  return std::nullopt;
}

// The URDF paths INDEX.tsv lists (column 1 the path, column 2 the format).
std::vector<fs::path> corpus_urdfs(const fs::path& dir) {
  std::vector<fs::path> out;
  std::ifstream index(dir / "INDEX.tsv");
  std::string line;
  std::getline(index, line);  // header
  while (std::getline(index, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos && line.compare(tab + 1, 5, "urdf\t") == 0) out.push_back(dir / line.substr(0, tab));
  }
  return out;
}

TEST(DoctorCorpus, AcceptedUrdfsAuditCleanlyAndNameTheirMissingMeshes) {
  const auto dir = corpus_dir();
  if (!dir) GTEST_SKIP() << "no shared corpus";
  if (!fs::exists("/usr/bin/check_urdf")) GTEST_SKIP() << "check_urdf not installed";
  int audited = 0;
  for (const fs::path& file : corpus_urdfs(*dir)) {
    SCOPED_TRACE(file.string());
    if (kinemora::testing::run_command({"/usr/bin/check_urdf", file.string()}).exit_code != 0) continue;
    const formats::XmlElement root = formats::parse_xml(read_text_file(file), file.string());
    std::vector<Finding> findings;
    ASSERT_NO_THROW(findings = audit_urdf(root, MeshResolver(file.parent_path())));
    ++audited;
    std::set<std::string> reported;
    for (const Finding& f : findings) {
      if (f.code == "missing_mesh") reported.insert(f.message);
    }
    for (const auto& link : root.children) {
      if (link.name != "link") continue;
      for (const auto& shape : link.children) {
        const auto* geometry = shape.find("geometry");
        const auto* mesh = geometry ? geometry->find("mesh") : nullptr;
        const std::string* ref = mesh ? mesh->attribute("filename") : nullptr;
        if ((shape.name != "visual" && shape.name != "collision") || ref == nullptr) continue;
        const std::string expected = "link '" + display_name(link.attribute("name")) + "' mesh '" + *ref +
                                     "' was not found under the search folders";
        EXPECT_TRUE(reported.count(expected)) << expected;
      }
    }
  }
  EXPECT_GT(audited, 0);
  std::cout << "[ corpus ] " << audited << " URDFs accepted by check_urdf audited\n";
}

}  // namespace
}  // namespace kinemora::ros2::doctor
