/*
 * Derives per-unit robot files from a project's master review document and keeps a registry of the
 * units built. build_unit folds a calibration into the master, stages the results, moves them into
 * the unit's folder and saves the registry last. rebuild_units repeats this for registered units
 * from their stored calibrations, and stale_units compares the master version in each record with
 * the project's current one. The registry file is the shared state: each operation loads its own
 * copy, and safe_serial ties a serial to its folder.
 */
#include "kinemora/fleet/twins.hpp"

#include <algorithm>
#include <system_error>

#include "kinemora/fleet/alnum_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "kinemora/text.hpp"

namespace kinemora::fleet {
namespace fs = std::filesystem;

namespace {

std::string shown(const Json& v) { return dump_json(v, JsonStyle::Compact, true); }

// Text is taken as it is and other values as compact JSON, so a serial stored as the number 7
// reads as "7".
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v, JsonStyle::Compact); }

std::int64_t to_int(const Json& v, std::string_view key) {
  if (const auto i = rodudevere::int_form(v)) return *i;
  throw InvalidRegistryError("\"" + std::string(key) + "\" is not an integer: " + shown(v));
}

// Files written beside their final names and renamed into place together.
struct Staging {
  fs::path dir;
  // Clears what an interrupted build may have left, so old files cannot mix with the new ones.
  explicit Staging(fs::path d) : dir(std::move(d)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    make_directories(dir);
  }
  // Runs on a throw too, so a failed build leaves no staging folder behind. Files already renamed
  // out are not touched, and the error code keeps a failed removal from throwing out of the
  // destructor.
  ~Staging() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path operator/(const fs::path& name) const { return dir / name; }
};

// The master's source as the unit document must name it: the unit document
// lives in another folder, so a relative file source that the master finds
// beside itself is made absolute.
std::string source_for_unit(const std::string& source, const fs::path& master_review) {
  if (source.empty() || pipeline::is_onshape_source(source) || fs::path(source).is_absolute()) return source;
  const fs::path found = pipeline::locate_source(source, master_review);
  std::error_code ec;
  // A source that cannot be found keeps its original text instead of becoming an absolute path to
  // nothing.
  return fs::exists(found, ec) ? fs::absolute(found).lexically_normal().string() : source;
}

}  // namespace

// Replaces each code point other than a letter, digit or "-" with "_", then strips "_" from both
// ends: "SN 12/7#" becomes "SN_12_7_" and then "SN_12_7". If nothing is left, as with "..", the
// result is "unit". Applying it to its own result changes nothing, which matters because
// build_unit passes an already converted serial to unit_dir, where it is converted again.
std::string safe_serial(std::string_view serial) {
  std::u32string kept;
  for (const char32_t c : decode_utf8_lossy(serial)) kept.push_back(c == U'-' || is_alnum_code_point(c) ? c : U'_');
  const std::string s = encode_utf8(kept);
  const std::size_t a = s.find_first_not_of('_');
  if (a == std::string::npos) return "unit";
  return s.substr(a, s.find_last_not_of('_') - a + 1);
}

Json UnitRecord::to_dict() const {
  Json d = Json::object();
  d["serial"] = serial;
  d["master_version"] = master_version;
  d["updated"] = updated;
  d["calibrated_joints"] = calibrated_joints;
  d["notes"] = notes;
  return d;
}

// Only "serial" is required; other missing keys leave the record's defaults. Unknown keys are
// ignored and are lost at the next save.
UnitRecord UnitRecord::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidRegistryError("unit: expected an object, got " + shown(d));
  if (!d.contains("serial")) throw InvalidRegistryError("unit without \"serial\": " + shown(d));
  UnitRecord r;
  r.serial = as_text(d.at("serial"));
  if (d.contains("master_version")) r.master_version = to_int(d.at("master_version"), "master_version");
  if (d.contains("updated")) r.updated = as_text(d.at("updated"));
  if (d.contains("calibrated_joints")) r.calibrated_joints = to_int(d.at("calibrated_joints"), "calibrated_joints");
  if (d.contains("notes")) r.notes = as_text(d.at("notes"));
  return r;
}

fs::path Fleet::path() const { return directory / kFleetFile; }
fs::path Fleet::units_dir() const { return directory / "units"; }
fs::path Fleet::unit_dir(std::string_view serial) const { return units_dir() / safe_serial(serial); }

