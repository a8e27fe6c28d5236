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

// The bundled OBJ sample with its hinged turning bar ("turret") renamed, so a
// test can see what a name alone changes on a real conversion.
inline std::string sample_obj_with_turret_named(const std::string& name) {
  std::string text = read_text_file(examples_dir() / "sample_mechanism.obj");
  const std::string turret = "\no turret\n";
  const auto at = text.find(turret);
  if (at == std::string::npos) throw std::runtime_error("the bundled sample has no turret");
  return text.replace(at, turret.size(), "\no " + name + "\n");
}

}  // namespace kinemora::testing
