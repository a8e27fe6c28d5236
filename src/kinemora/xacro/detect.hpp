#pragma once
// Whether a robot description still needs xacro processing, and the entry
// the doctor, the URDF import, the retrieval index and the corpus harvest
// call: a file in, one flat URDF text (or the reason there is none) out.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/xacro/context.hpp"

namespace kinemora::xacro {

// A text holding any of these (exact, case-sensitive) still needs expansion.
inline constexpr std::array<std::string_view, 3> kXacroContentSignatures = {"xacro:", "${", "$("};

// True when the file name (the last component only), lower-cased, ends with
// ".xacro"; otherwise, when `text` is given, when it holds a signature.
bool is_xacro(const std::filesystem::path& path, std::optional<std::string_view> text = std::nullopt);

struct ExpansionResult {
  std::string urdf_text;  // empty whenever `error` is set
  bool was_xacro = false;
  std::optional<std::string> error;
};

// Reads `path` and expands it when is_xacro says so:
// - a file the system refuses to read: was_xacro false, error
//   "could not read <path>: <reason>";
// - a plain URDF: its text unchanged (line ends read as "\n"), never parsed;
// - an expansion failure: was_xacro true, error
//   "xacro expansion failed: <Type>: <message>".
// Bytes that are not UTF-8 raise UnicodeDecodeError instead.
ExpansionResult expand_xacro_if_needed(const std::filesystem::path& path, Inputs inputs = {});

}  // namespace kinemora::xacro
