/*
 * Runs the converting commands and prints their reports. Each handler turns the parsed arguments
 * into pipeline options, calls one pipeline entry point inside a try block, and either writes an
 * error line to console.err with a non-zero code or prints a report to console.out and returns 0.
 * Report sections come from JSON reports attached to the result, and a section whose report is
 * absent or empty is mostly left out. The SolidWorks handlers share one path: run_sw extracts a
 * package, records it in the arguments and hands over to run_sw_build.
 */
#include "kinemora/cli/convert_command.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/progress.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/derive.hpp"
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

// Lets a report lookup be tested in one step: a null pointer counts as not set, so code guarded by
// this test may dereference the same lookup.
bool is_set(const Json* v) { return v && is_set(*v); }

// The fallback stands in only for a missing key. A key that is present with null comes back as
// null, which is why callers often pass the outcome through is_set.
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
  // Lists and maps reach this line and are printed as compact JSON.
  return dump_json(v, JsonStyle::Compact);
}

// Keys are quoted and values are not: two counts a=1 and b=2 print as {'a': 1, 'b': 2}. An empty
// map prints {}.
std::string counts_text(const Json& counts) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : counts.items()) {
    s += (first ? "'" : ", '") + k + "': " + show(v);
    first = false;
  }
  return s + "}";
}

// An output path counts only when it is both present and non-empty.
bool path_set(const std::optional<std::filesystem::path>& p) { return p && !p->empty(); }

// The gate the conversion computed for its review document, so report and
// review agree; a result without one (apply's) gets the same gate worked out
// from its physics screen and the options' calibration.
review::GateSummary conversion_gate(const ConversionResult& r, const pipeline::PipelineOptions& options) {
  // The stored gate wins even if the options passed in differ from those of the conversion.
  if (r.gate) return *r.gate;
  const auto calibration = pipeline::review_calibration(options.derivation);
  // The screen may be missing, in which case the gate receives a null value; the calibration is
  // likewise optional and is passed as a null pointer when there is none.
  const Json* screen = r.report("physics_screen");
  return review::gate_joints(r.joints, review::kAutoAcceptThreshold, screen ? *screen : Json(),
                             calibration ? &*calibration : nullptr);
}

// The apply command as the user can run it: the program as invoked, then
// the review file, each one shell word.
std::string apply_command(const std::string& program, const std::string& review) {
  // Quoting each word keeps a path with blanks as a single argument when the line is pasted into a
  // shell.
  return shell_quote(program) + " apply " + shell_quote(review);
}

}  // namespace

// Matching is exact and case-sensitive; "True" or any other text gives no value, which
// argument_value turns into null.
std::optional<bool> tri_state(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// Works on the text alone and never touches the disk. Empty and "." segments are dropped, so
// "./out//x/" becomes "out/x", while ".." is kept as it stands. A path with nothing left becomes
// ".", and "/" stays "/".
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

// The current folder adds no prefix, and the root is handled apart so that the name is not
// preceded by two slashes: "." gives "r.zip", "/" gives "/r.zip", "out/" gives "out/r.zip".
std::string join_display_path(const std::string& dir, const std::string& name) {
  const std::string d = normal_path(dir);
  if (d == ".") return name;
  return d == "/" ? "/" + name : d + "/" + name;
}

namespace {

// The JSON value of one argument as the options' command-line column spells
// it (options.hpp); none when the command has no such argument.
std::optional<Json> argument_value(const Namespace& args, const std::string& spelling) {
  // The spelling must not be empty, since front() needs a character; convert_options_from skips
  // empty ones before calling. A leading '!' means the negated flag, a leading '?' a
  // true/false/other text, "name=value" a comparison, and a bare name the value itself.
  const char mark = spelling.front();
  const auto equals = spelling.find('=');
  // Without '=' the position is npos, and substr then returns the whole spelling, so bare names
  // and "name=value" share this branch.
  std::string dest = mark == '!' || mark == '?' ? spelling.substr(1) : spelling.substr(0, equals);
  // No value is different from a null value: here the field is left out of the options JSON
  // altogether, whereas the null returns below put the key in with null.
  if (!args.has(dest)) return std::nullopt;
  // For "!no_x", giving the switch no_x yields false and leaving it off yields true.
  if (mark == '!') return !args.flag(dest);
  const ArgValue& value = args.values.at(dest);
  if (mark == '?') {
    const std::string* text = std::get_if<std::string>(&value);
    const std::optional<bool> choice = text ? tri_state(*text) : std::nullopt;
    // A text other than "true" or "false" leaves the choice open as null.
    return choice ? Json(*choice) : Json();
  }
  // Turns one choice of a text argument into a flag: the spelling "x=y" is true exactly when
  // argument x holds "y".
  if (equals != std::string::npos) return args.text(dest) == spelling.substr(equals + 1);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* whole = std::get_if<long long>(&value)) return *whole;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return Json();
}

}  // namespace

