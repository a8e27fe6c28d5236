#pragma once
// The statistics robot index robot_index.json: one row per corpus robot (by
// default only the permissively licensed ones), built offline from the
// corpus tables robots.jsonl and joints.jsonl and searched by nearest.hpp.
//
// Document: {"version": 1, "n_robots": <rows>, "robots": [row, ...]}, rows in
// the order of robots.jsonl (no de-duplication, no re-ordering). Row, keys in
// this order:
//   robot, repo, robot_class  copied from the corpus row (null when absent);
//   dof        the corpus row's "dof" record as stored ({} when absent or null);
//   type_hist  the corpus row's "joint_type_hist" ({} when absent or null);
//   tokens     the corpus row's "tokens" minus the generic words (base, dummy,
//              fixed, joint, link, world), the first 24 that remain;
//   rev_span_median  median (upper - lower) over the robot's revolute joints
//              with two numeric bounds and upper > lower, rounded to 4
//              decimals, always a real; null when there is none.
// Spans are grouped by (repository, robot): a joint row's "repo" and "robot"
// against the corpus row's. A joint row without "repo" pools by robot name
// alone and serves every corpus row of that name that has no spans of its
// own repository, so a joints table that carries no repository still works.
//
// Text (index_text): indent of one, keys in insertion order, every non-ASCII
// character escaped, no trailing newline.
//
// build_robot_index throws std::runtime_error when the robots table is
// missing or unreadable, JsonParseError for a line that is not JSON and
// std::invalid_argument for a line that is not a JSON record (naming the file
// and line); blank lines are skipped. A missing joints table gives no spans.
// It writes nothing. write_robot_index creates the parent folders and
// replaces the file atomically, so an interrupted or failed build leaves any
// earlier index as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::retrieval {

inline constexpr int kRobotIndexVersion = 1;
inline constexpr std::size_t kMaxIndexTokens = 24;

// The words no index signature keeps: base, dummy, fixed, joint, link, world.
bool is_generic_token(std::string_view token);

Json build_robot_index(const std::filesystem::path& robots_jsonl,
                       const std::optional<std::filesystem::path>& joints_jsonl = std::nullopt,
                       bool permissive_only = true);

// The median of `vals`, rounded to 4 decimals (ties to even); none when empty.
std::optional<double> median_rounded(std::vector<double> vals);

std::string index_text(const Json& index);
void write_robot_index(const Json& index, const std::filesystem::path& out);

}  // namespace kinemora::retrieval