// Compares the stored text exactly, without safe_serial, so build_unit looks up the converted
// form. The pointer refers into units and is invalid once that list grows.
const UnitRecord* Fleet::get(std::string_view serial) const {
  const auto it = std::find_if(units.begin(), units.end(), [&](const UnitRecord& r) { return r.serial == serial; });
  return it == units.end() ? nullptr : &*it;
}
UnitRecord* Fleet::get(std::string_view serial) {
  // Dropping const is sound here because this overload is reached only through a non-const Fleet.
  return const_cast<UnitRecord*>(static_cast<const Fleet*>(this)->get(serial));
}

Json Fleet::to_dict() const {
  Json list = Json::array();
  for (const UnitRecord& r : units) list.push_back(r.to_dict());
  Json d = Json::object();
  d["schema"] = kRegistrySchema;
  d["master_name"] = master_name;
  d["units"] = std::move(list);
  return d;
}

fs::path Fleet::save() const {
  std::error_code ec;
  // The project folder must already exist; save does not create it.
  if (!fs::is_directory(directory, ec))
    throw OutputDirError("project folder " + directory.string() + " does not exist");
  write_text_atomic(path(), dump_json(to_dict(), JsonStyle::Indent2, true));
  return path();
}

Fleet Fleet::load(const fs::path& directory, const std::optional<std::string>& master_name) {
  // The given name is only a fallback: "master_name" in the file replaces it. With no registry
  // file the result is an empty fleet, while a malformed one throws.
  Fleet f{directory, master_name.value_or(""), {}};
  std::error_code ec;
  if (!fs::is_regular_file(f.path(), ec)) return f;
  const Json d = read_json_file(f.path());
  if (!d.is_object()) throw InvalidRegistryError(f.path().string() + ": expected an object, got " + shown(d));
  if (d.contains("master_name")) f.master_name = as_text(d.at("master_name"));
  if (const auto it = d.find("units"); it != d.end()) {
    if (!it->is_array()) throw InvalidRegistryError(f.path().string() + ": \"units\" is not a list");
    for (const Json& u : *it) f.units.push_back(UnitRecord::from_dict(u));
  }
  return f;
}

std::string UnitBuild::summary() const {
  return "unit " + serial + ": " + std::to_string(applied.size()) + " calibrated joint(s) -> " +
         (urdf_path ? urdf_path->filename().string() : std::string("(no urdf)"));
}

UnitBuild build_unit(const fs::path& project_dir, CalibrationSource calibration,
                     const std::optional<std::string>& serial,
                     const std::optional<pipeline::PipelineOptions>& options, bool do_export) {
  const rodudevere::SyncProject project = rodudevere::SyncProject::load(project_dir);
  UnitCalibration loaded;
  // Points either at the caller's object or at the local copy loaded from a path. A pointer handed
  // in must not be null, and its object may be changed below.
  UnitCalibration* cal = nullptr;
  if (auto* given = std::get_if<UnitCalibration*>(&calibration)) {
    cal = *given;
  } else {
    loaded = UnitCalibration::load(std::get<fs::path>(calibration));
    cal = &loaded;
  }
  // With neither a serial nor a unit id in the calibration, the unit is called "unit".
  const std::string safe = safe_serial(serial && !serial->empty() ? *serial : cal->unit_id);

  const review::ReviewDocument master = project.review_doc();
  AppliedCalibration folded = apply_unit_calibration(master, *cal);
  // A reference into folded, so the edits below change the unit's document and leave the master as
  // loaded.
  review::ReviewDocument& unit_doc = folded.doc;
  unit_doc.robot_name = project.name + "_" + safe;
  unit_doc.source_input = source_for_unit(unit_doc.source_input, project.review_path());

  Fleet fleet = Fleet::load(project.directory, project.name);
  // Load may have returned an older name from the registry file, so the project's current name is
  // set again before saving.
  fleet.master_name = project.name;

  const fs::path unit_dir = fleet.unit_dir(safe);
  make_directories(unit_dir);
  // Filled in before the save below, so that the stored calibration names its unit. With a
  // calibration passed by pointer the caller sees this change.
  if (cal->unit_id.empty()) cal->unit_id = safe;
  const fs::path review_name = unit_doc.robot_name + ".review.json";
  std::optional<fs::path> urdf_path;
  {
    // The staging folder lies inside the unit folder so that the renames need not cross file
    // systems, where rename fails. The enclosing block removes it before the registry is touched.
    Staging staging(unit_dir / ".build");
    cal->save(staging / kCalibrationFile);
    unit_doc.save(staging / review_name);
    if (do_export) {
      // A copy, so turning off write_review does not reach the caller's options.
      std::optional<pipeline::PipelineOptions> opts = options;
      if (opts) opts->record.write_review = false;
      // The export reads the staged review document. It runs before the renames, so if it throws,
      // the previous calibration and review files stay in place and the registry is not updated.
      urdf_path = pipeline::apply_review(staging / review_name, unit_dir, opts, false).result.urdf_path;
    }
    fs::rename(staging / kCalibrationFile, unit_dir / kCalibrationFile);
    fs::rename(staging / review_name, unit_dir / review_name);
  }

  UnitRecord* record = fleet.get(safe);
  if (!record) {
    fleet.units.push_back(UnitRecord{safe, project.version, "", 0, ""});
    // Taken after push_back, which may move the records and would invalidate an earlier pointer.
    record = &fleet.units.back();
  }
  // This is the version stale_units later compares with the project's.
  record->master_version = project.version;
  record->updated = rodudevere::utc_timestamp();
  record->calibrated_joints = static_cast<std::int64_t>(folded.applied.size());
  record->notes = cal->notes;
  fleet.save();
  return UnitBuild{safe, unit_dir, unit_dir / review_name, urdf_path, std::move(folded.applied)};
}