// Builds a JSON object of option fields and lets options_from_json turn it into the options, so
// the table of argument spellings decides which argument feeds which field. The names and
// spellings are read by the same index and must stay in step; a shifted entry would feed an
// argument to the wrong field.
pipeline::PipelineOptions convert_options_from(const Namespace& args) {
  const auto& names = pipeline::option_field_names();
  const auto& arguments = pipeline::option_field_arguments();
  Json given = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!arguments[i].empty())
      if (auto value = argument_value(args, arguments[i])) given[names[i]] = std::move(*value);
  // A flag named after a writer asks for it.
  Json formats = Json::array();
  // The default services are built here just to read the exporters' names. An argument stored
  // under such a name adds the name to the list, so the list follows the exporters' order and not
  // the order on the command line.
  const pipeline::Services built = pipeline::default_services();
  for (const pipeline::Exporter& e : built.finalize.exporters) {
    const auto it = args.values.find(e.name);
    // The type is tested before std::get, which would throw for an argument that shares the name
    // but holds text or a number.
    if (it != args.values.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second))
      formats.push_back(e.name);
  }
  // Assigned after the field loop, so this list replaces a value the loop may have stored under
  // the same key. It is set even when no writer was asked for, as an empty list.
  given["formats"] = formats;
  return pipeline::options_from_json(given);
}

ReportRequest report_request(const Namespace& args, const std::string& program) {
  ReportRequest q;
  q.input = args.text("input");
  q.output = args.text("output");
  q.program = program;
  q.zip = !args.flag("no_zip");
  q.review = !args.flag("no_review");
  q.asked_vlm = args.flag("vlm");
  // Checked with has first, because several commands share these arguments and not each one needs
  // to define this option.
  q.robot_class = args.has("robot_class") ? args.opt_text("robot_class") : std::nullopt;
  // Derives the options again from the arguments, so the report sees the same choices as the
  // conversion as long as the arguments have not changed in between.
  q.options = convert_options_from(args);
  return q;
}

// Rebuilds a request from a finished result when there are no arguments to read. The robot name
// stands in for the input, and the remaining fields keep their defaults.
ReportRequest report_request(const ConversionResult& r) {
  namespace fs = std::filesystem;
  ReportRequest q;
  q.input = r.robot_name;
  const fs::path folder = r.urdf_path.parent_path();
  // A URDF path without a folder part means the current folder.
  q.output = folder.empty() ? "." : folder.string();
  std::error_code ec;
  // The package and review lines depend on the files being there now. The error_code overload
  // makes a failed lookup read as false instead of throwing.
  q.zip = fs::is_regular_file(folder / (r.robot_name + ".zip"), ec);
  q.review = fs::is_regular_file(folder / (r.robot_name + ".review.json"), ec);
  return q;
}

