/*
 * Scores the permissively licensed rows of a robot index against a described robot and returns
 * copies of the best ones, enriched for the caller. Control runs in two passes: the first filters
 * and scores rows into a list of pointers, which is then sorted. The second walks that list from
 * the top, checks family and file location, and builds the output until it holds k rows. Because
 * paths are checked only in the second pass, a malformed path in a row that is never reached
 * raises no error.
 */
#include "kinemora/retrieval/candidates.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <utility>

#include "kinemora/number_format.hpp"
#include "kinemora/retrieval/families.hpp"
#include "kinemora/retrieval/file_index.hpp"
#include "kinemora/retrieval/index_cache.hpp"
#include "kinemora/retrieval/signature.hpp"
#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kQuadWords = {"quadcopter", "quadrotor", "quadricopter", "quad"};
constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kBboxDimAxis = {
    {{"length_m", 0}, {"width_m", 1}, {"height_m", 2}}};
constexpr std::array<std::string_view, 3> kAxleDims = {"wheelbase_m", "track_m", "wheel_radius_m"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kArchetypeToIndexClass = {{
    {"arm", "arm"},
    {"drone", "drone"},
    {"humanoid", "humanoid"},
    {"quadruped", "quadruped"},
    {"legged", "quadruped"},
    {"wheeled", "wheeled"},
    {"ackermann", "wheeled"},
    {"diff_drive", "wheeled"},
}};

// A function-local static is built on first use, and C++11 makes that initialisation thread-safe,
// so no start-up order has to be arranged.
IndexFileCache& cache() {
  static IndexFileCache c;
  return c;
}

bool empty_record(const Json& value) { return value.is_null() || (value.is_object() && value.empty()); }

double number(const Json& value, std::string_view what) {
  if (!value.is_number()) throw std::invalid_argument(std::string(what) + " must be a number, not " + value.dump());
  return value.get<double>();
}

// The query must hold a text drive_type, which retrieve_candidates sets even when the drive is
// empty. A row whose drive_type is not text simply compares unequal and earns no bonus.
double drive_scored(const Json& query, const Json& row) {
  double s = similarity(query, row);
  const std::string& drive = query.at("drive_type").get_ref<const std::string&>();
  const auto it = row.find("drive_type");
  if (!drive.empty() && it != row.end() && *it == drive) s += kDriveBonus;
  return round_half_even(s, 4);
}

// Tokens are compared whole, not by prefix: "Quad" counts, while "quadruped" does not.
bool is_quadcopter_request(const std::vector<std::string>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) {
    return std::find(kQuadWords.begin(), kQuadWords.end(), ascii_lower(t)) != kQuadWords.end();
  });
}

