/*
 * Turns prepared parts and joints into a URDF file and a result record, gathering the findings as
 * tagged text lines. assemble_and_export runs the builder first, because it fills the inertia and
 * warning lists that later steps read, then validates, writes the file and collects mesh names
 * from the built robot. inertia_lines sorts the inertia entries into groups and words one line per
 * group. The small JSON helpers fall back to an empty text or zero, so an incomplete entry does
 * not stop the export.
 */
#include "kinemora/pipeline/model_export.hpp"

#include <set>
#include <variant>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/engine/engine.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

// A string comes out without its JSON quotes; other values give their JSON text, so a null name
// prints as "null".
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Falling back to 0.0 keeps an entry without a fill fraction out of the overfull group, and prints
// a missing mass as 0.000 kg.
double number_or_zero(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) return 0.0;
  const Json& v = entry.at(key);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::string method_of(const Json& e) { return e.is_object() && e.contains("method") ? text_of(e.at("method")) : ""; }

std::string name_of(const Json& e) { return e.is_object() && e.contains("name") ? text_of(e.at("name")) : ""; }

// Two entries give, for example, "arm (1.250 kg), base (0.500 kg)".
std::string with_masses(const std::vector<Json>& group) {
  std::string out;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i) out += ", ";
    out += name_of(group[i]) + " (" + format_fixed(number_or_zero(group[i], "mass_kg"), 3) + " kg)";
  }
  return out;
}

// The caller shares seen across all links, so a mesh file used several times is listed once, at
// its first use. Geometry that is not a mesh adds nothing.
void collect_mesh(const engine::Geometry& g, const fs::path& mesh_dir, std::set<std::string>& seen,
                  std::vector<fs::path>& out) {
  if (const auto* m = std::get_if<engine::Mesh>(&g)) {
    const std::string file = fs::path(m->filename).filename().string();
    if (!file.empty() && seen.insert(file).second) out.push_back(mesh_dir / file);
  }
}

}  // namespace

std::vector<std::string> inertia_lines(const std::vector<Json>& entries) {
  std::vector<Json> hull, voxel, overfull;
  for (const auto& e : entries) {
    const std::string method = method_of(e);
    if (method == "hull_fallback") hull.push_back(e);
    if (method == "mirtich_voxelized") voxel.push_back(e);
    // The groups can overlap: a voxel entry with a fill of 0.97 is named in both warnings. The
    // limit is strict, so exactly 0.95 does not count.
    if (method != "mirtich_repaired" && number_or_zero(e, "bbox_fill_fraction") > 0.95) overfull.push_back(e);
  }
  std::vector<std::string> lines;
  if (!hull.empty()) {
    lines.push_back("[ERROR] " + std::to_string(hull.size()) +
                    " part(s) have UNRELIABLE mass/inertia (convex-hull-over-approximated -- fills every "
                    "cavity/pocket with solid material; both hole-fill repair and voxel reconstruction failed "
                    "first): " +
                    with_masses(hull) + ". Treat these links' dynamics as untrustworthy until reviewed.");
  }
  if (!voxel.empty()) {
    lines.push_back("[WARNING] " + std::to_string(voxel.size()) +
                    " part(s) used a voxel-reconstructed mass estimate (mesh wasn't watertight, so this is a "
                    "grid-resolution approximation, not exact): " +
                    with_masses(voxel));
  }
  if (!overfull.empty()) {
    std::string names;
    for (std::size_t i = 0; i < overfull.size(); ++i) names += (i ? ", " : "") + name_of(overfull[i]);
    lines.push_back("[WARNING] " + std::to_string(overfull.size()) +
                    " part(s) fill over 95% of their own bounding box despite an approximated mass -- real "
                    "mechanical parts (ribs, bores, cavities) rarely do; mass is likely still an overestimate: " +
                    names);
  }
  return lines;
}

ExportOutcome assemble_and_export(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                                  const std::vector<JointPrediction>& joints, const fs::path& out_dir,
                                  const fs::path& mesh_dir, const ExportOptions& options) {
  std::vector<Json> inertia;
  std::vector<std::string> build_warnings;
  assemble::BuildRobotOptions bo;
  bo.ports = options.ports;
  // The builder gets pointers to these local lists, so they are read only after build_robot has
  // returned.
  bo.inertia_warnings = &inertia;
  bo.visual_simplify = options.visual_simplify;
  bo.robot_class = options.robot_class;
  bo.static_base = options.static_base;
  bo.warnings = &build_warnings;
  bo.mesh_file_prefix = options.mesh_file_prefix;
  bo.masses = options.masses;
  const engine::RobotBuilder builder = assemble::build_robot(robot_name, parts, joints, mesh_dir, bo);
  const engine::Robot robot = builder.build({.validate = true});
  const engine::ValidationResult report = engine::validate_robot(robot);

  std::vector<std::string> lines;
  for (const auto* list : {&report.errors, &report.warnings}) {
    for (const auto& issue : *list) {
      // The issue's own severity, not the list it came from, decides whether it is kept and which
      // tag its line carries.
      if (issue.severity != engine::Severity::ERROR && issue.severity != engine::Severity::WARNING) continue;
      lines.push_back("[" + std::string(engine::severity_name(issue.severity)) + "] " + issue.title + ": " +
                      issue.message);
    }
  }
  for (auto& l : inertia_lines(inertia)) lines.push_back(std::move(l));
  for (auto& l : build_warnings) lines.push_back(std::move(l));

  // Sensor blocks go into this text alone. The robot model was built before, so the link and joint
  // counts below do not reflect them.
  std::string urdf = builder.export_urdf();
  if (!options.user_sensors.empty()) {
    if (options.inject_user_sensors) {
      urdf = options.inject_user_sensors(urdf, options.user_sensors);
    } else {
      // Without the service the URDF is still written, unchanged, and this line reports the
      // omission.
      lines.push_back(unavailable_line("user sensor blocks"));
    }
  }
  const fs::path urdf_path = out_dir / (robot_name + ".urdf");
  write_text_atomic(urdf_path, urdf);

  ExportOutcome out;
  ConversionResult& r = out.result;
  r.robot_name = robot_name;
  r.urdf_path = urdf_path;
  r.mesh_dir = mesh_dir;
  r.num_links = static_cast<int>(robot.links.size());
  r.num_joints = static_cast<int>(robot.joints.size());
  // lines and inertia are moved into the result here, so nothing further down may read them.
  r.validation_warnings = std::move(lines);
  r.inertia_quality = std::move(inertia);
  r.joints = joints;
  if (options.ports) {
    for (const auto& p : *options.ports) {
      Json e = Json::object();
      e["name"] = p.name;
      e["parent"] = p.parent;
      e["xyz"] = p.xyz;
      e["rpy"] = p.rpy;
      r.ports.push_back(std::move(e));
    }
  }
  out.urdf_path = urdf_path;
  std::set<std::string> seen;
  for (const auto& link : robot.links) {
    // Collisions are scanned as well, so a mesh that no visual uses is still listed.
    for (const auto& v : link.visuals) collect_mesh(v.geometry, mesh_dir, seen, out.mesh_files);
    for (const auto& c : link.collisions) collect_mesh(c.geometry, mesh_dir, seen, out.mesh_files);
  }
  return out;
}

}  // namespace kinemora::pipeline
