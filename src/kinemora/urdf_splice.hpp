#pragma once
// The one rule every writer uses to add elements to a URDF text without
// re-serialising it: the block goes on lines of its own right before the
// root's closing tag, the last "</robot>" of the text, once. Every other
// byte of the text stays as it was (comments, layout, a "</robot>" quoted
// in an earlier comment).
#include <optional>
#include <string>
#include <string_view>

namespace kinemora {

// `urdf` with `block` and a line feed inserted before its last "</robot>"; a
// line feed is added first when the text before the tag does not end with
// one. An empty block returns the text unchanged. Absent when the text has
// no "</robot>" (the caller decides whether that is an error).
std::optional<std::string> splice_before_robot_end(std::string_view urdf, std::string_view block);

}  // namespace kinemora
