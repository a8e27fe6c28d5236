#pragma once
// A writer in one file, as a new format's writer is: "<robot>.notes.txt",
// one line saying how many joints the robot has. It runs when "notes" is in
// the options' formats.
#include <optional>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/writers.hpp"

namespace kinemora::testing {

inline pipeline::Exporter notes_writer() {
  pipeline::Exporter e;
  e.name = "notes";
  e.label = "notes export";
  e.file_suffix = ".notes.txt";
  e.write = [](pipeline::StageContext& c) -> std::optional<pipeline::Path> {
    write_text_atomic(c.target, c.robot_name + " has " + std::to_string(c.joints.size()) + " joints");
    return c.target;
  };
  return e;
}

}  // namespace kinemora::testing
