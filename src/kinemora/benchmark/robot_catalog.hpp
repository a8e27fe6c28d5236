#pragma once
// The local, versioned catalog of benchmark robots (no download): a JSON file
// listing robots by name with their tags, source and licence, and how each
// is loaded:
//   {"robots": [{"name": "bolt", "tags": ["biped"], "license": "BSD-3-Clause",
//                "kind": "assembly", "source": "robots/bolt"},
//               {"name": "...", "kind": "urdf", "source": "corpus/x/y.urdf",
//                "robot_dir": "corpus/x"}, ...]}
// "source" and "robot_dir" are relative to the shared data folder: "assembly"
// reads <source>/assembly.obj.xz and joints.json (assembly_sample.hpp),
// "urdf" samples the URDF file, its meshes read only inside "robot_dir"
// (default: the URDF's folder).
//
// The catalog file: KINEMORA_BENCH_CATALOG, else bench/catalog.json of the
// source tree (beside the data folder). The shared data folder:
// KINEMORA_SHARED_DIR, else the first "shared" folder found two or three
// levels above the catalog file. Both are read at every call.
//
// Failures (std::runtime_error): an unreadable or malformed catalog, a name
// the catalog does not list ("no robot '<name>' in <catalog>"), an entry
// whose path leaves the shared folder, and the loaders' own errors.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/benchmark/sample.hpp"

namespace kinemora::benchmark {

struct CatalogRobot {
  std::string name;
  std::vector<std::string> tags;
  std::string license;
  std::string kind;    // "assembly" or "urdf"
  std::string source;  // relative to the shared folder
  std::optional<std::string> robot_dir;
};

struct RobotCatalog {
  std::filesystem::path file;
  std::filesystem::path shared_dir;
  std::vector<CatalogRobot> robots;
};

// The licence identifiers a robot may carry to be offered for benchmarking
// (exact spelling): Apache-2.0, BSD, BSD-2-Clause, BSD-3-Clause, Clear BSD,
// CC0-1.0, MIT, Unlicense.
bool is_permissive_spdx(const std::string& license);

struct RobotRow {
  std::string name;
  std::string license_spdx;
  std::vector<std::string> tags;  // sorted
};

// The catalog's robots under a permissive licence, sharing a tag with `tags`
// when that is not empty, sorted by name.
std::vector<RobotRow> list_permissive_robots(const std::vector<std::string>& tags = {},
                                             const std::optional<std::filesystem::path>& catalog = std::nullopt);

// load_sample for the benchmark runner: the sample carries `license_spdx`
// as given, and any failure reads "failed to load '<name>': <reason>".
RobotSample load_robot_sample(const std::string& name, const std::string& license_spdx = "",
                              const std::optional<std::filesystem::path>& catalog = std::nullopt);

std::filesystem::path default_catalog_path();

RobotCatalog read_robot_catalog(const std::optional<std::filesystem::path>& file = std::nullopt);

// The sample of the catalog entry called `name`.
RobotSample load_sample(const std::string& name, const std::optional<std::filesystem::path>& catalog = std::nullopt);
RobotSample load_sample(const RobotCatalog& catalog, const CatalogRobot& robot);

}  // namespace kinemora::benchmark
