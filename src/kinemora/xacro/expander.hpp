#pragma once
// The xacro document expander: one xacro file and what it includes, expanded
// in document order into one flat XML document.
//
// Handled: xacro:property (value, default, lazy_eval, scope="parent" /
// "global", and blocks), xacro:macro (parameters with defaults, ":=^" and
// ":=^|default" forwarding from the caller's properties, "*block" and
// "**block" parameters filled in order by the element children of the call),
// calls as xacro:<name> or xacro:call macro="...", xacro:include (with `ns`),
// xacro:if / xacro:unless, xacro:element, xacro:attribute, xacro:arg and
// xacro:insert_block; ${...} and $(...) in attributes and text. Macro
// bodies see their caller's properties under their parameters.
//
// Files are read only under the allowed roots (includes and load_yaml);
// limits: include depth, macro recursion, output size and time (Limits).
// The result is re-serialised: an XML declaration line, two-space indent,
// no comments, no xmlns:xacro.
#include <filesystem>
#include <string>

#include "kinemora/xacro/context.hpp"

namespace kinemora::xacro {

// Expands the xacro file `file` into the flat document text. The allowed
// roots are `inputs.roots`, the folder of `file` and the folder of every
// package in `inputs.packages`. Throws the XacroError family; writes nothing.
std::string expand_file(const std::filesystem::path& file, Inputs inputs);

// The same for a document already read; `file` names it for relative
// includes, $(dirname) and messages.
std::string expand_text(std::string_view text, const std::filesystem::path& file, Inputs inputs);

}  // namespace kinemora::xacro
