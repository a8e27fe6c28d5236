/*
 * Assigns roles to link names by their tokens. A lexicon built from the archetypes' role tokens is
 * asked first, and an optional table of priors only when no token of the name is in it. The
 * overloads without a lexicon use process-wide tables that are built on first use and then kept.
 */
#include "kinemora/schema/roles.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kinemora/names/tokenize.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/text.hpp"

namespace kinemora::schema {

// Each token goes to the role that lists it most often across all archetypes.
RoleLexicon build_role_lexicon(const std::vector<Archetype>& archetypes) {
  // token -> (role, count) in order of first count; the first slot per token
  // decides ties, so the order of counting matters.
  std::unordered_map<std::string, std::vector<std::pair<std::string, int>>> tally;
  auto count = [&tally](const std::string& token, const std::string& role) {
    auto& counts = tally[token];
    auto it = std::find_if(counts.begin(), counts.end(), [&role](const auto& c) { return c.first == role; });
    if (it == counts.end())
      counts.emplace_back(role, 1);
    else
      ++it->second;
  };
  for (const auto& archetype : archetypes) {
    for (const auto& r : archetype.roles) {
      for (const auto& text : r.tokens) {
        // Uses the same tokenizer as tag_role, so that keys and lookups agree. A text that yields
        // no tokens is kept whole in lower case.
        std::vector<std::string> toks = names::tokenize(text);
        if (toks.empty()) toks.push_back(ascii_lower(text));
        for (const auto& t : toks) count(t, r.role);
      }
    }
  }
  RoleLexicon lexicon;
  for (const auto& [token, counts] : tally) {
    const auto* best = &counts.front();
    // Only a strictly higher count replaces the first role, so with counts 2 and 2 the role
    // counted first wins.
    for (const auto& c : counts)
      if (c.second > best->second) best = &c;
    lexicon.emplace(token, best->first);
  }
  return lexicon;
}

std::optional<std::string> tag_role(const std::string& name, const RoleLexicon& lexicon, const Json& role_priors) {
  if (lexicon.empty()) return std::nullopt;
  std::vector<std::string> toks = names::tokenize(name);
  std::vector<std::string> distinct;
  for (auto& t : toks)
    if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(std::move(t));
  // Longer tokens are tried first: "forearm" is looked up before "arm". Tokens of equal length
  // keep their order in the name.
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& t : distinct)
    if (auto it = lexicon.find(t); it != lexicon.end()) return it->second;
  if (distinct.empty() || !role_priors.is_object() || !role_priors.contains("tokens")) return std::nullopt;
  const Json& table = role_priors.at("tokens");
  if (!table.is_object()) throw std::invalid_argument("role prior table: \"tokens\" is not an object");
  for (const auto& t : distinct) {
    auto it = table.find(t);
    // Null or empty entries are passed over, while any other non-object throws. An entry without a
    // usable "role" lets the next token try.
    if (it == table.end() || it->is_null() || it->empty()) continue;
    if (!it->is_object()) throw std::invalid_argument("role prior table: entry \"" + t + "\" is not an object");
    auto role = it->find("role");
    if (role != it->end() && role->is_string() && !role->get<std::string>().empty()) return role->get<std::string>();
  }
  return std::nullopt;
}

// Results are keyed by child link, so of two joints with the same child the later value stands.
Json tag_roles(const std::vector<JointPrediction>& joints, const RoleLexicon& lexicon, const Json& role_priors) {
  Json roles = Json::object();
  Json intent = Json::object();
  for (const auto& j : joints) {
    auto role = tag_role(j.child, lexicon, role_priors);
    if (role && !role->empty()) roles[j.child] = *role;
    if (j.actuated) intent[j.child] = *j.actuated;
  }
  Json report = Json::object();
  // Taken before the move below, which leaves `roles` without its contents.
  const auto n = roles.size();
  report["roles"] = std::move(roles);
  report["intent"] = std::move(intent);
  report["n_roles"] = n;
  return report;
}

const RoleLexicon& role_lexicon() {
  // Built once from the default library; clearing the archetype cache does not rebuild it.
  static const RoleLexicon lexicon = build_role_lexicon(*load_archetypes());
  return lexicon;
}

std::filesystem::path role_priors_path() { return archetypes_path().parent_path() / "role_priors.json"; }

const Json& role_priors() {
  static const Json table = [] {
    try {
      Json j = read_json_file(role_priors_path());
      if (j.is_object() && j.contains("tokens")) return j;
    } catch (const std::exception&) {
      // optional file: missing or unreadable is no table
    }
    // An empty object has no "tokens", so tag_role finds no prior in it.
    return Json::object();
  }();
  return table;
}

std::optional<std::string> tag_role(const std::string& name) { return tag_role(name, role_lexicon(), role_priors()); }

Json tag_roles(const std::vector<JointPrediction>& joints) { return tag_roles(joints, role_lexicon(), role_priors()); }

}  // namespace kinemora::schema
