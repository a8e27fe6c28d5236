#pragma once
// The xacro harvest: the top-level xacro files below dataset roots expanded
// by the project's own xacro engine into flat URDF files, for the corpus
// tools that read URDF only.
//
// Expansion sees only what the harvest gives it: a package index built from
// the package.xml files under the roots (for $(find)), the roots as the
// folders files may be read from, no arguments and an empty environment.
// Nothing of the process environment is read or changed.
//
// Output layout mirrors the sub-path below each root, so two files of one
// repository never land on one name: <root>/<repo>/a/b/arm.urdf.xacro is
// written as <out>/<repo>/a/b/arm.urdf. A file lying directly in a root takes
// its own file name as repository folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/corpus/ordered_map.hpp"
#include "kinemora/json.hpp"
#include "kinemora/xacro/context.hpp"

namespace kinemora::corpus {

// Words whose presence in a file name (lower-cased, anywhere) marks an
// include-only fragment: macro, material, Gazebo and similar files.
inline constexpr std::array<std::string_view, 15> kFragmentMarkers = {
    "macro", "config", "material", "common",  "transmission", "gazebo", "color",  "util",
    "inertia", "sensor", "_inc",   "include", "properties",   "params", "plugin"};

// True when the file name alone (all suffixes, lower-cased) holds a marker.
bool is_fragment(const std::filesystem::path& path);

// What one expansion gave: the flat text when `status` is "ok". Statuses:
// "ok" (a robot with at least one URDF joint: a <joint> carrying a type),
// "macro_only" (a robot element with no content: a file of macro
// definitions only), "no_joints" (anything else: no "<robot", no typed
// joint, an SRDF), "error:<Type>" (the engine failed; `message` holds its
// text).
struct XacroOutcome {
  std::optional<std::string> text;
  std::string status;
  std::string message;
};

XacroOutcome expand_one(const std::filesystem::path& path, const xacro::Inputs& inputs);

// The inputs a harvest expands with: packages of every package.xml under
// the existing roots, those roots as readable folders.
xacro::Inputs harvest_inputs(const std::vector<std::filesystem::path>& roots);

// "arm.urdf.xacro" -> "arm", "arm.xacro" -> "arm" (suffixes compared
// lower-cased), anything else unchanged.
std::string flat_stem(std::string_view file_name);

struct HarvestStats {
  std::int64_t candidates = 0;
  std::int64_t fragments_skipped = 0;
  std::int64_t expanded = 0;
  std::int64_t macro_only = 0;
  std::int64_t no_joints = 0;
  std::int64_t errors = 0;
  // Error status -> files, by count descending, first met first on a tie.
  std::vector<std::pair<std::string, std::int64_t>> error_reasons;
};

// Expands every top-level xacro file (name ending ".xacro" exactly, no
// "/.git/" on its path, not a fragment) below each existing root, in sorted
// path order, writing each "ok" result atomically to its mirrored path under
// `out` (created when missing). Writes `out`/manifest.json (layout of
// harvest_manifest) at the end of every run. Errors of single expansions are
// counted; failures to walk or write end the run.
HarvestStats expand_harvest(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& out);

// One expanded file as the manifest lists it.
struct HarvestedFile {
  std::string path;     // below `out`, with '/'
  std::string source;   // the xacro file below its root, with '/'
  std::string root;     // the root's folder name
  std::string license;
  std::string license_class;
};

// One failed file: its path below its root, status and engine message.
struct HarvestFailure {
  std::string source;
  std::string root;
  std::string status;
  std::string message;
};

// manifest.json: {"repos": [{"dest", "license", "license_class"}, ...] in
// ascending dest order, "stats": the counts, "files": [...], "failures":
// [...]}; one-space indent, non-ASCII escaped, no final newline. A dataset
// catalog reads "repos" as the licence of each repository folder.
std::string harvest_manifest(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& repos,
                             const HarvestStats& stats, const std::vector<HarvestedFile>& files,
                             const std::vector<HarvestFailure>& failures);

// {'error:NameError': 2, 'error:ParseError': 1}: the error reasons in their
// ranked order, statuses as Python string literals.
std::string error_reasons_text(const HarvestStats& stats);

// The run statistics as the command prints them and the manifest holds them.
Json harvest_stats_json(const HarvestStats& stats);

}  // namespace kinemora::corpus
