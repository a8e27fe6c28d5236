/*
 * Turns joint lists and part names into a signature record, and scores two such records against
 * each other. Building counts the joints first, because the class vote needs those counts along
 * with the tokens. Scoring reads each record through helpers that supply defaults for absent keys,
 * reduces it to two four-number vectors and a token set, and adds the weighted terms. The key
 * arrays fix the slot order of the vectors, so both sides of a comparison must be read through the
 * same array.
 */
#include "kinemora/retrieval/signature.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/schema/classify.hpp"

namespace kinemora::retrieval {
namespace {

constexpr std::array<const char*, 4> kDofKeys = {"movable", "revolute", "prismatic", "continuous"};
// Continuous before prismatic, unlike the dof vector.
constexpr std::array<const char*, 4> kTypeKeys = {"revolute", "continuous", "prismatic", "fixed"};

using Vec4 = std::array<double, 4>;

// The record under `key`, or the empty record when the key is absent.
const Json& record_at(const Json& signature, const char* key) {
  // Static because the function returns a reference, which must stay valid after the call.
  static const Json empty = Json::object();
  if (!signature.is_object()) throw std::invalid_argument("robot signature must be a JSON record");
  const auto it = signature.find(key);
  if (it == signature.end()) return empty;
  if (!it->is_object())
    throw std::invalid_argument(std::string("robot signature: \"") + key + "\" must be a record of counts, not " +
                                it->type_name());
  return *it;
}

// A count: integer, real or boolean (as 1/0); an absent key is 0.
double count_at(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  throw std::invalid_argument(std::string("robot signature: count \"") + key + "\" must be a number, not " +
                              it->type_name());
}

Vec4 dof_vec(const Json& dof) {
  Vec4 v{};
  for (std::size_t i = 0; i < kDofKeys.size(); ++i) v[i] = count_at(dof, kDofKeys[i]);
  return v;
}

Vec4 type_vec(const Json& hist) {
  // Three revolute joints and one fixed give {0.75, 0, 0, 0.25}. When the sum is zero the divisor
  // becomes 1, so empty counts give four zeros rather than NaN, and cosine then returns 0.
  Vec4 counts{};
  double total = 0.0;
  for (std::size_t i = 0; i < kTypeKeys.size(); ++i) {
    counts[i] = count_at(hist, kTypeKeys[i]);
    total += counts[i];
  }
  if (total == 0.0) total = 1.0;
  for (double& c : counts) c /= total;
  return counts;
}

// Not clamped: identical vectors may give one unit in the last place above 1,
// which the final rounding absorbs.
double cosine(const Vec4& a, const Vec4& b) {
  // For {4, 3, 1, 0} and {2, 2, 0, 0} the dot product is 14 and the norms multiply to about 14.42,
  // giving about 0.971. The norm test has to come before the division, where a zero vector would
  // produce NaN.
  double sa = 0.0;
  double sb = 0.0;
  for (const double x : a) sa += x * x;
  for (const double x : b) sb += x * x;
  const double na = std::sqrt(sa);
  const double nb = std::sqrt(sb);
  if (na < 1e-9 || nb < 1e-9) return 0.0;
  double dot = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  return dot / (na * nb);
}

std::set<Json> token_set(const Json& signature) {
  const auto it = signature.find("tokens");
  if (it == signature.end()) return {};
  if (!it->is_array())
    throw std::invalid_argument(std::string("robot signature: \"tokens\" must be a list, not ") + it->type_name());
  return {it->begin(), it->end()};
}

double jaccard(const std::set<Json>& a, const std::set<Json>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t shared = 0;
  for (const Json& t : a) shared += b.count(t);
  // Shared tokens are in both sizes, so they are subtracted once: sets of 3 and 4 with 2 in common
  // give 2 / 5 = 0.4.
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

// A class that can earn the bonus: present, not null, not empty.
bool has_class(const Json& signature) {
  const auto it = signature.find("robot_class");
  return it != signature.end() && json_truthy(*it);
}

}  // namespace

JointCounts count_joints(const std::vector<JointPrediction>& joints) {
  JointCounts out;
  out.type_hist = Json::object();
  int movable = 0;
  // Every kind enters the histogram, but only three add to movable: two revolute, one continuous
  // and three fixed joints give movable 3 and a histogram total of 6.
  for (const JointPrediction& j : joints) {
    const std::string kind(to_string(j.kind));
    out.type_hist[kind] = out.type_hist.value(kind, 0) + 1;
    if (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS || j.kind == JointKind::PRISMATIC) ++movable;
  }
  const auto hist_count = [&](const char* kind) { return out.type_hist.value(kind, 0); };
  out.dof_counts = {{"movable", movable},
                    {"revolute", hist_count("revolute")},
                    {"prismatic", hist_count("prismatic")},
                    {"continuous", hist_count("continuous")}};
  out.dof = Json::object();
  // The map iterates in key-text order, so the record is filled by walking kDofKeys instead.
  for (const char* key : kDofKeys) out.dof[key] = out.dof_counts.at(key);
  return out;
}

Json signature_from_joints(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  JointCounts counts = count_joints(joints);
  std::vector<std::string> tokens;
  const auto add_tokens = [&](const std::string& name) {
    for (auto& t : names::tokenize(name)) tokens.push_back(std::move(t));
  };
  for (const AssemblyPart& p : parts) add_tokens(p.mesh.name);
  for (const JointPrediction& j : joints) add_tokens(j.child);
  // The vote runs before the sort and erase below, which would take the repeats out of its input.
  const std::string robot_class = schema::classify_robot(tokens, {}, counts.dof_counts).name;

  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return Json{{"dof", std::move(counts.dof)},
              {"type_hist", std::move(counts.type_hist)},
              {"tokens", std::move(tokens)},
              {"robot_class", robot_class}};
}

double similarity(const Json& query, const Json& row) {
  // This term comes first, and its record_at calls throw for a signature that is not a record, so
  // the lookups further down meet only records.
  const double dof_term = kWeightDof * cosine(dof_vec(record_at(query, "dof")), dof_vec(record_at(row, "dof")));
  const double type_term =
      kWeightType * cosine(type_vec(record_at(query, "type_hist")), type_vec(record_at(row, "type_hist")));
  const double token_term = kWeightToken * jaccard(token_set(query), token_set(row));
  double score = dof_term + type_term + token_term;
  // Perfect cosines, a Jaccard index of 0.4 and equal classes add up to 0.35 + 0.25 + 0.12 + 0.1 =
  // 0.82. A query without a class earns no bonus, even when the row has none either.
  if (has_class(query)) {
    const auto it = row.find("robot_class");
    if (it != row.end() && *it == query.at("robot_class")) score += kWeightClass;
  }
  return round_half_even(score, 4);
}

}  // namespace kinemora::retrieval
