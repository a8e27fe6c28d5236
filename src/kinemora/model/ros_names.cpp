/*
 * Decides by plain character scans whether a name fits a ROS naming rule. The base-name test is
 * the building block: joint names use it directly, frame names apply it to each '/'-separated
 * token, and topic names drop an optional prefix and then take the same path as frames. The
 * require functions ask the matching test and, on a no, pass the name to one helper that builds
 * the message and throws.
 */
#include "kinemora/model/ros_names.hpp"

#include "kinemora/escape.hpp"

namespace kinemora::model {
namespace {

// Range tests instead of the <cctype> functions: the answer does not depend on the locale, and a
// byte above 127 is simply no match.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Base-name tokens joined by single '/'; no empty token, so no leading,
// trailing or doubled '/'.
bool is_slash_joined_base_names(std::string_view name) noexcept {
  if (name.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    // "a/" gives "a" and then an empty token, which the base-name test refuses.
    const std::string_view token = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (!is_ros_base_name(token)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

[[noreturn]] void refuse(std::string_view name, std::string_view what, std::string_view rule) {
  throw InvalidNameError(std::string(what) + " " + quote_for_message(name) + " is not valid: " + std::string(rule));
}

}  // namespace

bool is_package_name(std::string_view name) noexcept {
  if (name.empty() || !is_lower(name[0])) return false;
  for (const char c : name) {
    if (!is_lower(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_ros_base_name(std::string_view name) noexcept {
  if (name.empty() || !(is_letter(name[0]) || name[0] == '_')) return false;
  for (const char c : name) {
    if (!is_letter(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_joint_name(std::string_view name) noexcept { return is_ros_base_name(name); }

bool is_frame_name(std::string_view name) noexcept { return is_slash_joined_base_names(name); }

bool is_topic_name(std::string_view name) noexcept {
  if (name == "~") return true;
  // Tested on topics only: "a__b" passes as a frame name but not here.
  if (name.find("__") != std::string_view::npos) return false;
  if (name.starts_with("~/")) {
    name.remove_prefix(2);
  } else if (name.starts_with("/")) {
    // One prefix at most comes off, so "//a" leaves "/a" with an empty first token, and "/" alone
    // leaves nothing; both are refused.
    name.remove_prefix(1);
  }
  return is_slash_joined_base_names(name);
}

void require_package_name(std::string_view name, std::string_view what) {
  if (!is_package_name(name))
    refuse(name, what, "use lower-case ASCII letters, digits and '_', starting with a letter (e.g. \"my_robot\")");
}

void require_joint_name(std::string_view name, std::string_view what) {
  if (!is_joint_name(name))
    refuse(name, what, "use ASCII letters, digits and '_', starting with a letter or '_' (e.g. \"shoulder_joint\")");
}

void require_frame_name(std::string_view name, std::string_view what) {
  if (!is_frame_name(name))
    refuse(name, what,
           "use ASCII letters, digits and '_', starting each '/'-separated part with a letter or '_' "
           "(e.g. \"base_link\")");
}

void require_topic_name(std::string_view name, std::string_view what) {
  if (!is_topic_name(name))
    refuse(name, what,
           "use ASCII letters, digits and '_' in '/'-separated parts that do not start with a digit, "
           "optionally after a leading '/' or '~/', with no \"__\" (e.g. \"/joint_states\")");
}

}  // namespace kinemora::model
