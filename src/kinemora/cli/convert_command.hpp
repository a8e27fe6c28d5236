#pragma once
// The conversion commands: convert, convert-multipose, onshape, ingest,
// sw-build and sw, and what they share.
//
// convert_options_from(args): the PipelineOptions a conversion command's
// arguments set, read through the options' field list (its command-line
// column, options.hpp); a flag named after a writer (--sdf, --ros2, ...) puts
// that writer in formats. A field whose argument the command lacks keeps its
// default. --moveit and --static-base go through the tri-state map ("true"
// true, "false" false, anything else absent); "hull" sets neither collision
// style; --vlm gives vlm_assist true or false, never absent.
//
// print_conversion_report(request, result, out): the report `convert` prints
// after a successful conversion (every file and package written, a writer
// asked for that made nothing and why, round trip, cut loops, template,
// schema, simulation repair, vision opinion, confidence, joint list, review
// decisions, validation, package and review lines, the next command with
// `request.program`, shell-quoted), from the result's outputs, reports and
// review gate (a result without a gate gets the one its physics screen and
// the request's calibration give). A report map without a key the report
// requires throws std::out_of_range.
// print_roundtrip_and_loops(result, out, sdf_hint): the round-trip line (each
// format's check: ok, BAD, or skip where it did not run) with its notes, and
// the line naming the loop joints cut for the URDF; with `sdf_hint`, where no
// SDF was written, the hint to re-run with --sdf. `apply`, which takes the
// conversion's formats, prints them without the hint.
// report_request(args, program): the request of a `convert` command line.
// report_request(result): the request for a result alone (Python's
// ConversionResult.report()): input the robot name, output the URDF's
// folder, zip and review when their files are there, nothing else asked.
//
// join_display_path(dir, name): `dir` / `name` in the normal form paths print in
// (repeated separators, "." components and a trailing separator dropped;
// ".." kept; an empty directory gives the name alone).
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/pipeline/options.hpp"

namespace kinemora::cli {

std::optional<bool> tri_state(const std::string& text);

pipeline::PipelineOptions convert_options_from(const Namespace& args);

// How a conversion was asked for, as far as its report needs to know.
struct ReportRequest {
  std::string input;
  std::string output = "out";
  std::string program = "tarvell-urdf";
  bool zip = true;
  bool review = true;
  bool asked_vlm = false;
  std::optional<std::string> robot_class;
  pipeline::PipelineOptions options;  // the gate's calibration
};

ReportRequest report_request(const Namespace& args, const std::string& program = "tarvell-urdf");
ReportRequest report_request(const ConversionResult& result);

void print_roundtrip_and_loops(const ConversionResult& result, std::ostream& out, bool sdf_hint);
void print_conversion_report(const ReportRequest& request, const ConversionResult& result, std::ostream& out);
inline void print_conversion_report(const Namespace& args, const ConversionResult& result, std::ostream& out) {
  print_conversion_report(report_request(args), result, out);
}

// The SolidWorks-side exporter `pelomark`, a separate package outside this
// system. `extract(assembly, out_dir, visible)` drives SolidWorks to write an
// exporter package from an assembly (`out_dir` absent: the exporter's own
// place) and returns its folder or its graph.json; `build(package)` leaves
// the package's built URDF in its `urdf` folder. Both throw on failure. An
// empty call is one this build cannot reach.
struct SolidWorksExporter {
  std::function<std::filesystem::path(const std::string& assembly, const std::optional<std::string>& out_dir,
                                      bool visible)>
      extract;
  std::function<void(const std::filesystem::path& package)> build;
};

// The exporter this build reaches: none, so both calls are empty.
SolidWorksExporter installed_exporter();

// sw-build over `exporter`: the package folder (a graph.json path stands for
// its folder; a URDF path for itself) is built first when no URDF is found
// in it as ingest::resolve_urdf_path finds one (its `urdf` folder, else the
// folder itself) or --rebuild is given, then converted. An exporter that cannot be reached when a build is
// needed gives "error: could not import pelomark: the pelomark exporter is
// not part of this build"; a build that throws "error: pelomark build()
// failed: <reason>"; a conversion that throws "error: pelomark ingestion
// failed: <reason>"; each exits 1.
int run_sw_build(Namespace& args, Console& console, const SolidWorksExporter& exporter);
// sw over `exporter`: extracts the assembly (--sw-out, --visible), then runs
// sw-build on what the extraction returned with the rebuild forced, and
// returns its exit code. The same missing-exporter line when it cannot be
// reached, "error: SolidWorks extraction failed: <reason>" when the
// extraction throws; each exits 1 before anything is built.
int run_sw(Namespace& args, Console& console, const SolidWorksExporter& exporter);

std::string normal_path(const std::string& path);
std::string join_display_path(const std::string& dir, const std::string& name);

}  // namespace kinemora::cli
