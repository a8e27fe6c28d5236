/*
 * Guesses a robot's class and a confidence, from words first and joint counts second.
 * classify_from_parts_and_joints gathers tokens and counts the joint kinds, then hands both to
 * classify_robot, which scores the keyword table and turns to structural_class only when no
 * keyword hits. mine_class_keywords stands apart: it derives keyword lists from labelled records
 * and leaves the built-in table as it is.
 */
#include "kinemora/schema/classify.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/text.hpp"

namespace kinemora::schema {
namespace {

// Decides between classes with equal hits, and its order differs from the keyword table's: a
// gripper and arm tie gives "gripper", as "arm" comes last here. A table class missing from this
// list would win a tie only by coming first among the winners when none of them is listed.
constexpr std::array<std::string_view, 7> kPriority = {"gripper", "drone",   "quadruped", "humanoid",
                                                       "wheeled", "leg",     "arm"};

int dof_count(const DofSignature& dof, const char* key) {
  auto it = dof.find(key);
  return it == dof.end() ? 0 : it->second;
}

// ASCII-lower-case and split at anything that is not a-z or 0-9 (no length
// floor, no stop words: the classifier's own split of raw names). Non-ASCII
// bytes are separators: names fold case in ASCII only, as the tokenizer does.
void append_raw_tokens(const std::string& name, std::vector<std::string>& out) {
  // "UR5-Arm_v2" gives "ur5", "arm", "v2".
  std::string current;
  for (char c : ascii_lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // built.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& class_keywords() {
  // Entries must be lower-case, since they are searched for as exact substrings of the joined
  // tokens: "arm" also hits "forearm". A short entry therefore matches widely.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"gripper",
       {"gripper", "grasp", "hand", "finger", "claw", "robotiq", "wsg", "pinch", "jaw", "panda_hand",
        "allegro", "shadow"}},
      {"arm",
       {"arm", "manipulator", "panda", "iiwa", "ur5", "ur10", "ur3", "kuka", "fanuc", "abb", "cobot",
        "xarm", "kinova", "jaco", "sawyer", "franka", "elbow", "shoulder", "wrist", "waist"}},
      {"quadruped",
       {"quadruped", "spot", "anymal", "a1", "go1", "go2", "aliengo", "laikago", "solo",
        "mini_cheetah", "cheetah", "hyq", "b1"}},
      {"humanoid",
       {"humanoid", "atlas", "valkyrie", "talos", "icub", "nao", "digit", "cassie", "h1", "g1",
        "walkman", "torso", "pelvis", "biped"}},
      {"wheeled",
       {"wheel", "rover", "diff_drive", "differential", "turtlebot", "husky", "jackal", "ackermann",
        "car", "vehicle", "mobile_base", "agv", "forklift", "skid"}},
      {"drone",
       {"drone", "quadrotor", "quadcopter", "uav", "multirotor", "hexacopter", "propeller", "rotor"}},
      {"leg", {"leg", "biped_leg", "exoskeleton", "ankle", "knee", "hip", "thigh", "shin"}},
  };
  return table;
}

std::vector<std::pair<std::string, int>> lexical_scores(const std::vector<std::string>& tokens) {
  std::string blob;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The blank keeps a keyword from matching across two tokens: "bearing" and "1" run together
    // would hold "g1".
    if (i) blob.push_back(' ');
    blob += tokens[i];
  }
  std::vector<std::pair<std::string, int>> scores;
  for (const auto& [cls, keywords] : class_keywords()) {
    int hits = 0;
    // Each keyword counts once however many tokens hold it, so ten finger links weigh no more than
    // one, and repeated tokens do no harm.
    for (const auto& kw : keywords)
      if (blob.find(kw) != std::string::npos) ++hits;
    // Classes without a hit are left out, so an empty result tells classify_robot to fall back on
    // joint counts.
    if (hits > 0) scores.emplace_back(cls, hits);
  }
  return scores;
}

