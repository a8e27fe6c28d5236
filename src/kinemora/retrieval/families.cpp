/*
 * Turns the words of a request and the rows of the index into path terms, a score bonus, a rotor
 * count and a grouping key. Request tokens are lower-cased and looked up in two constant tables;
 * the substrings found form a TermSet, which path_hit then searches for in a row's path. The
 * grouping key uses no table of families: it comes from the file name with its noise removed and
 * from an owner name. Nothing is kept between calls except the static tables, which are filled on
 * first use and then only read.
 */
#include "kinemora/retrieval/families.hpp"

#include <algorithm>
#include <array>

#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace {

// Tried in this order at every position, so "spheres" wins over "sphere".
constexpr std::array<std::string_view, 24> kNoiseWords = {
    "robot",  "description", "model",  "no",     "polytope", "primitive", "spheres", "sphere",
    "dense",  "elbow",       "convex", "collision", "visual", "simple",   "gazebo",  "calib",
    "new",    "old",         "left",   "right",  "joint",    "limited",   "example", "standalone"};

// The set drops repeated tokens, and its transparent comparison lets the callers look up a
// string_view without building a string.
std::set<std::string, std::less<>> lowered(const std::vector<std::string>& tokens) {
  std::set<std::string, std::less<>> out;
  for (const std::string& t : tokens) out.insert(ascii_lower(t));
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A key that the table does not hold becomes a term itself, so an implied family still matches
// paths that contain its key.
void add_family(TermSet& out, std::string_view key) {
  for (const RobotFamily& f : robot_families())
    if (f.key == key) {
      out.insert(f.substrings.begin(), f.substrings.end());
      return;
    }
  out.emplace(key);
}

// Scans once from left to right: the first noise word that fits at a position is skipped whole,
// otherwise one character is kept. The result is not scanned again, so "rorobotbot" loses its
// middle and leaves "robot". Words also match inside others: "nova" gives "va".
std::string remove_noise(std::string_view stem) {
  std::string out;
  for (std::size_t i = 0; i < stem.size();) {
    const auto hit = std::find_if(kNoiseWords.begin(), kNoiseWords.end(),
                                  [&](std::string_view w) { return stem.substr(i).starts_with(w); });
    if (hit != kNoiseWords.end()) {
      i += hit->size();
    } else {
      out += stem[i++];
    }
  }
  return out;
}

template <class Pred>
std::string remove_if(std::string_view text, Pred pred) {
  std::string out;
  for (const char c : text)
    if (!pred(c)) out += c;
  return out;
}

std::string_view owner_part(std::string_view component) {
  const auto cut = component.find("__");
  return cut == std::string_view::npos ? component : component.substr(0, cut);
}

// The pointer leads into `row`, so it may be used only while the row lives unchanged. A missing
// key and a value that is not text both give null.
const std::string* text_at(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

long long count_at(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_number() ? it->get<long long>() : 0;
}

}  // namespace

// The keys and substrings must be lower case, since they are compared with lower-cased tokens and
// paths. The slash in "/a1" makes it match only at the start of a path component, so
// "data1/x.urdf" is no hit.
const std::vector<RobotFamily>& robot_families() {
  static const std::vector<RobotFamily> table = {
      {"panda", {"panda", "franka", "emika", "fr3"}},
      {"ur3", {"ur3"}},
      {"ur5", {"ur5"}},
      {"ur10", {"ur10", "ur16"}},
      {"iiwa", {"iiwa", "kuka", "lbr"}},
      {"abb", {"abb", "yumi", "irb"}},
      {"xarm", {"xarm"}},
      {"sawyer", {"sawyer"}},
      {"jaco", {"jaco", "kinova"}},
      {"so_arm", {"so100", "so101", "so-arm", "so_arm"}},
      {"spot", {"spot"}},
      {"anymal", {"anymal"}},
      {"go1", {"go1"}},
      {"go2", {"go2"}},
      {"a1", {"unitree_a1", "/a1"}},
      {"husky", {"husky"}},
      {"jackal", {"jackal"}},
      {"turtlebot", {"turtlebot", "waffle", "burger"}},
      {"racecar", {"racecar", "mit"}},
      {"iris", {"iris"}},
      {"crazyflie", {"crazyflie", "cf2"}},
      {"allegro", {"allegro"}},
      {"robotiq", {"robotiq"}},
      {"shadow", {"shadow"}},
  };
  return table;
}

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& implied_families() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"quadcopter", {"iris", "crazyflie"}},
      {"quadrotor", {"iris", "crazyflie"}},
      {"quadricopter", {"iris", "crazyflie"}},
      {"quad", {"iris", "crazyflie"}},
  };
  return table;
}

