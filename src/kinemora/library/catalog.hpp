#pragma once
// The standard-part catalog: off-the-shelf parts (servos, motors, bearings,
// fasteners, hinges, sensors) recognised by a name fingerprint and by their
// key dimensions, with the joint and the sensor each part implies.
//
// Catalog file (UTF-8 JSON): {"entries": [row, ...]}; other top-level keys are
// ignored, a missing "entries" is an empty catalog, row order is the
// tie-break of identify(). A row:
//   "name"         text, required, not empty
//   "class"        text, default "unknown" (exact, case-sensitive)
//   "name_patterns" list of texts, lower-cased at load
//   "key_dims_mm"  three positive numbers (or numeric texts), any order,
//                  sorted largest first at load; absent, null or [] = none
//   "dim_tol"      number >= 0, default 0.2 (fraction of each key dimension)
//   "joint"        {"type": joint kind text, "actuated": true/false,
//                   "limits_deg": [lo, hi] (only with type "revolute" or no
//                   type), "limits_mm": [lo, hi] (only with type "prismatic"
//                   or no type)}; lo <= hi, both finite
//   "sensor"       {"type": "lidar"|"camera"|"imu" (any other text: no
//                   sensor), "update_rate" > 0, "samples" >= 1 (a number is
//                   truncated toward zero, a text must spell a whole number),
//                   "min_range" >= 0, "max_range" > min_range, "topic" (a ROS
//                   topic name), "hfov" in (0, 2*pi], "width", "height"
//                   positive integers}
// Loading validates each row on its own: a row that breaks any rule above is
// skipped whole (never half used) and gives one warning line naming the file,
// the row index and the reason; the other rows load. A file that cannot be
// used at all (missing, not JSON, top level not an object, "entries" not a
// list) gives an empty catalog; an unreadable or malformed file is warned
// about, a missing file is not.
//
// catalog_path(explicit): `explicit` when non-empty, else KINEMORA_CATALOG
// when set and non-empty (read at every call), else the packaged
// data/library/catalog.json (data-directory resolver).
// load_catalog(path): never throws. Good loads are kept in a thread-safe
// process-wide LRU cache of 4 paths keyed by the resolved path text; a
// cached file is not re-read when it changes; a failed load is not cached.
// Warnings go to standard error, each once per process.
//
// Case folding of names: ASCII only. A-Z fold to a-z; every other byte,
// UTF-8 sequences included, compares exactly. The same rule as the name
// tokenizer (joints/tokenize.hpp) and the density catalog.
//
// identify(part, catalog): name test (a pattern is a substring of the
// ASCII-lower-cased part name) and dimension test (the part's key dimensions
// -- oriented-bounding-box edge lengths in mm, largest first; axis-aligned
// extents when the box cannot be computed; (0,0,0) without vertices -- each
// within dim_tol of the row's, inclusive). Priority: name and dimensions 3,
// name only 2, dimensions only 1 (never for an actuator class). The highest
// priority wins, the first row of equal priority; a priority-3 row ends the
// scan. A name-only winner that is a sensor row without key dimensions (a
// generic row: "camera") gives way to the first sensor row of its class and
// sensor type the part matches by dimensions: the name says what the part
// is, the size which product. Returns a pointer into `catalog`, or nullptr.
// named_as_its_kind(entry, name, catalog): the name matches the row, or a
// sensor row without key dimensions of the same class and sensor type.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::library {

inline constexpr const char* kCatalogEnv = "KINEMORA_CATALOG";

// Lowest confidence an authoritative (strong or fallback) catalog match leaves.
inline constexpr double kLibraryConfidence = 0.95;
// Lowest confidence a weak catalog enrichment leaves.
inline constexpr double kEnrichConfidenceFloor = 0.9;
// Default snap angle of the actuator axis snap, degrees.
inline constexpr double kAxisPriorSnapDeg = 20.0;
// Default reach of a servo's datasheet limits: metres and degrees.
inline constexpr double kServoDriveMaxDistM = 0.03;
inline constexpr double kServoDriveMaxAngleDeg = 30.0;