std::optional<std::string> structural_class(const DofSignature& dof) {
  const int movable = dof_count(dof, "movable");
  const int revolute = dof_count(dof, "revolute");
  const int prismatic = dof_count(dof, "prismatic");
  const int continuous = dof_count(dof, "continuous");
  if (movable == 0) return std::nullopt;
  if (movable <= 2 && prismatic >= 1) return "gripper";
  // Comes before the size ranges below, so 12 continuous joints and no revolute one read as
  // "wheeled", not "quadruped".
  if (continuous >= 2 && revolute <= continuous) return "wheeled";
  // One joint may be other than revolute, but not prismatic: 6 revolute and 1 continuous still
  // make an arm.
  if (movable >= 5 && movable <= 8 && revolute >= movable - 1 && prismatic == 0) return "arm";
  if (movable >= 20) return "humanoid";
  // Totals of 9 or of 17 to 19 fall between the size ranges and give no class unless the wheeled
  // test above took them.
  if (movable >= 10 && movable <= 16) return "quadruped";
  return std::nullopt;
}

RobotClass classify_robot(const std::vector<std::string>& name_tokens,
                          const std::vector<std::string>& names, const DofSignature& dof) {
  std::vector<std::string> tokens = name_tokens;
  for (const auto& name : names)
    if (!name.empty()) append_raw_tokens(name, tokens);
  const auto scores = lexical_scores(tokens);
  if (!scores.empty()) {
    int top = 0;
    for (const auto& s : scores) top = std::max(top, s.second);
    std::vector<std::string> winners;
    for (const auto& s : scores)
      if (s.second == top) winners.push_back(s.first);
    std::string cls = winners.front();
    if (winners.size() > 1) {
      for (auto p : kPriority) {
        if (std::find(winners.begin(), winners.end(), p) != winners.end()) {
          cls = std::string(p);
          break;
        }
      }
    }
    std::vector<int> counts;
    for (const auto& s : scores) counts.push_back(s.second);
    std::sort(counts.begin(), counts.end(), std::greater<>());
    // In a tie the second count equals the top one, so the margin is 0.
    const int second = counts.size() > 1 ? counts[1] : 0;
    const int margin = top - second;
    // One hit with no rival gives 0.55 + 0.1 + 0.1 = 0.75; 2 hits against 1 give 0.85; 3 against
    // none reach 1.15 and are capped at 0.95. A tie at one hit gives 0.65, the lowest value
    // possible here, which stays above the fixed 0.5 of the structural guess.
    double conf = std::min(0.95, (0.55 + 0.1 * top) + 0.1 * margin);
    // Rounds to three decimals, which drops the binary noise of the sum.
    conf = std::nearbyint(conf * 1000.0) / 1000.0;
    return {cls, conf};
  }
  if (auto cls = structural_class(dof)) return {*cls, 0.5};
  return {"other", 0.0};
}

RobotClass classify_from_parts_and_joints(const std::vector<AssemblyPart>* parts,
                                          const std::vector<JointPrediction>* joints,
                                          const std::optional<std::string>& robot_class) {
  // A single rotor-sourced joint settles the class before any name is read, even against the
  // user's own class text.
  if (joints) {
    for (const auto& j : *joints)
      if (j.source == joints::kRotorSource) return {"drone", 0.9};
  }
  std::vector<std::string> tokens = names::tokenize(robot_class.value_or(""));
  // The user's class text is also read raw, so a model code ("UR5", "Go1")
  // votes as it does in classify_robot's names. Part and link names are not:
  // their generated digits would hit the short codes ("Bearing1" holds "g1").
  const std::vector<std::string> raw_names{robot_class.value_or("")};
  auto extend = [&tokens](const std::string& name) {
    for (auto& t : names::tokenize(name)) tokens.push_back(std::move(t));
  };
  if (parts)
    for (const auto& p : *parts) extend(p.mesh.name);
  // Spherical and fixed joints are not counted, so "movable" below is the sum of these three kinds
  // only.
  int revolute = 0, prismatic = 0, continuous = 0;
  if (joints) {
    for (const auto& j : *joints) {
      // Parent names are not read; a root link that is nobody's child adds words only through the
      // part list.
      extend(j.child);
      if (j.kind == JointKind::REVOLUTE) ++revolute;
      if (j.kind == JointKind::PRISMATIC) ++prismatic;
      if (j.kind == JointKind::CONTINUOUS) ++continuous;
    }
  }
  DofSignature dof{{"movable", revolute + continuous + prismatic},
                   {"revolute", revolute},
                   {"prismatic", prismatic},
                   {"continuous", continuous}};
  return classify_robot(tokens, raw_names, dof);
}

