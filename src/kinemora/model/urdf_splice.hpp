#pragma once
// The one rule every writer uses to add elements to a URDF text without
// re-serialising it: the block goes right before the root's closing tag,
// the last "</robot>" end tag (blanks allowed before its '>') outside
// comments, CDATA sections and processing instructions, once. Every other
// byte of the text stays as it was (comments, layout, a "</robot>" quoted
// in a comment).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kinemora::model {

// The [begin, end) range of the root's closing tag, or none.
std::optional<std::pair<std::size_t, std::size_t>> urdf_root_closing_tag(std::string_view urdf);

// `urdf` with `block` and a line feed inserted where the root's closing tag
// begins; a line feed goes first when the text before the tag does not end
// with one, and none is added after a block that ends with one. An empty
// block returns the text unchanged. Absent when the text has no closing
// root tag (the caller decides whether that is an error).
std::optional<std::string> splice_before_robot_end(std::string_view urdf, std::string_view block);

}  // namespace kinemora::model