// Prints the round-trip checks and the joints cut to keep the URDF a tree; either part is skipped
// when there is nothing to tell. sdf_hint lets a caller leave out the advice to run again, which
// also disappears once an SDF output path is recorded.
void print_roundtrip_and_loops(const ConversionResult& r, std::ostream& out, bool sdf_hint) {
  if (is_set(r.report("roundtrip"))) {
    const Json& rt = *r.report("roundtrip");
    // The reference format is put first, so it leads the printed list, followed by the others in
    // report order.
    std::vector<Json> checks{rt.at("reference")};
    for (const auto& c : rt.at("others")) checks.push_back(c);
    std::string text;
    for (const auto& c : checks) {
      // An unavailable check counts as ok in the report (it blocks nothing),
      // but it was not run: say so.
      const bool available = !c.contains("available") || is_set(c.at("available"));
      // Availability is tested before the outcome: a check with available false and ok true prints
      // "skip", not "ok". An entry without the available key counts as having been run.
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
    if (sdf_hint && !path_set(r.output(formats::kSdf)))
      out << "           re-run with --sdf to keep them (URDF is tree-only)\n";
  }
}

// Writes the full report in a fixed order, from counts and files through the optional sections to
// the next steps. It only reads the request and the result, so it can serve a result that was not
// produced by cmd_convert.
void print_conversion_report(const ReportRequest& q, const ConversionResult& r, std::ostream& out) {
  out << "[OK] Converted '" << q.input << "' -> " << r.urdf_path.string() << "\n";
  print_counts(r, out);
  print_mass(r, out);
  print_rotation(r, out);
  print_written(r, out, &q.options);

  print_roundtrip_and_loops(r, out, true);

  if (is_set(r.report("template_check"))) {
    const Json& t = *r.report("template_check");
    out << "  template [" << show(t.at("template_name")) << "]: " << (is_set(t.at("ok")) ? "OK" : "MISMATCH")
        << "  counts=" << counts_text(t.at("counts")) << "\n";
    for (const auto& issue : t.at("issues")) out << "    - " << show(issue) << "\n";
  }

  const std::optional<std::string>& robot_class = q.robot_class;
  if (is_set(r.report("schema"))) {
    const Json& s = *r.report("schema");
    // A schema report without a match is still printed: first as a skeleton transplant if it holds
    // one, else as a failed match, and the latter only when the user named a robot class.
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
        // Joints a class hint made fixed or put on a guessed axis are named,
        // never changed silently.
        const auto names_of = [](const Json& list) {
          std::string text;
          for (const auto& n : list) text += (text.empty() ? "" : ", ") + show(n);
          return text;
        };
        // The condition tests the list after the initializer, so an empty or missing list prints
        // no line.
        if (const Json capped = opt(applied, "dof_capped", Json()); is_set(capped))
          out << "    dof cap: fixed " << capped.size() << " joint(s): " << names_of(capped) << "\n";
        if (const Json declined = opt(applied, "dof_cap_declined", Json()); is_set(declined))
          out << "    dof cap not applied: it would fix every movable joint (" << declined.size() << ": "
              << names_of(declined) << ")\n";
        // A count of 0 is not set, so the line appears only when at least one joint was proposed.
        if (const Json proposed = opt(applied, "proposed", 0); is_set(proposed))
          out << "    proposed " << show(proposed) << " joint(s) on prior axes, for review\n";
        const Json dof = opt(applied, "dof_check", Json::object());
        // A check that lacks its "ok" key is taken as passed; issues are listed only after an
        // explicit failure.
        if (is_set(dof) && !is_set(opt(dof, "ok", true)))
          for (const auto& issue : opt(dof, "issues", Json::array())) out << "    - DOF: " << show(issue) << "\n";
      }
    } else if (const Json transplant = opt(s, "transplant", Json()); is_set(transplant)) {
      out << "  schema: skeleton '" << show(opt(transplant, "skeleton", "?")) << "' transplanted ("
          << show(opt(transplant, "links", 0)) << " links, " << show(opt(transplant, "movable", 0))
          << " movable joints)\n";
    } else if (robot_class && !robot_class->empty()) {
      out << "  schema: no archetype matched '" << *robot_class << "'\n";
    }
  }

  if (is_set(r.report("sim_repair"))) {
    const Json& s = *r.report("sim_repair");
    // An absent action list becomes an empty array, so the line can still print "0 fix(es) []"
    // beside the number still flagged.
    const Json actions = opt(s, "actions", Json::array());
    std::string list;
    for (const auto& a : actions) list += (list.empty() ? "" : ", ") + show(a.at("child")) + ":" + show(a.at("action"));
    out << "  sim-repair: " << actions.size() << " fix(es) [" << list << "], "
        << show(opt(s, "remaining_failures", 0)) << " still flagged\n";
  }

  // Three cases are kept apart: a report with results, a report that says the service was
  // unavailable, and no report at all. In the last case the text depends on whether the user asked
  // for it.
  if (is_set(r.report("vlm"))) {
    const Json& v = *r.report("vlm");
    if (is_set(opt(v, "available", Json()))) {
      out << "  vlm (Claude " << show(opt(v, "model", "?")) << "): " << show(opt(v, "calls", 0)) << " call/"
          << show(opt(v, "images", 0)) << " img -> agree " << show(opt(v, "agree", 0)) << ", adopted "
          << show(opt(v, "adopted", 0)) << ", limits " << show(opt(v, "limits_filled", 0)) << ", intent "
          << show(opt(v, "intent_filled", 0)) << "\n";
      // What was sent is printed only when the report names a host.
      if (v.contains("host"))
        out << "  vlm sent: " << show(opt(v, "images", 0)) << " image(s), " << show(opt(v, "bytes", 0))
            << " bytes, " << show(opt(v, "candidates", 0)) << " candidate(s) to " << show(opt(v, "host", "?"))
            << "\n";
    } else {
      out << "  vlm: unavailable (" << show(opt(v, "error", "disabled")) << ")\n";
    }
  } else if (q.asked_vlm) {
    // Asked for, but the environment did not opt in: nothing was sent.
    out << "  vlm: not requested (sending needs KINEMORA_USE_VLM=1 and ANTHROPIC_API_KEY)\n";
  } else {
    out << "  vlm: not requested\n";
  }

  // Worked out once and used for both the summary and the joint lines, so the two cannot disagree.
  const review::GateSummary gate = conversion_gate(r, q.options);
  out << "  confidence: " << gate.summary() << "\n";
  print_joint_report(r.joints, gate, out);
  print_validation(r, out);
  if (q.zip) out << "  package: " << join_display_path(q.output, r.robot_name + ".zip") << "\n";
  if (q.review) {
    const std::string review = join_display_path(q.output, r.robot_name + ".review.json");
    out << "  review:  " << review << "\n";
    out << "           edit it (limits/intent), then: " << apply_command(q.program, review) << "\n";
  }
  print_upload_corpus(r, out);
  print_ros_next_steps(r, out);
}

