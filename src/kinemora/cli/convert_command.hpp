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
// print_conversion_report(args, result, out): the report `convert` prints
// after a successful conversion (written files, round trip, cut loops,
// template, schema, simulation repair, vision opinion, confidence, joint
// list, review decisions, validation, package and review lines), from the
// result's outputs, reports and review gate. A report map without a key the
// report requires throws std::out_of_range; a result without a gate throws
// std::logic_error.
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

void print_conversion_report(const Namespace& args, const ConversionResult& result, std::ostream& out);

std::string normal_path(const std::string& path);
std::string join_display_path(const std::string& dir, const std::string& name);

}  // namespace kinemora::cli