std::vector<std::pair<std::string, std::vector<std::string>>> mine_class_keywords(const Json& robot_records,
                                                                                 int min_support) {
  // token -> (label -> count), both in order of first appearance.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> tally;
  // Holds indexes rather than pointers, because tally may move its elements as it grows.
  std::map<std::string, std::size_t> slot;
  if (robot_records.is_array()) {
    for (const auto& rec : robot_records) {
      if (!rec.is_object() || !rec.contains("robot_class") || !rec.at("robot_class").is_string()) continue;
      const std::string label = rec.at("robot_class").get<std::string>();
      if (label.empty() || label == "other") continue;
      std::vector<std::string> toks;
      if (rec.contains("tokens") && rec.at("tokens").is_array())
        for (const auto& t : rec.at("tokens"))
          if (t.is_string()) toks.push_back(t.get<std::string>());
      // Duplicates within a record are removed so that the counts below are numbers of records,
      // not of occurrences.
      std::sort(toks.begin(), toks.end());
      toks.erase(std::unique(toks.begin(), toks.end()), toks.end());
      for (const auto& t : toks) {
        auto [it, fresh] = slot.emplace(t, tally.size());
        if (fresh) tally.push_back({t, {}});
        auto& counts = tally[it->second].second;
        auto c = std::find_if(counts.begin(), counts.end(), [&label](const auto& p) { return p.first == label; });
        if (c == counts.end())
          counts.emplace_back(label, 1);
        else
          ++c->second;
      }
    }
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> result;
  // Seeding with kClasses fixes the output order; labels outside it are appended later as they
  // turn up.
  for (auto cls : kClasses) result.emplace_back(std::string(cls), std::vector<std::string>{});
  for (const auto& [token, counts] : tally) {
    int n = 0;
    const std::pair<std::string, int>* top = nullptr;
    for (const auto& c : counts) {
      n += c.second;
      if (!top || c.second > top->second) top = &c;
    }
    if (n < min_support || !top) continue;
    // Counts UTF-8 characters by skipping continuation bytes, so an accented letter of two bytes
    // counts as one.
    const auto chars = std::count_if(token.begin(), token.end(), [](char c) { return (c & 0xC0) != 0x80; });
    // At least 80% of a token's records must share one label: 4 of 5 passes, 3 of 4 does not.
    // Tokens under four characters, such as "ur5", are dropped however clear their label.
    if (static_cast<double>(top->second) / n < 0.8 || chars < 4) continue;
    auto r = std::find_if(result.begin(), result.end(), [top](const auto& e) { return e.first == top->first; });
    if (r == result.end()) {
      result.emplace_back(top->first, std::vector<std::string>{});
      // The append may reallocate and invalidate r, so it is taken again.
      r = std::prev(result.end());
    }
    r->second.push_back(token);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (auto& [label, toks] : result) {
    if (toks.empty()) continue;
    std::sort(toks.begin(), toks.end());
    out.emplace_back(label, std::move(toks));
  }
  return out;
}

}  // namespace kinemora::schema
