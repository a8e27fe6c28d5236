// The user sensors of a job: the sidecar out/user_sensors.json and the
// Gazebo blocks spliced from it into the job's URDF files.
#include <algorithm>
#include <set>
#include <system_error>

#include <pugixml.hpp>

#include "kinemora/fs.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;
namespace {

// The link names of a URDF file; none when it does not read as a robot.
std::optional<std::set<std::string>> urdf_links(const fs::path& urdf) {
  // No value and an empty set mean different things to add_sensor: without a value it skips the
  // link check, while an empty set makes it refuse every link.
  std::error_code ec;
  if (!fs::is_regular_file(urdf, ec)) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_file(urdf.c_str()) || std::string_view(doc.document_element().name()) != "robot") return std::nullopt;
  std::set<std::string> links;
  // Only direct children of the root are visited. A link without a name attribute is entered as
  // the empty string.
  for (auto link : doc.document_element().children("link")) links.insert(link.attribute("name").value());
  return links;
}

// Treats a null value like a missing key. The pointer refers into `map`, so it is good only while
// that object lives and is not changed.
const Json* member(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Separates "not given" from "given wrongly": missing or null yields no value, while a number,
// list or other non-text value is refused with the key named in the message.
std::optional<std::string> text_member(const Json& map, const char* key) {
  const Json* v = member(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw InvalidJobActionError(std::string("sensor '") + key + "' must be text");
  return v->get<std::string>();
}

}  // namespace

fs::path JobStore::user_sensors_path(const JobFields& job) { return actions::out_dir(job) / "user_sensors.json"; }

// A missing, unreadable or unparsable sidecar gives an empty list, so callers need no case of
// their own for a job that has no user sensors yet. Entries that are not objects are dropped one
// by one, and the rest keep their order.
std::vector<Json> JobStore::load_user_sensors(const JobFields& job) {
  const fs::path path = user_sensors_path(job);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  try {
    const Json value = parse_json(read_text_file(path));
    // Only this store writes the file: anything but a list of objects is
    // not ours and counts as no sensors.
    if (!value.is_array()) return {};
    std::vector<Json> out;
    for (const Json& entry : value)
      if (entry.is_object()) out.push_back(entry);
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

void JobStore::save_user_sensors(const JobFields& job, const std::vector<Json>& sensors) {
  write_text_atomic(user_sensors_path(job), dump_json(Json(sensors), JsonStyle::Indent2, true));
}

// Works from the saved sidecar, not from a list in memory, so new sensors must be saved before
// this is called. With no sensors it returns without opening a URDF.
void JobStore::reinject_user_sensors(const JobFields& job) {
  const std::vector<Json> sensors = load_user_sensors(job);
  if (sensors.empty()) return;
  const fs::path out = actions::out_dir(job);
  std::vector<fs::path> urdfs;
  std::error_code ec;
  // With the error_code overload a folder that cannot be opened yields an empty range, and so no
  // files to splice. Subfolders are not searched.
  for (const auto& entry : fs::directory_iterator(out, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".urdf") urdfs.push_back(entry.path());
  // Directory order is unspecified; sorting makes the order of splicing, and so the file whose
  // error is reported first, the same on each run.
  std::sort(urdfs.begin(), urdfs.end());
  for (const fs::path& urdf : urdfs) {
    const std::string text = read_text_file(urdf);
    std::string spliced;
    try {
      spliced = review::splice_user_sensors(text, sensors);
    } catch (const review::AuthoringError& e) {
      throw InvalidJobActionError(e.what());
    }
    // A file whose text already matches is not rewritten.
    if (spliced != text) write_text_atomic(urdf, spliced);
  }
}

// Checks the request fully before touching the sidecar, then saves, splices and persists in that
// order. The sidecar comes first because the splice reads the sensors back from it.
JobPtr JobStore::add_sensor(const std::string& job_id, const Json& sensor) {
  const JobPtr job = find_job(job_id);
  // Bound to a name so that what claim returns lives until the method ends, through the file
  // writes and persist, and not just for this statement.
  const auto claimed = actions::claim(*job);
  const JobFields f = actions::completed(*job);
  if (!sensor.is_object()) throw InvalidJobActionError("a sensor request must be a JSON object");
  const auto link = text_member(sensor, "link");
  const auto type = text_member(sensor, "type");
  const auto name = text_member(sensor, "name");
  const Json* spec = member(sensor, "spec");
  library::SensorHit hit;
  try {
    // A missing link is passed as empty text and a missing type as no value, leaving the verdict
    // to make_sensor. The use of *type further down relies on a request without a type having been
    // refused here.
    hit = review::make_sensor(link.value_or(""), type, name, spec ? std::optional<Json>(*spec) : std::nullopt);
  } catch (const review::AuthoringError& e) {
    throw InvalidJobActionError(e.what());
  }
  // A sensor on a link the robot lacks would make every later re-export of
  // the job fail, so it is refused before anything is recorded.
  const std::string robot = *f.robot_name;
  // When the URDF does not read as a robot there is nothing to compare with, and the check is
  // skipped.
  if (const auto links = urdf_links(actions::out_dir(f) / (robot + ".urdf")); links && !links->count(hit.link))
    throw NotFoundError("no link '" + hit.link + "' in robot '" + robot + "'");

  // The stored spec is the preset with the request laid over it, key by key at the top level only.
  // A preset {"a": 1, "b": 2} and a spec {"b": 3} give {"a": 1, "b": 3}; a nested object in the
  // request replaces the preset's whole object.
  Json merged = review::sensor_presets()[*type];
  if (spec && spec->is_object())
    for (auto it = spec->begin(); it != spec->end(); ++it) merged[it.key()] = it.value();
  Json entry = Json::object();
  entry["link"] = hit.link;
  entry["type"] = *type;
  entry["name"] = hit.name;
  entry["spec"] = std::move(merged);

  std::vector<Json> sensors = load_user_sensors(f);
  // The name identifies a sensor across the whole robot, whatever its link. Adding one under a
  // used name replaces the old entry, and the new one goes to the end of the list.
  sensors.erase(std::remove_if(sensors.begin(), sensors.end(),
                               [&](const Json& s) { return s.value("name", Json()) == Json(hit.name); }),
                sensors.end());
  sensors.push_back(std::move(entry));
  save_user_sensors(f, sensors);
  reinject_user_sensors(f);
  persist(*job);
  return job;
}

}  // namespace kinemora::service