// The options are derived before the try block, so an exception from that step leaves the handler
// instead of becoming an error line. Inside the block a KinemoraError gives code 2 and other
// standard exceptions give code 1.
int cmd_convert(Namespace& args, Console& console) {
  const pipeline::PipelineOptions options = convert_options_from(args);
  pipeline::Services services = pipeline::default_services();
  // Kept in an optional so that it can be ended at a chosen moment; with the quiet flag it is
  // never created and the services keep their default progress hook.
  std::optional<ProgressReporter> progress;
  if (!args.flag_or("quiet", false)) {
    // The second argument is true only when the error stream really is std::cerr and that is a
    // terminal. A console that captures its output in a string gets false even when the process
    // runs in a terminal.
    progress.emplace(console.err, &console.err == &std::cerr && stderr_is_terminal());
    services.progress = progress->hook();
  }
  ConversionResult result;
  try {
    result = pipeline::convert(args.text("input"), args.text("output"), options, services);
    progress.reset();  // the status line is gone before the report
  } catch (const KinemoraError& e) {
    // A throw skips the reset inside the try block, so each catch ends the progress display itself
    // before writing its message.
    progress.reset();
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 2;
  } catch (const std::exception& e) {
    progress.reset();
    console.err << "error: conversion failed: " << e.what() << "\n";
    return 1;
  }
  print_conversion_report(report_request(args, console.program), result, console.out);
  return 0;
}

namespace {

// The report tail of onshape, ingest and sw-build.
void print_short_report(const Namespace& args, const ConversionResult& r, std::ostream& out,
                        const std::string& program) {
  // Shorter than the full report: it has no round-trip, schema or per-joint sections.
  print_counts(r, out);
  print_mass(r, out);
  print_rotation(r, out);
  print_written(r, out);
  // Default options are enough when the result carries its own gate; otherwise the gate is worked
  // out with the default calibration settings.
  out << "  confidence: " << conversion_gate(r, pipeline::PipelineOptions{}).summary() << "\n";
  print_validation(r, out);
  if (!args.flag("no_review")) {
    const std::string review = join_display_path(args.text("output"), r.robot_name + ".review.json");
    out << "  review:  " << review << "  (edit limits/intent, then: " << apply_command(program, review) << ")\n";
  }
  // onshape, ingest and sw-build have no --no-upload-corpus to point to.
  print_upload_corpus(r, out, false);
  print_ros_next_steps(r, out);
}

}  // namespace

// Takes two poses of one assembly and has no progress display. The same gate feeds the confidence
// line and the list of review decisions. Standard exceptions from the conversion, KinemoraError
// included if it is one, end in code 1 here, not 2.
int cmd_convert_multipose(Namespace& args, Console& console) {
  const pipeline::PipelineOptions o = convert_options_from(args);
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
  print_mass(r, out);
  print_rotation(r, out);
  print_written(r, out);
  const review::GateSummary gate = conversion_gate(r, o);
  out << "  confidence: " << gate.summary() << "\n";
  print_review_decisions(gate, out);
  print_validation(r, out);
  if (!args.flag("no_zip")) out << "  package: " << join_display_path(args.text("output"), r.robot_name + ".zip") << "\n";
  if (!args.flag("no_review"))
    out << "  review:  " << join_display_path(args.text("output"), r.robot_name + ".review.json") << "\n";
  print_upload_corpus(r, out);
  print_ros_next_steps(r, out);
  return 0;
}

