#pragma once
// The doctor's reading of its input: one flat URDF text from a .urdf or
// .xacro file.
//
// A file is xacro when its name, lower-cased, ends with ".xacro", or when its
// text holds "xacro:", "${" or "$(" anywhere (published packages ship xacro
// substitutions in files named .urdf). Only the final path component counts.
//
// expand_xacro_if_needed never throws for an input it cannot use; `error`
// then says why and `urdf_text` is empty:
//   "could not read <path>: <reason>"      the system refused the read
//   "xacro expansion failed: <type>: <message>"   a xacro input that does not
//                                          expand (the failure's type name)
// A file whose bytes are not UTF-8 is no such case: it throws
// std::runtime_error. A plain URDF comes back as read, line ends as single
// line feeds, not parsed here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/errors.hpp"

namespace kinemora::ros2::doctor {

// A xacro file that does not expand.
KINEMORA_DECLARE_ERROR(XacroExpansionError, KinemoraError, "xacro_expansion_failed", 422);

struct ExpandedInput {
  std::string urdf_text;
  bool was_xacro = false;  // judged xacro, whether or not it expanded
  std::optional<std::string> error;
};

bool is_xacro(const std::filesystem::path& path, const std::string* text = nullptr);

ExpandedInput expand_xacro_if_needed(const std::filesystem::path& path);

// The flat URDF of the xacro file at `path`, every argument at its default;
// throws (XacroExpansionError or the engine's own error) when it does not
// expand.
std::string expand_xacro_file(const std::filesystem::path& path);

}  // namespace kinemora::ros2::doctor
