#include "kinemora/cli/convert_command.hpp"

#include <filesystem>
#include <sstream>
#include <vector>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/derive_services.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::cli {

namespace {

// "Set": present and not null, a true flag, a non-zero number, a non-empty
// text, list or map.
bool is_set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

bool is_set(const std::optional<Json>& v) { return v && is_set(*v); }

Json opt(const Json& m, const char* key, const Json& fallback) {
  if (m.is_object() && m.contains(key)) return m.at(key);
  return fallback;
}

// A JSON value in a report line: integers in decimal, reals in shortest
// round-trip form, flags True/False, null None, texts as they are.
std::string show(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer() || v.is_number_unsigned()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  if (v.is_string()) return v.get<std::string>();
  return dump_json(v, JsonStyle::Compact);
}

std::string counts_text(const Json& counts) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : counts.items()) {
    s += (first ? "'" : ", '") + k + "': " + show(v);
    first = false;
  }
  return s + "}";
}

bool path_set(const std::optional<std::filesystem::path>& p) { return p && !p->empty(); }

// The gate of the review document the conversion wrote: the same
// calibration and the same physics screen, so report and review agree.
review::GateSummary conversion_gate(const ConversionResult& r, const pipeline::PipelineOptions& options) {
  const auto calibration = pipeline::review_calibration(options);
  return review::gate_joints(r.joints, review::kAutoAcceptThreshold, r.sim_report.value_or(Json()),
                             calibration ? &*calibration : nullptr);
}

// Why an asked-for format was not written, as true for this build.
std::string skipped_because(bool built, const std::string& format) {
  return built ? format + " export failed; see the validation lines" : format + " export is not in this build yet";
}

}  // namespace