std::string text_or_empty(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<const Json> load_urdf_index(const fs::path& path) {
  return cache().get(path.empty() ? urdf_index_path() : path);
}

// The outer loop runs over the keys, so any mapping of the class wins before the drive is looked
// at. For example, ("legged", "diff_drive") gives "quadruped", while an unmapped class with
// "diff_drive" gives "wheeled".
std::optional<std::string> index_class_for(std::string_view robot_cls, std::string_view drive) {
  for (const std::string_view key : {robot_cls, drive})
    for (const auto& [from, to] : kArchetypeToIndexClass)
      if (from == key) return std::string(to);
  return std::nullopt;
}

// A missing dof or movable entry counts as 0, so such a row fails any min_dof above 0. A movable
// value that is present but not a number throws instead.
long long movable_count(const Json& row) {
  const auto dof = row.find("dof");
  if (dof == row.end() || !dof->is_object()) return 0;
  const auto movable = dof->find("movable");
  if (movable == dof->end()) return 0;
  if (!movable->is_number()) throw std::invalid_argument("dof.movable must be a number, not " + movable->dump());
  return movable->get<long long>();
}

// Positive values mean the corpus robot is larger than requested: a target length_m of 0.5 against
// bbox_m[0] of 0.62 gives 0.12. Only keys the target holds are reported, and a non-numeric value
// on either side throws.
Json dims_delta(const Json& target, const Json& measured) {
  if (empty_record(target) || empty_record(measured)) return Json();
  Json out = Json::object();
  const auto bbox = measured.find("bbox_m");
  if (bbox != measured.end() && bbox->is_array() && bbox->size() == 3)
    for (const auto& [key, axis] : kBboxDimAxis)
      if (const auto t = target.find(key); t != target.end())
        out[std::string(key)] = round_half_even(number((*bbox)[axis], "bbox_m") - number(*t, key), 4);
  for (const std::string_view key : kAxleDims) {
    const auto t = target.find(key);
    const auto m = measured.find(key);
    if (t != target.end() && m != measured.end())
      out[std::string(key)] = round_half_even(number(*m, key) - number(*t, key), 4);
  }
  // Null, not an empty object, tells the caller that nothing could be compared.
  return out.empty() ? Json() : out;
}

std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive, const Json& dims,
                                      const std::vector<std::string>& tokens, const CandidateOptions& options) {
  // Holds a share of the loaded document until return, because index and the row pointers in
  // ranked point into it. A caller's own index must likewise stay alive and unchanged during the
  // call.
  std::shared_ptr<const Json> loaded;
  const Json* index = options.index;
  if (index == nullptr) {
    loaded = load_urdf_index();
    index = loaded.get();
  }
  const fs::path root = options.repo_root.empty() ? default_repo_root() : options.repo_root;
  std::vector<std::string> words;
  for (const std::string& t : tokens)
    if (!t.empty()) words.push_back(t);
  const Json query = Json{{"robot_class", robot_cls}, {"drive_type", drive}, {"tokens", words}};
  const TermSet named = name_terms(words);
  const TermSet implied = implied_terms(words);
  const bool quadcopter = is_quadcopter_request(words);
  // An empty require_class switches the class filter off, just as an unset one does.
  const bool class_filter = options.require_class && !options.require_class->empty();

  std::vector<std::pair<double, const Json*>> ranked;
  const auto robots = index->is_object() ? index->find("robots") : index->end();
  if (index->is_object() && robots != index->end() && robots->is_array()) {
    for (const Json& row : *robots) {
      if (!row.is_object()) continue;
      const auto licence = row.find("license_class");
      if (licence == row.end() || *licence != "permissive") continue;
      const double nb = name_bonus(named, row);
      // Any positive name bonus bypasses both the class and the movable-count limits, so a robot
      // asked for by name is still found when the described class or joint range does not fit it.
      if (nb <= 0.0) {
        if (class_filter) {
          const auto cls = row.find("robot_class");
          if (cls == row.end() || *cls != *options.require_class) continue;
        }
        if (options.min_dof && movable_count(row) < *options.min_dof) continue;
        if (options.max_dof && movable_count(row) > *options.max_dof) continue;
      }
      double bonus = nb;
      if (path_hit(implied, row)) bonus += kImpliedBonus;
      if (quadcopter && rotor_count(row) == 4) bonus += kRotorBonus;
      // The bonuses add up: a similarity of 0.4 with a matching drive gives 0.55, and an implied
      // path hit plus four rotors raises it to 1.35. Storing the row's address avoids copying rows
      // that may never be returned.
      ranked.emplace_back(drive_scored(query, row) + bonus, &row);
    }
  }
  // Stability keeps rows of equal score in index order, so results are repeatable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<Json> out;
  std::set<std::string> families;
  for (const auto& [score, row_ptr] : ranked) {
    // The size is cast to a signed type so that a negative k, like 0, returns nothing instead of
    // turning into a huge unsigned limit.
    if (static_cast<long long>(out.size()) >= options.k) break;
    const Json& row = *row_ptr;
    const auto path = row.find("path");
    if (path == row.end() || !path->is_string())
      throw std::invalid_argument("index row without a text \"path\": " + row.dump());
    const std::string& path_text = path->get_ref<const std::string&>();
    const std::string family = robot_family(path_text, text_or_empty(row, "repo"));
    if (options.distinct_families && families.count(family)) continue;
    if (!file_in_repository(row, root, root)) continue;
    // The family is recorded only once the file check has passed; otherwise a dropped row would
    // block a lower-ranked, usable one of the same family.
    families.insert(family);
    Json candidate = row;
    candidate["score"] = round_half_even(score, 4);
    candidate["resolved_path"] = (root / path_text).string();
    candidate["name"] = path_stem(path_text);
    candidate["family"] = family;
    // Replaces the row's dof record with a plain number in the copy. The count is read from the
    // untouched row, so a candidate can't be passed back to movable_count: it would yield 0.
    candidate["dof"] = movable_count(row);
    const auto measured = row.find("dims");
    candidate["dims_delta"] = dims_delta(dims, measured == row.end() ? Json::object() : *measured);
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace kinemora::retrieval
