#pragma once
// The lexical joint prior table (joint_priors.json, read by the name and
// shape priors of priors/semantic_prior.hpp), kinemora-priors: per name token
// of child-link and joint names, how often each joint type occurs and the
// median limit range of its revolute and prismatic joints; corpus-wide median
// limit ranges per type; and, from a geometry examples file, the same per
// coarse shape signature of the child part (features/shape_signature.hpp).
// Aggregate counts and medians only: no corpus row reaches the table.
//
// build_joint_priors(joints_jsonl, options) reads the joint table (rows of
// the flat or the multi-format corpus; read_prior_rows) and returns
//   {"version": 2, "source", "n_joints", "n_tokens", "tokens",
//    "global_limits", and with an examples file "shapes", "n_shape_examples"}
// - with `permissive_only` only rows whose license_class is "permissive"
//   are used (a row without one is not);
// - a row counts when its "type" is one of kCountedTypes (exact case); its
//   tokens are the distinct tokens of its "child" and "joint" names;
// - a limit pair is the row's limit lower and upper when the type is one of
//   kLimitTypes, both are finite numbers and upper > lower;
// - token entry {"n", "types", "limits"?}; median limit range {"lower",
//   "upper", "n"}: independent medians rounded to 6 decimals;
// - "source" says which rows were used and counts them by row_origin;
// - the examples file is options.shapes_from when given (used alone, even
//   when missing), else examples.jsonl beside the joint table; when it does
//   not exist "shapes" and "n_shape_examples" are left out.
// Throws for a table or examples file that cannot be read (read_prior_rows),
// a limit that is neither empty nor an object, and a name that is neither
// empty nor a text. The result does not depend on the order of the rows.
//
// build_shape_buckets(examples_jsonl): signature -> {"n", "types",
// "limits"?} over the examples whose "type" is counted and whose "features"
// give a signature; a revolute or prismatic example gives a limit pair from a
// "limits" array of exactly two finite numbers, the second above the first.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::corpus {

inline constexpr std::array<std::string_view, 4> kCountedTypes = {"revolute", "continuous", "prismatic", "fixed"};
inline constexpr std::array<std::string_view, 2> kLimitTypes = {"revolute", "prismatic"};

using LimitPair = std::pair<double, double>;

// {"lower", "upper", "n"} of the pairs; null for none.
Json median_limit_range(const std::vector<LimitPair>& pairs);

struct JointPriorOptions {
  bool permissive_only = false;
  std::optional<std::filesystem::path> shapes_from;
};

Json build_joint_priors(const std::filesystem::path& joints_jsonl, const JointPriorOptions& options = {});

Json build_shape_buckets(const std::filesystem::path& examples_jsonl);

}  // namespace kinemora::corpus