// Only the conversion call is inside the try block; an exception while deriving options or
// printing the report passes through to the caller.
int cmd_onshape(Namespace& args, Console& console) {
  const pipeline::PipelineOptions o = convert_options_from(args);
  ConversionResult r;
  try {
    r = pipeline::convert_onshape(args.text("url"), args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: onshape conversion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Converted Onshape '" << args.text("url") << "' -> " << r.urdf_path.string() << "\n";
  print_short_report(args, r, console.out, console.program);
  return 0;
}

// Follows the same steps as cmd_onshape, with the assembly argument as its input.
int cmd_ingest(Namespace& args, Console& console) {
  const pipeline::PipelineOptions o = convert_options_from(args);
  ConversionResult r;
  try {
    r = pipeline::convert_contract(args.text("assembly"), args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: contract ingestion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Ingested '" << args.text("assembly") << "' -> " << r.urdf_path.string() << "\n";
  print_short_report(args, r, console.out, console.program);
  return 0;
}

SolidWorksExporter installed_exporter() {
  // The SolidWorks-side exporter is a separate Python package that this
  // build cannot load: both of its calls stay empty.
  return {};
}

namespace {

constexpr const char* kExporterMissing = "error: could not import pelomark: the pelomark exporter is not part of this build\n";

}  // namespace

// Converts a package and builds it first when needed. The exporter is consulted only if no URDF is
// found or a rebuild is asked for, so an already built package converts even with an empty
// exporter. Each failure, whether a missing path, a missing exporter, a failed build or a failed
// conversion, prints its own line and returns 1.
int run_sw_build(Namespace& args, Console& console, const SolidWorksExporter& exporter) {
  namespace fs = std::filesystem;
  fs::path package = args.text("package");
  std::error_code ec;
  // With the error_code overload a lookup that fails is reported as a missing path instead of
  // throwing.
  if (!fs::exists(package, ec)) {
    console.err << "error: no such path: " << package.string() << "\n";
    return 1;
  }
  // Naming the graph file means its folder: "pkg/graph.json" becomes "pkg". A folder that happens
  // to be called graph.json is left alone, since only a regular file is replaced.
  if (package.filename() == "graph.json" && fs::is_regular_file(package, ec)) package = package.parent_path();
  // Built when the package holds a URDF where the reader looks for one (its
  // urdf/ folder or the folder itself), or a URDF was named.
  bool built = true;
  // The lookup is used as a probe: its return value is dropped, and only SwGraphIngestError means
  // "not built". Other exceptions leave the function.
  try {
    ingest::resolve_urdf_path(package);
  } catch (const ingest::SwGraphIngestError&) {
    built = false;
  }
  if (!built || args.flag_or("rebuild", false)) {
    // An empty call must be caught here, because invoking an empty std::function throws.
    if (!exporter.build) {
      console.err << kExporterMissing;
      return 1;
    }
    try {
      exporter.build(package);
    } catch (const std::exception& e) {
      console.err << "error: pelomark build() failed: " << e.what() << "\n";
      return 1;
    }
  }
  const pipeline::PipelineOptions o = convert_options_from(args);
  ConversionResult r;
  try {
    r = pipeline::convert_sw_graph(package, args.text("output"), o);
  } catch (const std::exception& e) {
    console.err << "error: pelomark ingestion failed: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Converted SolidWorks package '" << package.string() << "' -> " << r.urdf_path.string()
              << "\n";
  print_short_report(args, r, console.out, console.program);
  return 0;
}

// Extracts a package from the assembly, then continues in run_sw_build with the same arguments,
// whose return code becomes its own.
int run_sw(Namespace& args, Console& console, const SolidWorksExporter& exporter) {
  if (!exporter.extract) {
    console.err << kExporterMissing;
    return 1;
  }
  std::filesystem::path package;
  try {
    package = exporter.extract(args.text("assembly"), args.opt_text("sw_out"), args.flag("visible"));
  } catch (const std::exception& e) {
    console.err << "error: SolidWorks extraction failed: " << e.what() << "\n";
    return 1;
  }
  // The freshly extracted package is always built before it is converted.
  args.values["package"] = package.string();
  args.values["rebuild"] = true;
  return run_sw_build(args, console, exporter);
}

// With the installed exporter a package that already holds a URDF converts, while one that needs
// building ends with the missing-exporter message.
int cmd_sw_build(Namespace& args, Console& console) { return run_sw_build(args, console, installed_exporter()); }

// The installed exporter has no extract call, so this returns 1 before the assembly argument is
// read.
int cmd_sw(Namespace& args, Console& console) { return run_sw(args, console, installed_exporter()); }

}  // namespace kinemora::cli