// "servo", "motor", "gear", "stepper".
bool is_actuator_class(std::string_view cls) noexcept;
// "bearing", "fastener": the only classes a catalog match sets authoritatively.
bool is_strong_class(std::string_view cls) noexcept;
// "hinge": may override a weak geometric reading on its name alone.
bool is_name_only_fallback_class(std::string_view cls) noexcept;

// The joint a catalog part implies, validated at load.
struct CatalogJoint {
  bool declared = false;  // the row had a non-empty "joint" object
  std::optional<JointKind> type;
  std::optional<bool> actuated;
  std::optional<std::pair<double, double>> limits_deg;
  std::optional<std::pair<double, double>> limits_mm;
};

// A number as the file gave it: integers and floats print differently
// ("10" and "10.0").
struct SensorNumber {
  double value = 0.0;
  bool integer = false;
};

// The sensor a catalog part carries, validated at load. `type` is kept as
// given; only "lidar", "camera" and "imu" make the part a sensor.
struct SensorSettings {
  bool declared = false;  // the row had a non-empty "sensor" object
  std::optional<std::string> type;
  std::optional<SensorNumber> update_rate;
  std::optional<long long> samples;
  std::optional<SensorNumber> min_range;
  std::optional<SensorNumber> max_range;
  std::optional<std::string> topic;
  std::optional<SensorNumber> hfov;
  std::optional<long long> width;
  std::optional<long long> height;

  // Reads and checks one "sensor" object; throws std::invalid_argument with
  // the reason.
  static SensorSettings from_json(const Json& object);
};

struct CatalogEntry {
  std::string name;
  std::string cls = "unknown";
  std::vector<std::string> name_patterns;          // lower case
  std::optional<std::vector<double>> key_dims_mm;  // three, largest first
  double dim_tol = 0.2;
  CatalogJoint joint;
  SensorSettings sensor;

  // Reads and checks one row; throws std::invalid_argument with the reason.
  static CatalogEntry from_json(const Json& row);
};

using Catalog = std::vector<CatalogEntry>;
using CatalogPtr = std::shared_ptr<const Catalog>;

// The rows of one file and the warnings reading it gave (one per skipped
// row; one for an unusable file). Reads the file afresh, no cache.
struct CatalogRead {
  Catalog entries;
  std::vector<std::string> warnings;
  bool usable = false;  // false: missing or unusable file, nothing cached
};
CatalogRead read_catalog_file(const std::filesystem::path& file);

std::filesystem::path catalog_path(const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

// Never null, possibly empty.
CatalogPtr load_catalog(const std::optional<std::filesystem::path>& path = std::nullopt);

// Drops every cached catalog and the memory of warned files (tests).
void clear_catalog_cache();

// Key dimensions of a part: millimetres, largest first. Measured once per
// shape: a part moved whole, or turned from one axis onto another, is not
// measured again: the sizes are remembered by the shape (the vertices
// relative to the first one, to a quarter nanometre, the axes in a
// canonical order and sign) as first measured.
std::array<double, 3> extents_mm(const AssemblyPart& part);
// Measures, on several threads, the extents of every part whose
// axis-aligned box leaves some entry of `catalog` able to match it by
// dimensions, so the catalogue passes that follow find them remembered.
// identify() makes the same test and measures no part that fails it.
void measure_extents(const std::vector<AssemblyPart>& parts, const Catalog& catalog);
bool name_matches(const CatalogEntry& entry, std::string_view name);
bool dims_match(const CatalogEntry& entry, const std::array<double, 3>& extents_mm);

// The result points into `catalog`: keep it alive while using the entry.
// Callers load the catalog once (load_catalog) and identify many parts.
const CatalogEntry* identify(const AssemblyPart& part, const Catalog& catalog);
bool named_as_its_kind(const CatalogEntry& entry, std::string_view name, const Catalog& catalog);

}  // namespace kinemora::library