std::optional<bool> tri_state(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::string normal_path(const std::string& path) {
  if (path.empty()) return ".";
  const bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  std::stringstream ss(path);
  std::string item;
  while (std::getline(ss, item, '/'))
    if (!item.empty() && item != ".") parts.push_back(item);
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  if (out.empty()) out = ".";
  return out;
}

std::string join_display_path(const std::string& dir, const std::string& name) {
  const std::string d = normal_path(dir);
  if (d == ".") return name;
  return d == "/" ? "/" + name : d + "/" + name;
}

pipeline::PipelineOptions convert_options_from(const Namespace& args) {
  pipeline::PipelineOptions o;
  o.robot_name = args.opt_text("name");
  o.collision = !args.flag("no_collision");
  o.coacd_threshold = args.real("threshold");
  o.max_pieces = static_cast<int>(args.integer("max_pieces"));
  o.write_zip = !args.flag("no_zip");
  o.log_dataset = !args.flag("no_log");
  o.write_review = !args.flag("no_review");
  o.simplify_meshes = args.flag("simplify");
  o.max_faces = static_cast<int>(args.integer("max_faces"));
  o.ignore_fasteners = !args.flag("keep_fasteners");
  o.keep_frame = args.flag_or("keep_frame", false);
  o.collision_primitive = args.text("collision") == "primitive";
  o.collision_detailed = args.text("collision") == "coacd";
  o.export_ros2 = args.flag("ros2");
  o.export_sdf = args.flag("sdf");
  o.export_usd = args.flag("usd");
  o.export_mjcf = args.flag("mjcf");
  o.export_drake = args.flag("drake");
  o.export_world = args.flag("world");
  o.export_moveit = tri_state(args.text("moveit"));
  o.export_gazebo_control = args.flag("gazebo_control");
  o.material = args.opt_text("material");
  o.verify_roundtrip = args.flag("verify");
  o.template_id = args.opt_text("template");
  o.robot_class = args.has("robot_class") ? args.opt_text("robot_class") : std::nullopt;
  o.static_base = tri_state(args.text_or("static_base", "auto"));
  o.use_schema = !args.flag_or("no_schema", false);
  o.sim_repair = args.flag_or("sim_repair", false);
  o.vlm_assist = args.flag("vlm");
  o.consolidate_subassemblies = !args.flag_or("no_consolidate_subassemblies", false);
  o.subassembly_gate_max_confidence = args.real_or("subassembly_gate_max_confidence", 0.84);
  return o;
}

void print_conversion_report(const Namespace& args, const ConversionResult& r, std::ostream& out) {
  const pipeline::Services built = pipeline::default_services();
  out << "[OK] Converted '" << args.text("input") << "' -> " << r.urdf_path.string() << "\n";
  print_counts(r, out);
  print_rotation(r, out);
  if (path_set(r.sdf_path)) out << "  sdf:     " << r.sdf_path->string() << "\n";
  if (path_set(r.mjcf_path))
    out << "  mjcf:    " << r.mjcf_path->string() << "\n";
  else if (args.flag("mjcf"))
    out << "  mjcf:    skipped (" << skipped_because(built.has_writer("mjcf"), "MJCF") << ")\n";
  if (path_set(r.usd_path))
    out << "  usd:     " << r.usd_path->string() << "\n";
  else if (args.flag("usd"))
    out << "  usd:     skipped (" << skipped_because(built.has_writer("usd"), "USD") << ")\n";
  if (path_set(r.drake_path)) out << "  drake:   " << r.drake_path->string() << "\n";
  if (path_set(r.world_path)) out << "  world:   " << r.world_path->string() << "\n";

  if (is_set(r.roundtrip)) {
    const Json& rt = *r.roundtrip;
    std::vector<Json> checks{rt.at("reference")};
    for (const auto& c : rt.at("others")) checks.push_back(c);
    std::string text;
    for (const auto& c : checks) {
      // An unavailable check counts as ok in the report (it blocks nothing),
      // but it was not run: say so.
      const bool available = !c.contains("available") || is_set(c.at("available"));
      std::string state = !available ? "skip" : (is_set(c.at("ok")) ? "ok" : "BAD");
      text += (text.empty() ? "" : ", ") + show(c.at("format")) + "=" + state;
    }
    out << "  roundtrip: [" << (is_set(rt.at("ok")) ? "OK" : "FAIL") << "] " << text << "\n";
    for (const auto& n : rt.at("notes")) out << "             - " << show(n) << "\n";
  }

  if (!r.loop_joints.empty()) {
    std::string cuts;
    for (const auto& j : r.loop_joints) cuts += (cuts.empty() ? "" : ", ") + j.parent + "<->" + j.child;
    out << "  loops:   " << r.loop_joints.size() << " closed-loop joint(s) cut for URDF (" << cuts << ")\n";
    if (!path_set(r.sdf_path)) out << "           re-run with --sdf to keep them (URDF is tree-only)\n";
  }

  if (is_set(r.template_report)) {
    const Json& t = *r.template_report;
    out << "  template [" << show(t.at("template_name")) << "]: " << (is_set(t.at("ok")) ? "OK" : "MISMATCH")
        << "  counts=" << counts_text(t.at("counts")) << "\n";
    for (const auto& issue : t.at("issues")) out << "    - " << show(issue) << "\n";
  }

  const std::optional<std::string> robot_class =
      args.has("robot_class") ? args.opt_text("robot_class") : std::nullopt;
  if (is_set(r.schema_report)) {
    const Json& s = *r.schema_report;
    const Json matched = opt(s, "matched", Json());
    if (is_set(matched)) {
      const Json score = opt(s, "score", 0);
      out << "  schema [" << show(matched) << "]: score " << format_fixed(score.get<double>(), 2) << " "
          << (is_set(opt(s, "confident", Json())) ? "confident" : "low-confidence (not applied)") << "\n";
      const Json applied = opt(s, "applied", Json());
      if (is_set(applied)) {
        out << "    applied: promoted " << show(applied.at("promoted")) << ", refined " << show(applied.at("refined"))
            << ", limits filled " << show(applied.at("limits_filled")) << ", actuated "
            << show(applied.at("actuated_set")) << "\n";
        const Json dof = opt(applied, "dof_check", Json::object());
        if (is_set(dof) && !is_set(opt(dof, "ok", true)))
          for (const auto& issue : opt(dof, "issues", Json::array())) out << "    - DOF: " << show(issue) << "\n";
      }
    } else if (robot_class && !robot_class->empty()) {
      out << "  schema: no archetype matched '" << *robot_class << "'\n";
    }
  }

  if (is_set(r.sim_repair)) {
    const Json& s = *r.sim_repair;
    const Json actions = opt(s, "actions", Json::array());
    std::string list;
    for (const auto& a : actions) list += (list.empty() ? "" : ", ") + show(a.at("child")) + ":" + show(a.at("action"));
    out << "  sim-repair: " << actions.size() << " fix(es) [" << list << "], "
        << show(opt(s, "remaining_failures", 0)) << " still flagged\n";
  }

  if (is_set(r.vlm_report)) {
    const Json& v = *r.vlm_report;
    if (is_set(opt(v, "available", Json()))) {
      out << "  vlm (Claude " << show(opt(v, "model", "?")) << "): " << show(opt(v, "calls", 0)) << " call/"
          << show(opt(v, "images", 0)) << " img -> agree " << show(opt(v, "agree", 0)) << ", adopted "
          << show(opt(v, "adopted", 0)) << ", limits " << show(opt(v, "limits_filled", 0)) << ", intent "
          << show(opt(v, "intent_filled", 0)) << "\n";
    } else {
      out << "  vlm: unavailable (" << show(opt(v, "error", "disabled")) << ")\n";
    }
  } else if (args.flag("vlm")) {
    out << (pipeline::default_derivation_services().run_vlm_assist
                ? "  vlm: unavailable (set KINEMORA_USE_VLM=1 and ANTHROPIC_API_KEY)\n"
                : "  vlm: unavailable (the vision-model client is not part of this build)\n");
  }

  const review::GateSummary gate = conversion_gate(r, convert_options_from(args));
  out << "  confidence: " << gate.summary() << "\n";
  print_joint_report(r.joints, gate, out);
  print_validation(r, out);
  const std::string output = args.text("output");
  if (!args.flag("no_zip")) out << "  package: " << join_display_path(output, r.robot_name + ".zip") << "\n";
  if (!args.flag("no_review")) {
    const std::string review = join_display_path(output, r.robot_name + ".review.json");
    out << "  review:  " << review << "\n";
    out << "           edit it (limits/intent), then: tarvell-urdf apply " << review << "\n";
  }
}

int cmd_convert(Namespace& args, Console& console) {
  const pipeline::PipelineOptions options = convert_options_from(args);
  ConversionResult result;
  try {
    result = pipeline::convert(args.text("input"), args.text("output"), options);
  } catch (const KinemoraError& e) {
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 2;
  } catch (const std::exception& e) {
    console.err << "error: conversion failed: " << e.what() << "\n";
    return 1;
  }
  print_conversion_report(args, result, console.out);
  return 0;
}

namespace {

// The report tail of onshape, ingest and sw-build.
void print_short_report(const Namespace& args, const ConversionResult& r, std::ostream& out) {
  print_counts(r, out);
  print_rotation(r, out);
  out << "  confidence: " << conversion_gate(r, pipeline::PipelineOptions{}).summary() << "\n";
  print_validation(r, out);
  if (!args.flag("no_review")) {
    const std::string review = join_display_path(args.text("output"), r.robot_name + ".review.json");
    out << "  review:  " << review << "  (edit limits/intent, then: tarvell-urdf apply " << review << ")\n";
  }
}

}  // namespace

int cmd_convert_multipose(Namespace& args, Console& console) {
  pipeline::PipelineOptions o;
  o.robot_name = args.opt_text("name");
  o.collision = !args.flag("no_collision");
  o.write_zip = !args.flag("no_zip");
  o.log_dataset = !args.flag("no_log");
  o.write_review = !args.flag("no_review");
  o.collision_primitive = args.text("collision") == "primitive";
  o.collision_detailed = args.text("collision") == "coacd";
  ConversionResult r;
  try {
    r = pipeline::convert_multipose(args.text("pose_a"), args.text("pose_b"), args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: multipose conversion failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  out << "[OK] Solved kinematics from 2 poses -> " << r.urdf_path.string() << "\n";
  print_counts(r, out);
  print_rotation(r, out);
  const review::GateSummary gate = conversion_gate(r, o);
  out << "  confidence: " << gate.summary() << "\n";
  print_review_decisions(gate, out);
  print_validation(r, out);
  if (!args.flag("no_zip")) out << "  package: " << join_display_path(args.text("output"), r.robot_name + ".zip") << "\n";
  if (!args.flag("no_review"))
    out << "  review:  " << join_display_path(args.text("output"), r.robot_name + ".review.json") << "\n";
  return 0;
}

namespace {
pipeline::PipelineOptions entry_options(const Namespace& args) {
  pipeline::PipelineOptions o;
  o.robot_name = args.opt_text("name");
  o.collision = !args.flag("no_collision");
  o.write_zip = !args.flag("no_zip");
  o.write_review = !args.flag("no_review");
  o.simplify_meshes = args.flag("simplify");
  o.max_faces = static_cast<int>(args.integer("max_faces"));
  return o;
}
}  // namespace

int cmd_onshape(Namespace& args, Console& console) {
  const pipeline::PipelineOptions o = entry_options(args);
  ConversionResult r;
  try {
    r = pipeline::convert_onshape(args.text("url"), args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: onshape conversion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Converted Onshape '" << args.text("url") << "' -> " << r.urdf_path.string() << "\n";
  print_short_report(args, r, console.out);
  return 0;
}

int cmd_ingest(Namespace& args, Console& console) {
  const pipeline::PipelineOptions o = entry_options(args);
  ConversionResult r;
  try {
    r = pipeline::convert_contract(args.text("assembly"), args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: contract ingestion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Ingested '" << args.text("assembly") << "' -> " << r.urdf_path.string() << "\n";
  print_short_report(args, r, console.out);
  return 0;
}

int cmd_sw_build(Namespace& args, Console& console) {
  namespace fs = std::filesystem;
  fs::path package = args.text("package");
  std::error_code ec;
  if (package.filename() == "graph.json" && fs::is_regular_file(package, ec)) package = package.parent_path();
  const bool built = fs::is_directory(package / "urdf", ec);
  if (!built || args.flag_or("rebuild", false)) {
    // The SolidWorks-side exporter is a separate Python package that this
    // build cannot load; an unbuilt package cannot be built here.
    console.err << "error: could not import pelomark: the pelomark exporter is not part of this build\n";
    return 1;
  }
  pipeline::PipelineOptions o = entry_options(args);
  o.export_moveit = tri_state(args.text_or("moveit", "auto"));
  o.export_ros2 = args.flag_or("ros2", false);
  o.export_gazebo_control = args.flag_or("gazebo_control", false);
  ConversionResult r;
  try {
    r = pipeline::convert_sw_graph(package, args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: pelomark ingestion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Converted SolidWorks package '" << package.string() << "' -> " << r.urdf_path.string()
              << "\n";
  print_short_report(args, r, console.out);
  return 0;
}

}  // namespace kinemora::cli
