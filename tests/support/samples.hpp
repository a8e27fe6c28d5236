#pragma once
// The bundled samples (examples/ of the source tree) as test inputs.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"

namespace kinemora::testing {

// The bundled samples' folder.
inline std::filesystem::path examples_dir() {
  return (std::filesystem::path(KINEMORA_TEST_FIXTURES) / ".." / ".." / "examples").lexically_normal();
}

// The bundled OBJ sample with its hinged spindle renamed, so a test can see
// what a name alone changes on a real conversion.
inline std::string sample_obj_with_spindle_named(const std::string& name) {
  std::string text = read_text_file(examples_dir() / "sample_mechanism.obj");
  const std::string spindle = "\no spindle\n";
  const auto at = text.find(spindle);
  if (at == std::string::npos) throw std::runtime_error("the bundled sample has no spindle");
  return text.replace(at, spindle.size(), "\no " + name + "\n");
}

}  // namespace kinemora::testing
