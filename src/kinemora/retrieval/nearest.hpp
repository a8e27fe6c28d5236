#pragma once
// Nearest-robot search over the statistics index (robot_index.hpp) and the
// "robots like yours" warm start of a conversion.
//
// index_path(): <data dir>/retrieval/robot_index.json, the file load_index
// reads by default and the index builder writes by default.
//
// load_index(path): the index document; an empty or absent path means
// index_path(). A file that is missing, unreadable, not UTF-8, not JSON, or
// whose JSON is not a record with a "robots" key gives the empty index
// {"robots": []}, silently. Cached for the process: one entry, keyed by the
// resolved path; a call naming another file reads it and replaces the entry,
// and an empty index from a broken file is cached like any other, so a file
// rebuilt while the process runs is seen only by a new process or through a
// call naming another path. Safe to call from any thread; the cached
// document is never modified.
//
// nearest_robots(query, k, index): every row of index["robots"] scored with
// similarity(query, row), sorted by score, highest first, stably (equal
// scores keep the index order), the first k kept. Each result is a copy of
// its row with "score" set (in place when the row has that key, else last).
// A k of 0 or below gives an empty list. `index` null: load_index(). Errors
// of the similarity (a malformed row) pass to the caller.
//
// warm_start(parts, joints, k, index): nearest_robots of the assembly's
// signature; none when there is no match or the best score is below 0.2.
// Otherwise the record, keys in this order:
//   query_class  the assembly's robot class;
//   matches      [{robot, repo, robot_class, score, rev_span_median, dof}]
//                for every scored row, best first (null for a key the row
//                lacks);
//   best         the best match's robot;
//   transfer     {robot_class, rev_span_median} of the best match: the prior
//                a user interface can apply in one click.
// Plain JSON throughout. It never changes the parts or joints.
//
// retrieve(params): the answer of the retrieval route, {"query", "matches"},
// from the query parameters: robot_class (empty: none), tokens (split at
// white space, case kept), movable, revolute, prismatic, continuous (counts)
// and k (5 by default; clamped at 0), over the default index.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::retrieval {

inline constexpr int kDefaultNearestK = 5;
inline constexpr int kDefaultWarmStartK = 3;
inline constexpr double kWarmStartMinScore = 0.2;

std::filesystem::path index_path();

std::shared_ptr<const Json> load_index(const std::filesystem::path& path = {});

std::vector<Json> nearest_robots(const Json& query, int k = kDefaultNearestK, const Json* index = nullptr);

std::optional<Json> warm_start(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                               int k = kDefaultWarmStartK, const Json* index = nullptr);

struct RetrieveParams {
  std::string robot_class;
  std::string tokens;
  long long movable = 0;
  long long revolute = 0;
  long long prismatic = 0;
  long long continuous = 0;
  long long k = kDefaultNearestK;
};

Json retrieve(const RetrieveParams& params);

}  // namespace kinemora::retrieval