std::vector<UnitBuild> rebuild_units(const fs::path& project_dir,
                                     const std::optional<pipeline::PipelineOptions>& options,
                                     bool do_export) {
  const rodudevere::SyncProject project = rodudevere::SyncProject::load(project_dir);
  // A snapshot for the loop: build_unit loads and saves its own copy of the registry, so the list
  // walked here does not change underneath it.
  const Fleet fleet = Fleet::load(project.directory, project.name);
  std::vector<UnitBuild> out;
  for (const UnitRecord& r : fleet.units) {
    const fs::path cal = fleet.unit_dir(r.serial) / kCalibrationFile;
    std::error_code ec;
    // A unit without a stored calibration is left out of the result, not reported as an error.
    if (!fs::is_regular_file(cal, ec)) continue;
    // The recorded serial is passed along so that the unit keeps its folder even if the
    // calibration names another id. A throw ends the loop, and units rebuilt before it stay
    // rebuilt.
    out.push_back(build_unit(project_dir, cal, r.serial, options, do_export));
  }
  return out;
}

std::vector<UnitRecord> stale_units(const fs::path& project_dir) {
  const rodudevere::SyncProject project = rodudevere::SyncProject::load(project_dir);
  const Fleet fleet = Fleet::load(project.directory, project.name);
  std::vector<UnitRecord> out;
  // A record at version 3 is stale when the project is at 5; an equal or higher version is not.
  for (const UnitRecord& r : fleet.units)
    if (r.master_version < project.version) out.push_back(r);
  return out;
}

review::ReviewDocument load_unit_review(const fs::path& project_dir, std::string_view serial) {
  const rodudevere::SyncProject project = rodudevere::SyncProject::load(project_dir);
  const Fleet fleet = Fleet::load(project.directory, project.name);
  const fs::path dir = fleet.unit_dir(serial);
  std::vector<fs::path> found;
  std::error_code ec;
  // A missing or unreadable folder sets ec and skips the loop, so it ends in the same
  // UnitNotFoundError as a folder without a review document.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The suffix is 12 characters long, so the size test asks for at least one character before
    // it. Names with a leading dot are passed over.
    if (name.size() > 12 && name.front() != '.' && name.ends_with(".review.json")) found.push_back(it->path());
  }
  if (found.empty())
    throw UnitNotFoundError("no review document for unit " + std::string(serial) + " in " + dir.string());
  // Directory order is unspecified. Sorting makes the choice repeatable when several documents are
  // present: "arm_A.review.json" is taken before "rig_A.review.json".
  std::sort(found.begin(), found.end());
  return review::ReviewDocument::load(found.front());
}

}  // namespace kinemora::fleet
