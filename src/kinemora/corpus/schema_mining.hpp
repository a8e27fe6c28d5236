#pragma once
// Archetype schema mining over the multi-format corpus tables
// (out/corpus_v2/robots.jsonl and joints.jsonl): the table loaders, the
// mining tokenizer, sample percentiles, archetype DOF points, topology labels
// and the per-class statistics. Pure functions of their arguments apart from
// the loaders, which only read.
//
// load_robots(path): every non-blank line of the table as its JSON value, in
//   file order. load_joints_by_robot(path): the joint rows grouped under
//   robot_key, keys in order of their first row, rows in table order. Both
//   read strict UTF-8, split at LF, CR LF or a lone CR, strip Unicode white
//   space and skip blank lines; a missing or unreadable file, invalid UTF-8
//   (a byte-order mark included) or a line that is not exactly one JSON value
//   throws std::runtime_error naming the file (and the line). NaN / Infinity
//   tokens read as null. A joint row that is not an object throws.
//
// robot_key(row): "{repo}/{robot}", each the empty text when absent.
//
// mining_tokens(name): the lower-cased name's runs of [a-z0-9], kept when two
//   or more characters long, not all digits and not one of the 26 mining stop
//   words; in order, repeats kept. "Left_Finger_Joint_2" -> finger. Not the
//   shared name tokenizer of names/: this one keeps digits and short words.
//
// percentiles(values, qs): per quantile q the key "p<trunc(q*100)>"; an empty
//   sample gives the integer 0 under every key, one value gives that value
//   unrounded, otherwise the linear quantile rounded to two decimals (ties to
//   even). A repeated key keeps its first place with the later value.
//
// declared_range(dof, key): the archetype's declared [lo, hi] for a DOF key
//   as reals, in the order written. arch_dof_point(dof): per DOF key the
//   midpoint of the declared range rounded half to even (0 without one).
//
// classify_topology(rows): "closed-loop" when any child link is the child of
//   two joints (of any type), else "tree" when a parent has two movable
//   (revolute, continuous, prismatic) children, else "serial".
//
// mine_by_class(robots, joints_by_robot): one class record per coarse class
//   ("n_robots", "thin", "dof_signature", "type_mix", "topology", "formats",
//   "top_tokens"), classes by robot count, largest first, ties in order of
//   first appearance. Throws on a row that is not an object, a "dof" or
//   "joint_type_hist" that is not an object, or a count that is not a number.
//
// checked_archetypes(path): the archetypes load_archetypes gives for `path`
//   (the shipped library when absent), but a library that is missing, cannot
//   be read, is not JSON or that the loader refuses throws std::runtime_error
//   naming it; only a library that truly lists no archetype reads as empty.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/corpus/ordered_map.hpp"
#include "kinemora/json.hpp"
#include "kinemora/schema/archetype.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/schema/match.hpp"

namespace kinemora::corpus {

// The DOF keys, always examined in this order.
inline constexpr std::array<std::string_view, 4> kDofKeys = {"movable", "revolute", "prismatic", "continuous"};

// A class with fewer robots is thin; a token seen fewer times has no profile.
inline constexpr long long kMinClassSupport = 8;
inline constexpr long long kMinTokenSupport = 5;

inline constexpr std::array<double, 3> kDefaultQuantiles = {0.1, 0.5, 0.9};

using JointsByRobot = OrderedMap<std::vector<Json>>;
using DofRange = std::pair<double, double>;

std::vector<Json> load_robots(const std::filesystem::path& path);
JointsByRobot load_joints_by_robot(const std::filesystem::path& path);

std::string robot_key(const Json& row);

std::vector<std::string> mining_tokens(std::string_view name);
// The same for a JSON value: null or absent give no tokens; a value that is
// neither text nor null throws.
std::vector<std::string> mining_tokens(const Json& name);

Json percentiles(std::vector<double> values, std::span<const double> qs = kDefaultQuantiles);

std::optional<DofRange> declared_range(const schema::DofRanges& dof, std::string_view key);
schema::DofSignature arch_dof_point(const schema::DofRanges& dof);

std::string classify_topology(const std::vector<Json>& joint_rows);

// A count field as an integer: null, false, 0, "" and other false-like values
// give 0, reals are truncated toward zero, texts must hold a whole number.
long long count_value(const Json& value, std::string_view what);

Json mine_by_class(const std::vector<Json>& robots, const JointsByRobot& joints_by_robot);

schema::Archetypes checked_archetypes(const schema::OptPath& path = std::nullopt);

}  // namespace kinemora::corpus
