/*
 * Ranks the rows of the robot index by their similarity to a query record. The query is built
 * either from an assembly's parts and joints or from plain request parameters, and both ways end
 * in nearest_robots, which does the scoring, sorting and cutting. Rows are read straight from an
 * index document shared through one process-wide cache, and only the kept ones are copied before a
 * score is written into them.
 */
#include "kinemora/retrieval/nearest.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include "kinemora/data_dir.hpp"
#include "kinemora/retrieval/index_cache.hpp"
#include "kinemora/retrieval/signature.hpp"
#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace fs = std::filesystem;
namespace {

// Built on the first call, which C++ makes safe when several threads arrive together.
IndexFileCache& cache() {
  static IndexFileCache c;
  return c;
}

// The value under `key`, or null.
Json field(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? Json() : *it;
}

Json match_record(const Json& scored) {
  Json m = Json::object();
  for (const char* key : {"robot", "repo", "robot_class", "score", "rev_span_median", "dof"}) m[key] = field(scored, key);
  return m;
}

}  // namespace

fs::path index_path() { return data_file("retrieval/robot_index.json"); }

std::shared_ptr<const Json> load_index(const fs::path& path) { return cache().get(path.empty() ? index_path() : path); }

std::vector<Json> nearest_robots(const Json& query, int k, const Json* index) {
  // Holds a share of the document until return, because the scored list points into its rows and
  // the cache may replace its entry meanwhile.
  std::shared_ptr<const Json> loaded;
  if (index == nullptr) {
    loaded = load_index();
    index = loaded.get();
  }
  std::vector<std::pair<double, const Json*>> scored;
  if (index->is_object()) {
    const auto robots = index->find("robots");
    if (robots != index->end() && robots->is_array()) {
      scored.reserve(robots->size());
      for (const Json& row : *robots) scored.emplace_back(similarity(query, row), &row);
    }
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A negative k must become 0 before the cast, or it would turn into a huge unsigned number and
  // keep every row.
  const std::size_t keep = std::min(scored.size(), static_cast<std::size_t>(std::max(k, 0)));
  std::vector<Json> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    Json row = *scored[i].second;
    row["score"] = scored[i].first;
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<Json> warm_start(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                               int k, const Json* index) {
  const Json signature = signature_from_joints(parts, joints);
  const std::vector<Json> matches = nearest_robots(signature, k, index);
  // The empty test comes first because front() needs an element. Only the best score is held to
  // the limit, so weaker matches may still be listed.
  if (matches.empty() || matches.front().at("score").get<double>() < kWarmStartMinScore) return std::nullopt;
  const Json& best = matches.front();
  Json listed = Json::array();
  for (const Json& m : matches) listed.push_back(match_record(m));
  Json out = Json::object();
  out["query_class"] = signature.at("robot_class");
  out["matches"] = std::move(listed);
  out["best"] = field(best, "robot");
  out["transfer"] = Json{{"robot_class", field(best, "robot_class")}, {"rev_span_median", field(best, "rev_span_median")}};
  return out;
}

Json retrieve(const RetrieveParams& p) {
  Json dof = Json::object();
  dof["movable"] = p.movable;
  dof["revolute"] = p.revolute;
  dof["prismatic"] = p.prismatic;
  dof["continuous"] = p.continuous;
  Json hist = Json::object();
  hist["revolute"] = p.revolute;
  hist["prismatic"] = p.prismatic;
  hist["continuous"] = p.continuous;
  Json query = Json::object();
  query["robot_class"] = p.robot_class.empty() ? Json() : Json(p.robot_class);
  query["tokens"] = split_utf8_whitespace(p.tokens);
  query["dof"] = std::move(dof);
  query["type_hist"] = std::move(hist);
  // Clamped while still 64 bits wide: 2147483648 becomes 2147483647 instead of wrapping to a
  // negative int.
  const int k = static_cast<int>(std::clamp<long long>(p.k, 0, INT_MAX));
  Json out = Json::object();
  // Copied, not moved, since the search below still reads the query.
  out["query"] = query;
  out["matches"] = nearest_robots(query, k);
  return out;
}

}  // namespace kinemora::retrieval
