/*
 * Turns a finished conversion into the JSON summary stored on its job, and rebuilds a
 * ConversionResult from its own JSON form. summarize gates the joints, then adds plain counts, the
 * optional sections and the stage reports renamed through kReports. conversion_result_from_json
 * goes the other way for a different layout, with joint_from_json and list_of reading its nested
 * lists. On the reading side most fields are optional, and a missing one keeps a default. The
 * functions share no mutable state, but has_original looks at the disk on each call.
 */
#include "kinemora/service/summary.hpp"

#include <exception>
#include <system_error>

#include "kinemora/export/format_table.hpp"
#include "kinemora/pipeline/provenance.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::service {
namespace {

// Maps a stage report to the summary key it is published under, as the two names may differ: the
// report "similar_robots" appears as "warm_start".
struct ReportKey {
  const char* key;     // in the summary
  const char* report;  // the stage's name in result.reports
};

// A new row is enough to publish another report unchanged. "physics_screen" and "simspec" stay out
// because summarize treats them differently: the first also feeds the gate, and the second shows
// up only as a flag.
constexpr ReportKey kReports[] = {{"vlm", "vlm"},
                                  {"roundtrip", "roundtrip"},
                                  {"template_report", "template_check"},
                                  {"schema_report", "schema"},
                                  {"role_report", "roles"},
                                  {"warm_start", "similar_robots"},
                                  {"sim_repair", "sim_repair"}};

// Looks beside the URDF, so "out/arm.urdf" with robot name "arm" leads to "out/arm.original.glb".
// The error_code overload turns a missing or unreachable file into false instead of an exception.
bool has_original(const pipeline::ConversionResult& r) {
  std::error_code ec;
  const auto file = r.urdf_path.parent_path() / (r.robot_name + ".original.glb");
  return std::filesystem::is_regular_file(file, ec);
}

// Null means not given. Otherwise the first three entries are read as numbers, and further ones
// are ignored.
std::optional<Triple> triple_of(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return Triple{v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>()};
}

// "parent", "child" and "kind" are required. For most of the others the lookup falls back to a
// null Json, so a missing key and an explicit null take the same path and leave the field of `out`
// as JointPrediction initialises it.
JointPrediction joint_from_json(const Json& j) {
  JointPrediction out;
  out.parent = j.at("parent").get<std::string>();
  out.child = j.at("child").get<std::string>();
  out.kind = joint_kind_from_string(j.at("kind").get<std::string>());
  out.axis = triple_of(j.value("axis", Json()));
  if (const auto xyz = triple_of(j.value("origin_xyz", Json()))) out.origin_xyz = *xyz;
  if (const auto rpy = triple_of(j.value("origin_rpy", Json()))) out.origin_rpy = *rpy;
  if (const Json l = j.value("limits", Json()); !l.is_null())
    out.limits = std::pair{l.at(0).get<double>(), l.at(1).get<double>()};
  if (const Json s = j.value("limits_source", Json()); !s.is_null()) out.limits_source = s.get<std::string>();
  if (const Json a = j.value("actuated", Json()); !a.is_null()) out.actuated = a.get<bool>();
  // Tests for a number rather than for null, so a confidence of another type is skipped instead of
  // being converted.
  if (const Json c = j.value("confidence", Json()); c.is_number()) out.confidence = c.get<double>();
  // The default covers a missing key only; unlike the fields above, this one has no separate test
  // for null. The same goes for "is_loop" below.
  out.source = j.value("source", std::string("default"));
  if (const Json m = j.value("mimic", Json()); !m.is_null())
    out.mimic = std::pair{m.at(0).get<std::string>(), m.at(1).get<double>()};
  if (const Json s = j.value("screw_lead", Json()); !s.is_null()) out.screw_lead = s.get<double>();
  out.is_loop = j.value("is_loop", false);
  return out;
}

// Keeps the order of the list. Null or any other non-array gives no joints, which lets the caller
// pass the result of a defaulted lookup directly.
std::vector<JointPrediction> joints_from_json(const Json& list) {
  std::vector<JointPrediction> out;
  if (list.is_array())
    for (const auto& j : list) out.push_back(joint_from_json(j));
  return out;
}

std::vector<Json> list_of(const Json& v) {
  std::vector<Json> out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x);
  return out;
}

}  // namespace

