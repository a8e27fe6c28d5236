#pragma once
// The conversion commands: convert, convert-multipose, onshape, ingest and
// sw-build, and what they share.
//
// convert_options_from(args): the PipelineOptions of `convert`, 31 fields set
// from the arguments and the rest at their defaults. --moveit and
// --static-base go through the tri-state map ("true" true, "false" false,
// anything else absent); "hull" sets neither collision style; --vlm gives
// vlm_assist true or false, never absent. robot_class, static_base,
// no_schema, sim_repair, no_consolidate_subassemblies and
// subassembly_gate_max_confidence fall back to none, "auto", false, false,
// false and 0.84 when the record lacks them.
//
// print_conversion_report(request, result, out): the report `convert` prints
// after a successful conversion (every file and package written, round trip,
// cut loops, template, schema, simulation repair, vision opinion, confidence,
// joint list, review decisions, validation, package and review lines, the
// next command with `request.program`, shell-quoted). A report map without a
// key the report requires throws std::out_of_range.
// report_request(args, program): the request of a `convert` command line.
// report_request(result): the request for a result alone (Python's
// ConversionResult.report()): input the robot name, output the URDF's
// folder, zip and review when their files are there, nothing else asked.
//
// join_display_path(dir, name): `dir` / `name` in the normal form paths print in
// (repeated separators, "." components and a trailing separator dropped;
// ".." kept; an empty directory gives the name alone).
#include <optional>
#include <ostream>
#include <string>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/models.hpp"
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
  bool asked_mjcf = false;
  bool asked_usd = false;
  bool asked_vlm = false;
  std::optional<std::string> robot_class;
  pipeline::PipelineOptions options;  // the gate's calibration
};

ReportRequest report_request(const Namespace& args, const std::string& program = "tarvell-urdf");
ReportRequest report_request(const ConversionResult& result);

void print_conversion_report(const ReportRequest& request, const ConversionResult& result, std::ostream& out);
inline void print_conversion_report(const Namespace& args, const ConversionResult& result, std::ostream& out) {
  print_conversion_report(report_request(args), result, out);
}

std::string normal_path(const std::string& path);
std::string join_display_path(const std::string& dir, const std::string& name);

}  // namespace kinemora::cli
