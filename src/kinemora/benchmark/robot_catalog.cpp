/*
 * Reads a JSON catalog of robots, lists those with accepted licences and loads a chosen one as a
 * sample. Loading by name reads the catalog afresh, finds the entry and hands it to the assembly
 * or URDF loader according to its kind. Source paths are resolved below a shared data folder that
 * is located while the catalog is read. Listing never touches that folder, so it works even when
 * none was found.
 */
#include "kinemora/benchmark/robot_catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/json.hpp"

namespace kinemora::benchmark {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so the defaults still apply.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// `relative` below the shared folder; a path that climbs out is refused.
fs::path under_shared(const RobotCatalog& catalog, const std::string& relative) {
  const fs::path rel = fs::path(relative).lexically_normal();
  // Normalising first brings any climb to the front: "a/../../b" becomes "../b" and is refused,
  // while "a/../b" becomes "b" and is kept. The empty test must come first, as begin() of an empty
  // path cannot be dereferenced.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
    throw std::runtime_error("catalog path '" + relative + "' leaves the shared folder");
  return catalog.shared_dir / rel;
}

}  // namespace

bool is_permissive_spdx(const std::string& license) {
  static constexpr std::array<std::string_view, 8> kPermissive = {
      "Apache-2.0", "BSD", "BSD-2-Clause", "BSD-3-Clause", "Clear BSD", "CC0-1.0", "MIT", "Unlicense"};
  // The match is exact and case-sensitive, so "mit" or an empty licence is not accepted.
  return std::find(kPermissive.begin(), kPermissive.end(), license) != kPermissive.end();
}

std::vector<RobotRow> list_permissive_robots(const std::vector<std::string>& tags, const std::optional<fs::path>& file) {
  std::vector<RobotRow> rows;
  for (const CatalogRobot& r : read_robot_catalog(file).robots) {
    if (!is_permissive_spdx(r.license)) continue;
    // One shared tag is enough to keep a robot, and an empty `tags` turns the filter off.
    if (!tags.empty() && std::none_of(r.tags.begin(), r.tags.end(), [&](const std::string& t) {
          return std::find(tags.begin(), tags.end(), t) != tags.end();
        }))
      continue;
    RobotRow row{r.name, r.license, r.tags};
    std::sort(row.tags.begin(), row.tags.end());
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const RobotRow& a, const RobotRow& b) { return a.name < b.name; });
  return rows;
}

RobotSample load_robot_sample(const std::string& name, const std::string& license_spdx,
                              const std::optional<fs::path>& file) {
  RobotSample sample;
  try {
    sample = load_sample(name, file);
  } catch (const std::exception& e) {
    throw std::runtime_error("failed to load '" + name + "': " + e.what());
  }
  // The caller's licence replaces the one from the catalog, even when it is empty.
  sample.license_spdx = license_spdx;
  return sample;
}

fs::path default_catalog_path() {
  if (const auto file = env("KINEMORA_BENCH_CATALOG")) return *file;
  return data_dir().parent_path() / "bench" / "catalog.json";
}

RobotCatalog read_robot_catalog(const std::optional<fs::path>& file) {
  RobotCatalog catalog;
  catalog.file = file.value_or(default_catalog_path());
  const Json doc = read_json_file(catalog.file);
  if (const auto shared = env("KINEMORA_SHARED_DIR")) {
    catalog.shared_dir = *shared;
  } else {
    const fs::path here = fs::absolute(catalog.file).parent_path();
    // Tries two and then three levels above the catalog's folder, and the first existing folder
    // wins. For a catalog in /w/app/bench the first candidate is /w/shared. If neither exists,
    // shared_dir stays empty, which is an error only once a sample is loaded.
    for (const fs::path& candidate : {here / ".." / ".." / "shared", here / ".." / ".." / ".." / "shared"}) {
      std::error_code ec;
      if (fs::is_directory(candidate, ec)) {
        catalog.shared_dir = candidate.lexically_normal();
        break;
      }
    }
  }
  try {
    for (const Json& r : doc.at("robots")) {
      CatalogRobot robot;
      robot.name = r.at("name").get<std::string>();
      robot.tags = r.value("tags", std::vector<std::string>{});
      // A missing licence becomes an empty string, which keeps the robot out of the permissive
      // list but does not stop it from being loaded by name.
      robot.license = r.value("license", std::string());
      robot.kind = r.at("kind").get<std::string>();
      robot.source = r.at("source").get<std::string>();
      if (r.contains("robot_dir")) robot.robot_dir = r.at("robot_dir").get<std::string>();
      catalog.robots.push_back(std::move(robot));
    }
  } catch (const Json::exception& e) {
    // One malformed entry rejects the whole catalog. Only JSON errors are reworded here; a failure
    // to read the file happens before the try and passes through unchanged.
    throw std::runtime_error("malformed robot catalog " + catalog.file.string() + ": " + e.what());
  }
  return catalog;
}

RobotSample load_sample(const RobotCatalog& catalog, const CatalogRobot& robot) {
  if (catalog.shared_dir.empty())
    throw std::runtime_error("no shared data folder for " + catalog.file.string() + " (set KINEMORA_SHARED_DIR)");
  if (robot.kind == "assembly") return load_assembly_sample(under_shared(catalog, robot.source), robot.name, robot.license);
  if (robot.kind == "urdf") {
    const fs::path urdf = under_shared(catalog, robot.source);
    // Without a "robot_dir" the URDF's own folder is used. A robot whose files lie outside that
    // folder needs the entry.
    const fs::path dir = robot.robot_dir ? under_shared(catalog, *robot.robot_dir) : urdf.parent_path();
    return load_sample_from_file(urdf, robot.name, robot.license, dir);
  }
  throw std::runtime_error("robot '" + robot.name + "' has the unknown kind '" + robot.kind + "'");
}

RobotSample load_sample(const std::string& name, const std::optional<fs::path>& file) {
  const RobotCatalog catalog = read_robot_catalog(file);
  // Names compare exactly, and the first entry wins if a name occurs twice.
  for (const CatalogRobot& robot : catalog.robots)
    if (robot.name == name) return load_sample(catalog, robot);
  throw std::runtime_error("no robot '" + name + "' in " + catalog.file.string());
}

}  // namespace kinemora::benchmark