Json summarize(const pipeline::ConversionResult& r, const std::optional<AppliedCorrections>& applied) {
  // Null when no physics screen was reported. The gate then gets a null Json in its place, and the
  // "sim" key is left out further down.
  const Json* sim = r.report("physics_screen");
  const auto gate = review::gate_joints(r.joints, review::kAutoAcceptThreshold, sim ? *sim : Json());
  Json s = Json::object();
  s["robot_name"] = r.robot_name;
  s["num_links"] = r.num_links;
  s["num_joints"] = r.num_joints;
  s["validation_warnings"] = r.validation_warnings;
  s["gate"] = gate.to_dict();
  if (sim) s["sim"] = *sim;
  if (!r.loop_joints.empty()) {
    Json loops = Json::array();
    for (const auto& j : r.loop_joints)
      loops.push_back(Json{{"parent", j.parent}, {"child", j.child}, {"kind", std::string(to_string(j.kind))}});
    s["loops"] = std::move(loops);
  }
  if (!r.cut_planes.empty()) s["cut_planes"] = r.cut_planes;
  // Only the existence of the output is published, as a flag; its path stays out of the summary.
  if (r.output(formats::kSdf)) s["has_sdf"] = true;
  if (r.output(formats::kUsd)) s["has_usd"] = true;
  if (r.output(formats::kWorld)) s["has_world"] = true;
  if (!r.sensors.empty()) s["sensors"] = r.sensors;
  try {
    s["provenance"] = pipeline::build_manifest(r.robot_name, r.joints).to_dict();
  } catch (const std::exception&) {
    // The provenance is a courtesy of the summary: the job stands without it.
  }
  for (const auto& [key, report] : kReports)
    if (const Json* v = r.report(report)) s[key] = *v;
  if (has_original(r)) s["has_original"] = true;
  if (r.report("simspec")) s["has_simspec"] = true;
  // Tests whether corrections were passed, not whether they changed anything: a re-export that
  // altered no joint still writes 0 and its list, which tells it apart from a first conversion.
  if (applied) {
    s["corrections_applied"] = applied->num_joints_changed;
    s["corrections"] = applied->corrections;
  }
  return s;
}

// Only "robot_name" is required. Counts fall back to 0, paths to empty, and a list or map of the
// wrong JSON type is treated as absent. Inside a list or map that is accepted, entries are still
// converted strictly, so a warning or output path must be text.
pipeline::ConversionResult conversion_result_from_json(const Json& v) {
  pipeline::ConversionResult r;
  r.robot_name = v.at("robot_name").get<std::string>();
  r.urdf_path = v.value("urdf_path", std::string());
  r.mesh_dir = v.value("mesh_dir", std::string());
  r.num_links = v.value("num_links", 0);
  r.num_joints = v.value("num_joints", 0);
  if (const Json w = v.value("validation_warnings", Json()); w.is_array())
    for (const auto& line : w) r.validation_warnings.push_back(line.get<std::string>());
  r.joints = joints_from_json(v.value("joints", Json()));
  r.loop_joints = joints_from_json(v.value("loop_joints", Json()));
  r.sensors = list_of(v.value("sensors", Json()));
  r.cut_planes = list_of(v.value("cut_planes", Json()));
  r.dropped_parts = list_of(v.value("dropped_parts", Json()));
  if (const Json o = v.value("outputs", Json()); o.is_object())
    for (auto it = o.begin(); it != o.end(); ++it) r.outputs.set(it.key(), std::filesystem::path(it.value().get<std::string>()));
  // Report values are stored as they come, without a look inside, so an empty report still counts
  // as present when summarize asks for it.
  if (const Json rep = v.value("reports", Json()); rep.is_object())
    for (auto it = rep.begin(); it != rep.end(); ++it) r.reports.set(it.key(), it.value());
  return r;
}

}  // namespace kinemora::service