TermSet name_terms(const std::vector<std::string>& tokens) {
  const auto toks = lowered(tokens);
  TermSet out;
  for (const RobotFamily& f : robot_families()) {
    bool named = toks.count(f.key) > 0;
    // Without the trimming, the token "a1" could never equal the substring "/a1".
    for (std::string_view s : f.substrings) named = named || toks.count(trim_slashes(s)) > 0;
    if (named) out.insert(f.substrings.begin(), f.substrings.end());
  }
  return out;
}

TermSet implied_terms(const std::vector<std::string>& tokens) {
  const auto toks = lowered(tokens);
  TermSet out;
  for (const auto& [word, keys] : implied_families())
    if (toks.count(word))
      for (std::string_view key : keys) add_family(out, key);
  return out;
}

// Only the path is lower-cased here; a term with a capital letter would never match.
bool path_hit(const TermSet& terms, const Json& row) {
  if (terms.empty()) return false;
  const std::string* path = text_at(row, "path");
  if (path == nullptr) return false;
  const std::string lower = ascii_lower(*path);
  return std::any_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return lower.find(t) != std::string::npos; });
}

double name_bonus(const TermSet& terms, const Json& row) { return path_hit(terms, row) ? kNameBonus : 0.0; }

int rotor_count(const Json& row) {
  const auto tokens = row.find("tokens");
  if (tokens == row.end() || !tokens->is_array()) return 0;
  const bool rotor_named = std::any_of(tokens->begin(), tokens->end(), [](const Json& t) {
    return t.is_string() && std::find(std::begin(kRotorTokens), std::end(kRotorTokens),
                                      t.get_ref<const std::string&>()) != std::end(kRotorTokens);
  });
  if (!rotor_named) return 0;
  // The lambda returns a reference, so its stand-by object has to outlive the call; hence a
  // static.
  static const Json empty = Json::object();
  const auto record = [&](const char* key) -> const Json& {
    const auto it = row.find(key);
    return it != row.end() && it->is_object() ? *it : empty;
  };
  const long long movable = count_at(record("dof"), "movable");
  const long long spinning = count_at(record("type_hist"), "revolute") + count_at(record("type_hist"), "continuous");
  // Every movable joint must turn: 4 movable with 4 continuous gives 4, while one added prismatic
  // joint makes it 5 against 4 and gives 0.
  return movable != 0 && movable == spinning ? static_cast<int>(movable) : 0;
}

std::string path_stem(std::string_view path) {
  // The folders go first, so that a dot in one of them is not taken for an extension: "v1.2/arm"
  // gives "arm".
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// For "data/src/lab__arms/arm5_left.urdf" without a repo, the stem "arm5_left" becomes "arm5_",
// then "arm_", then "arm"; the owner is "lab", so the result is "lab:arm". A file "arm10.urdf" in
// the same folder gets the same key.
std::string robot_family(std::string_view path, std::string_view repo) {
  const std::string stem = ascii_lower(path_stem(path));
  // Noise words are matched while digits and separators are still there, so "ro_bot" is not
  // recognised and ends as the key "robot".
  std::string key = remove_noise(stem);
  key = remove_if(key, [](char c) { return c >= '0' && c <= '9'; });
  key = remove_if(key, [](char c) { return c == '_' || c == '-' || c == '.'; });
  key = strip_ascii_whitespace(key);
  // "robot_01" loses everything, so its key is the full stem "robot_01" and not an empty one that
  // unrelated files would share.
  if (key.empty()) key = stem;
  std::string owner;
  if (!repo.empty()) {
    owner = owner_part(repo);
  } else {
    std::vector<std::string_view> parts;
    // Empty components count too: "/home/lab/arm.urdf" splits into "", "home", "lab" and
    // "arm.urdf", which makes "lab" the third.
    for (std::size_t start = 0;;) {
      const auto cut = path.find('/', start);
      parts.push_back(path.substr(start, cut == std::string_view::npos ? cut : cut - start));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    if (parts.size() >= 3) owner = owner_part(parts[2]);
  }
  return owner + ":" + key;
}

}  // namespace kinemora::retrieval
