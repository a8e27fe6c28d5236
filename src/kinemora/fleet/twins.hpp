#pragma once
// The fleet of a design-sync project: the unit registry and the unit twins.
//
// Project folder (<name> the master robot's name, <serial> a safe serial):
//   fleet.json                               the registry
//                                            ("kinemora.fleet.registry/1")
//   units/<serial>/calibration.json          the unit's calibration
//   units/<serial>/<name>_<serial>.review.json  its review document
//   units/<serial>/<name>_<serial>.urdf ...  its exported package
//
// A safe serial keeps letters and numbers (str.isalnum's, alnum_table.hpp),
// '-' and '_'; every other character becomes '_', then '_' is stripped from
// both ends, and an empty result is "unit". So a unit folder name never holds a separator or a dot
// and stays under units/; the rule is idempotent.
//
// build_unit is the one road to a twin: the master review document with the
// calibration folded in (apply_unit_calibration), renamed <name>_<serial>,
// re-exported through the apply road into the unit folder. The calibration
// copy and the review document are written under temporary names and put in
// place only after the export succeeded, then the registry is rewritten; a
// failed export leaves the unit's files and registry record as they were.
// The registry and every kept file are written atomically. Nothing is
// cached: each call reads the project and the registry afresh.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kinemora/fleet/calibration.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::fleet {

KINEMORA_DECLARE_ERROR(InvalidRegistryError, KinemoraError, "invalid_registry", 422);
KINEMORA_DECLARE_ERROR(UnitNotFoundError, KinemoraError, "unit_not_found", 404);

inline constexpr std::string_view kFleetFile = "fleet.json";
inline constexpr std::string_view kRegistrySchema = "kinemora.fleet.registry/1";
inline constexpr std::string_view kCalibrationFile = "calibration.json";

// The filesystem- and URDF-safe form of a serial.
std::string safe_serial(std::string_view serial);

struct UnitRecord {
  std::string serial;  // safe form; the registry's key
  std::int64_t master_version = 1;
  std::string updated;  // UTC "%Y-%m-%dT%H:%M:%SZ" of the last build
  std::int64_t calibrated_joints = 0;
  std::string notes;

  bool operator==(const UnitRecord&) const = default;
  Json to_dict() const;
  // "serial" required (a number reads as its text); "master_version" 1 and
  // "calibrated_joints" 0 when absent, integers as int() reads them;
  // InvalidRegistryError otherwise.
  static UnitRecord from_dict(const Json& d);
};

struct Fleet {
  std::filesystem::path directory;  // the project folder, as given
  std::string master_name;
  std::vector<UnitRecord> units;  // registration order

  std::filesystem::path path() const;       // <directory>/fleet.json
  std::filesystem::path units_dir() const;  // <directory>/units
  std::filesystem::path unit_dir(std::string_view serial) const;  // units/<safe serial>
  // The record stored under exactly `serial` (not made safe), or null.
  UnitRecord* get(std::string_view serial);
  const UnitRecord* get(std::string_view serial) const;

  Json to_dict() const;
  // Rewrites fleet.json atomically; the project folder must exist.
  std::filesystem::path save() const;
  // An empty registry when fleet.json is no regular file; the file's
  // "master_name", when present, wins over `master_name`.
  static Fleet load(const std::filesystem::path& directory,
                    const std::optional<std::string>& master_name = std::nullopt);
};

struct UnitBuild {
  std::string serial;
  std::filesystem::path directory;
  std::filesystem::path review_path;
  std::optional<std::filesystem::path> urdf_path;
  std::vector<std::string> applied;

  // "unit <serial>: <n> calibrated joint(s) -> <urdf file name | (no urdf)>"
  std::string summary() const;
};

// A record (its unit_id is filled with the serial when empty) or a file.
//
// build_unit: the serial is `serial` when given and not empty, else the
// calibration's unit_id, made safe. Without `options` the export converts
// as the master was converted (the options its review document recorded,
// else the defaults), so a unit re-ingests its CAD the way the master did;
// either way the export makes no review document of its own (apply saves the
// staged unit document beside the unit's package, where the staged file is
// then renamed) and no correction is logged. With `do_export` false nothing is converted (no urdf_path).
using CalibrationSource = std::variant<UnitCalibration*, std::filesystem::path>;

UnitBuild build_unit(const std::filesystem::path& project_dir, CalibrationSource calibration,
                     const std::optional<std::string>& serial = std::nullopt,
                     const std::optional<pipeline::PipelineOptions>& options = std::nullopt, bool do_export = true);

// Every registered unit with a calibration file, in registry order; units
// without one are skipped. The first failing build's error propagates.
std::vector<UnitBuild> rebuild_units(const std::filesystem::path& project_dir,
                                     const std::optional<pipeline::PipelineOptions>& options = std::nullopt,
                                     bool do_export = true);

// Records built from a version below the project's, in registry order.
std::vector<UnitRecord> stale_units(const std::filesystem::path& project_dir);

// The first "*.review.json" (by path) in the unit's folder;
// UnitNotFoundError "no review document for unit <serial> in <folder>".
review::ReviewDocument load_unit_review(const std::filesystem::path& project_dir, std::string_view serial);

}  // namespace kinemora::fleet
