#pragma once
// The conversion commands: convert, convert-multipose, onshape, ingest and
// sw-build, and what they share.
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

void print_conversion_report(const ReportRequest& request, const ConversionResult& result, std::ostream& out);
inline void print_conversion_report(const Namespace& args, const ConversionResult& result, std::ostream& out) {
  print_conversion_report(report_request(args), result, out);
}

std::string normal_path(const std::string& path);
std::string join_display_path(const std::string& dir, const std::string& name);

}  // namespace kinemora::cli
