#pragma once
// The host's `ros2` command as the gate runs it: one fixed table of the
// verbs used (the preflight's package query, the live launch, the node and
// controller lists, the topic recording), with what each caller may rely on
// in the answer, and the readers of those answers. The callers decide when
// and how each runs (folder, time limit, environment); a failure reaches
// them as a non-zero status, a time-out or an early exit, never as the text
// of an error message.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::ros2::verify {

inline constexpr std::string_view kRos2Program = "ros2";

struct Ros2Command {
  std::string_view name;                    // "pkg prefix", ...
  std::span<const std::string_view> words;  // the fixed words, "ros2" first; the caller appends the rest
  bool login_shell;                         // started by a login shell after install/setup.bash
  bool domain_id;                           // needs the launch's ROS_DOMAIN_ID
  std::string_view relied_on;               // what the caller reads of the answer
};

namespace ros2_words {
inline constexpr std::string_view kPkgPrefix[] = {"ros2", "pkg", "prefix"};
inline constexpr std::string_view kLaunch[] = {"ros2", "launch"};
inline constexpr std::string_view kNodeList[] = {"ros2", "node", "list"};
inline constexpr std::string_view kListControllers[] = {"ros2", "control", "list_controllers"};
inline constexpr std::string_view kBagRecord[] = {"ros2", "bag", "record", "-a", "-o"};
}  // namespace ros2_words

inline constexpr Ros2Command kRos2Commands[] = {
    {"pkg prefix", ros2_words::kPkgPrefix, false, false,
     "status 0 exactly when the package resolves; stdout is its install prefix on one line"},
    {"launch", ros2_words::kLaunch, true, true,
     "a long-running group leader that writes its console output line by line and stops its nodes on SIGINT"},
    {"node list", ros2_words::kNodeList, false, true,
     "status 0; one fully qualified node name per line"},
    {"list_controllers", ros2_words::kListControllers, false, true,
     "status 0; one controller per line: name, optionally [type], white space, the state last; may be coloured"},
    {"bag record", ros2_words::kBagRecord, true, true,
     "records every topic into the named folder it creates; finishes the recording on SIGINT"},
};

// The fixed words of `name` followed by `rest`. std::invalid_argument for a
// name outside the table.
std::vector<std::string> ros2_command(std::string_view name, const std::vector<std::string>& rest = {});

// Terminal colour sequences (ESC '[' digits and ';' 'm') removed; every
// other character, other escape sequences included, kept.
std::string strip_ansi_colours(std::string_view text);

// The non-blank lines of `text`, each stripped of white space, in order.
// Lines end at every Unicode line boundary; bytes that are not UTF-8 read
// as U+FFFD.
std::vector<std::string> stripped_lines(std::string_view text);

// The package's install prefix from the answer of "pkg prefix": stdout with
// the white space around it removed.
std::string read_pkg_prefix(std::string_view out);

// The node names of "node list": each line stripped, blank lines dropped,
// in printed order.
std::vector<std::string> read_node_list(std::string_view out);

// Controller name -> state from "list_controllers", in first-seen order (a
// later line with the same name replaces the state): colours removed, each
// line split at its last run of white space; the name is the head up to its
// first '['. A line of one word is skipped.
std::vector<std::pair<std::string, std::string>> read_controller_list(std::string_view out);

}  // namespace kinemora::ros2::verify
