#include "kinemora/export/moveit_groups.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <type_traits>
#include <set>
#include <utility>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::formats {
namespace {

using Children = std::map<std::string, std::vector<const JointPrediction*>, std::less<>>;

Children children_map(const std::vector<JointPrediction>& joints) {
  Children map;
  for (const auto& j : joints) map[j.parent].push_back(&j);
  return map;
}

using Into = std::map<std::string, const JointPrediction*, std::less<>>;  // the first joint into each link

Into into_map(const std::vector<JointPrediction>& joints) {
  Into into;
  for (const auto& j : joints) into.emplace(j.child, &j);
  return into;
}

// Depth-first walk from `root`, joints in list order: `visit(link, path,
// leaf)` on arriving at each link (leaf: no joint is taken from it), and
// `visit(joint, next_path)` before descending through each joint. `skip`
// joints are neither taken nor descended into; a link already on the
// current path is not entered again.
class TreeWalk {
 public:
  TreeWalk(const Children& children, const JointSet* skip) : children_(children), skip_(skip) {}

  template <typename Visit>
  void run(const std::string& root, Visit&& visit) {
    on_path_.clear();
    JointChain path;
    descend(root, path, visit);
  }

 private:
  template <typename Visit>
  void descend(const std::string& link, const JointChain& path, Visit& visit) {
    const auto it = children_.find(link);
    on_path_.insert(link);
    std::vector<const JointPrediction*> next_joints;
    if (it != children_.end())
      for (const JointPrediction* j : it->second)
        if (!(skip_ && skip_->count(j)) && !on_path_.count(j->child)) next_joints.push_back(j);
    visit(link, path, next_joints.empty());
    for (const JointPrediction* j : next_joints) {
      if (is_single_axis(j->kind)) {
        JointChain next = path;
        next.push_back(j);
        visit_joint(j, next, visit);
        descend(j->child, next, visit);
      } else {
        visit_joint(j, path, visit);
        descend(j->child, path, visit);
      }
    }
    on_path_.erase(link);
  }

  template <typename Visit>
  static void visit_joint(const JointPrediction* j, const JointChain& next, Visit& visit) {
    if constexpr (std::is_invocable_v<Visit&, const JointPrediction*, const JointChain&>) visit(j, next);
  }

  const Children& children_;
  const JointSet* skip_;
  std::set<std::string, std::less<>> on_path_;
};

// Link visits only (the joint overload is left out).
template <typename F>
struct LinkVisitor {
  F f;
  void operator()(const std::string& link, const JointChain& path, bool leaf) { f(link, path, leaf); }
};
// Spelled out: clang before 17 deduces no template arguments for aggregates.
template <typename F>
LinkVisitor(F) -> LinkVisitor<F>;

// Joint visits only.
template <typename F>
struct JointVisitor {
  F f;
  void operator()(const std::string&, const JointChain&, bool) {}
  void operator()(const JointPrediction* j, const JointChain& next) { f(j, next); }
};
template <typename F>
JointVisitor(F) -> JointVisitor<F>;

// Words of a link name: runs of letters, split at a lower-to-upper step and
// before the last capital of a run of capitals that a lower-case letter
// follows ("LShoulderYaw": l, shoulder, yaw).
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  char prev = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto upper = [](char x) { return std::isupper(static_cast<unsigned char>(x)) != 0; };
    const auto lower = [](char x) { return std::islower(static_cast<unsigned char>(x)) != 0; };
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    const bool step = letter && upper(c) && prev != 0 &&
                      (lower(prev) || (upper(prev) && i + 1 < name.size() && lower(name[i + 1])));
    if ((!letter || step) && !word.empty()) words.push_back(std::exchange(word, {}));
    if (letter) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    prev = letter ? c : 0;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Whether the lower-cased link name holds one of `tokens` anywhere.
template <std::size_t N>
bool names_any(std::string_view link, const std::array<std::string_view, N>& tokens) {
  const std::string lower = ascii_lower(link);
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](std::string_view t) { return lower.find(t) != std::string::npos; });
}

bool looks_like_gripper(std::string_view link) {
  static constexpr std::array<std::string_view, 5> tokens = {"gripper", "finger", "claw", "hand", "jaw"};
  return names_any(link, tokens);
}

// A digit of a hand: its link names a finger, thumb, claw or jaw. The wider
// words of looks_like_gripper also name the wrist link a hand is mounted on
// ("gripper_link", "hand"), which is still the arm's.
bool looks_like_finger(std::string_view link) {
  static constexpr std::array<std::string_view, 4> tokens = {"finger", "thumb", "claw", "jaw"};
  return names_any(link, tokens);
}

// A joint of a gripper's palm: its child names a gripper part and the link it
// leaves carries another such joint beside it. A gripper whose jaws and
// their drives hang side by side from one base ("Gripper_Motor",
// "Inner_Gripper") names no finger, yet that fork is where the hand begins;
// a lone "gripper_link" on a wrist joint stays the arm's.
bool leaves_gripper_palm(const JointPrediction* j, const Children& children) {
  if (!is_single_axis(j->kind) || !looks_like_gripper(j->child)) return false;
  const auto it = children.find(j->parent);
  if (it == children.end()) return false;
  return std::count_if(it->second.begin(), it->second.end(), [](const JointPrediction* s) {
           return is_single_axis(s->kind) && looks_like_gripper(s->child);
         }) >= 2;
}

// Whether the joint belongs to a hand: a finger, or a joint of a gripper's palm.
bool hand_joint(const JointPrediction* j, const Children& children) {
  return looks_like_finger(j->child) || leaves_gripper_palm(j, children);
}

// The chain up to its first hand joint, when at least two joints stay: a
// finger belongs to the hand, and the arm ends where the hand is mounted.
JointChain without_finger_tail(JointChain chain, const Children& children) {
  const auto finger = std::find_if(chain.begin(), chain.end(),
                                   [&](const JointPrediction* j) { return hand_joint(j, children); });
  if (finger - chain.begin() >= 2) chain.erase(finger, chain.end());
  return chain;
}

// Per limb, the movable joints of no limb that hang below it through a
// hand joint (the joint itself or a movable joint between it and the
// limb), in list order: the fingers of the hand the limb carries, mimic
// followers included. A walk up that meets a joint twice stops.
std::vector<std::vector<const JointPrediction*>> hands(const std::vector<JointPrediction>& joints,
                                                       const std::vector<JointChain>& limbs) {
  std::map<const JointPrediction*, std::size_t> limb_of;
  for (std::size_t i = 0; i < limbs.size(); ++i)
    for (const JointPrediction* j : limbs[i]) limb_of.emplace(j, i);
  const Into into = into_map(joints);
  const Children children = children_map(joints);
  std::vector<std::vector<const JointPrediction*>> out(limbs.size());
  for (const auto& joint : joints) {
    if (!is_single_axis(joint.kind) || limb_of.count(&joint)) continue;
    bool finger = false;
    std::set<const JointPrediction*> seen;
    for (const JointPrediction* at = &joint; at && seen.insert(at).second;) {
      if (const auto owner = limb_of.find(at); owner != limb_of.end()) {
        if (finger) out[owner->second].push_back(&joint);
        break;
      }
      finger = finger || (is_single_axis(at->kind) && hand_joint(at, children));
      const auto up = into.find(at->parent);
      at = up == into.end() ? nullptr : up->second;
    }
  }
  return out;
}

// The limb link that `link` is or lies below, walking up through the first
// joint into each link; absent when the walk leaves the tree or meets a link
// twice without reaching the limb.
std::optional<std::string> limb_link_above(const Into& into, const std::string& link,
                                           const std::set<std::string, std::less<>>& limb_links) {
  std::set<std::string> seen;
  for (std::string at = link; seen.insert(at).second;) {
    if (limb_links.count(at)) return at;
    const auto up = into.find(at);
    if (up == into.end()) return std::nullopt;
    at = up->second->parent;
  }
  return std::nullopt;
}

// The limb link a gripper hangs from: of the limb links its joints hang
// below, the one nearest the root, as the whole gripper hangs below it.
// Absent when one of its joints hangs below no link of the limb.
std::optional<std::string> gripper_mount(const Into& into, const JointChain& limb, const JointChain& gripper) {
  std::map<std::string, std::size_t, std::less<>> position;
  std::set<std::string, std::less<>> limb_links;
  for (std::size_t i = 0; i < limb.size(); ++i) {
    position.emplace(limb[i]->child, i);
    limb_links.insert(limb[i]->child);
  }
  std::optional<std::string> mount;
  for (const JointPrediction* j : gripper) {
    const auto above = limb_link_above(into, j->parent, limb_links);
    if (!above) return std::nullopt;
    if (!mount || position.at(*above) < position.at(*mount)) mount = above;
  }
  return mount;
}

std::vector<std::string> urdf_names(const JointChain& chain) {
  std::vector<std::string> names;
  for (const JointPrediction* j : chain) names.push_back(assemble::joint_name(j->child));
  return names;
}

// A group moves only the joints it holds: a mimic follower whose leader it
// does not hold (a finger coupled to another finger's drive) would be a
// variable of the group that nothing in the group moves, so it leaves the
// group. A limb group keeps its tip at the child of the joint now last in
// it; a group left with no joint goes.
std::vector<PlanningGroup> with_leaders_only(std::vector<PlanningGroup> groups,
                                             const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::string> leader_of, child_of;
  for (const auto& j : joints) {
    const std::string name = assemble::joint_name(j.child);
    child_of.emplace(name, j.child);
    if (j.mimic) leader_of.emplace(name, assemble::joint_name(j.mimic->first));
  }
  std::vector<PlanningGroup> out;
  for (auto& g : groups) {
    const std::set<std::string> held(g.joints.begin(), g.joints.end());
    const std::size_t before = g.joints.size();
    std::erase_if(g.joints, [&](const std::string& name) {
      const auto leader = leader_of.find(name);
      return leader != leader_of.end() && !held.count(leader->second);
    });
    if (g.joints.empty()) continue;
    if (g.end_effector_link && g.joints.size() != before) g.end_effector_link = child_of.at(g.joints.back());
    out.push_back(std::move(g));
  }
  // A gripper mounted on a link whose joint its limb lost hangs from a link
  // that limb no longer holds: it is then taken as hanging from the tip.
  for (auto& g : out) {
    if (!g.parent_link) continue;
    const auto limb =
        std::find_if(out.begin(), out.end(), [&](const PlanningGroup& l) { return l.name == g.parent_group; });
    if (limb == out.end()) continue;
    const bool held = std::any_of(limb->joints.begin(), limb->joints.end(),
                                  [&](const std::string& name) { return child_of.at(name) == *g.parent_link; });
    if (!held) g.parent_link = limb->end_effector_link;
  }
  return out;
}

}  // namespace

std::optional<std::string> kinematic_root(const std::vector<JointPrediction>& joints) {
  if (joints.empty()) return std::nullopt;
  std::set<std::string, std::less<>> children;
  for (const auto& j : joints) children.insert(j.child);
  for (const auto& j : joints)
    if (!children.count(j.parent)) return j.parent;
  return joints.front().parent;
}

JointChain longest_movable_chain(const std::vector<JointPrediction>& joints) {
  const auto root = kinematic_root(joints);
  if (!root) return {};
  const Children children = children_map(joints);
  JointChain best;
  auto visit = LinkVisitor{[&](const std::string&, const JointChain& path, bool) {
    if (path.size() > best.size()) best = path;
  }};
  TreeWalk(children, nullptr).run(*root, visit);
  return best;
}

std::vector<JointChain> all_leaf_chains(const std::vector<JointPrediction>& joints) {
  const auto root = kinematic_root(joints);
  if (!root) return {};
  const Children children = children_map(joints);
  std::vector<JointChain> chains;
  auto visit = LinkVisitor{[&](const std::string&, const JointChain& path, bool leaf) {
    if (leaf && !path.empty()) chains.push_back(path);
  }};
  TreeWalk(children, nullptr).run(*root, visit);
  return chains;
}

namespace {

// The side and the kind a chain's child link names give (see limb_name).
struct LimbWords {
  std::optional<std::string> side;
  std::optional<std::string> kind;
};

// The side a word names, and how plainly: 0 for "left" or "right", 1 for
// a leg code that pairs a side letter with front, hind, back or rear ("LF",
// "RH", "FL", "HR", "RL": the letter beside f, h or b, or the second of two
// side letters, as in rear-left), 2 for a lone "l" or "r".
std::optional<std::pair<int, std::string>> side_word(const std::string& w) {
  if (w == "left" || w == "right") return std::pair{0, w};
  const auto side = [](char c) { return c == 'l' ? "left" : "right"; };
  if (w.size() == 2) {
    const bool first = w[0] == 'l' || w[0] == 'r', second = w[1] == 'l' || w[1] == 'r';
    const auto end = [](char c) { return c == 'f' || c == 'h' || c == 'b'; };
    if (first && end(w[1])) return std::pair{1, std::string(side(w[0]))};
    if (second && (end(w[0]) || w[0] == 'r')) return std::pair{1, std::string(side(w[1]))};
  }
  if (w == "l" || w == "r") return std::pair{2, std::string(side(w[0]))};
  return std::nullopt;
}

// The side the plainest side words of a limb name, left before right among
// equals. A mesh reused mirrored keeps the stem of the side it was drawn for
// ("hip_l" on a right hind leg named "RH_hip"), so a lone letter gives way
// to a side word or a leg code of the part's own name.
std::optional<std::string> side_of(const std::set<std::string>& words) {
  std::optional<std::pair<int, std::string>> best;
  for (const auto& w : words) {
    const auto named = side_word(w);
    if (named && (!best || *named < *best)) best = named;
  }
  if (!best) return std::nullopt;
  return best->second;
}

LimbWords limb_words(const JointChain& chain) {
  std::set<std::string> words;
  std::string lowered;
  for (const JointPrediction* j : chain) {
    for (auto& w : name_words(j->child)) words.insert(std::move(w));
    lowered += ' ' + ascii_lower(j->child) + ' ';
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kinds = {
      {{"arm", "arm"},
       {"leg", "leg"},
       {"shoulder", "arm"},
       {"hip", "leg"},
       {"elbow", "arm"},
       {"knee", "leg"},
       {"wrist", "arm"},
       {"ankle", "leg"}}};
  LimbWords out;
  out.side = side_of(words);
  for (const auto& [token, k] : kinds)
    if (lowered.find(token) != std::string::npos) {
      out.kind = std::string(k);
      break;
    }
  // A limb that names no arm or leg but a finger is a digit of a hand (a
  // gripper's jaw, a hand's finger): calling it an arm would send a planner
  // to look for one.
  if (!out.kind && std::any_of(chain.begin(), chain.end(), [](const JointPrediction* j) {
        return looks_like_finger(j->child);
      }))
    out.kind = "finger";
  return out;
}

// Longest chain a hand's digit has, in joints.
constexpr std::size_t kMaxDigitJoints = 4;

// The side of a hand whose digits are `limbs`, when they are one: three or
// more short chains that all hang from one link (the palm) and whose names
// give one side and no kind. A body carries one arm or leg a side, so
// several same-side chains from one link are the fingers of that side's
// hand, whatever their names lack.
std::optional<std::string> hand_side(const std::vector<JointChain>& limbs) {
  if (limbs.size() < 3) return std::nullopt;
  std::optional<std::string> side;
  for (const JointChain& limb : limbs) {
    if (limb.empty() || limb.size() > kMaxDigitJoints || limb.front()->parent != limbs.front().front()->parent)
      return std::nullopt;
    const LimbWords words = limb_words(limb);
    if (words.kind || !words.side || (side && *side != *words.side)) return std::nullopt;
    side = words.side;
  }
  return side;
}

// The leaf chains, each without its finger tail.
std::vector<JointChain> limb_chains(const std::vector<JointPrediction>& joints) {
  std::vector<JointChain> chains = all_leaf_chains(joints);
  const Children children = children_map(joints);
  for (JointChain& chain : chains) chain = without_finger_tail(std::move(chain), children);
  return chains;
}

// The joints two chains share from the root, in order.
std::size_t common_prefix(const JointChain& a, const JointChain& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

JointChain trunk_of(const std::vector<JointChain>& chains) {
  JointChain trunk;
  for (std::size_t a = 0; a < chains.size(); ++a)
    for (std::size_t b = a + 1; b < chains.size(); ++b) {
      const std::size_t shared = common_prefix(chains[a], chains[b]);
      if (shared == 0 || shared <= trunk.size()) continue;
      if (chains[a].size() < shared + 2 || chains[b].size() < shared + 2) continue;
      const LimbWords one = limb_words(JointChain(chains[a].begin() + shared, chains[a].end()));
      const LimbWords two = limb_words(JointChain(chains[b].begin() + shared, chains[b].end()));
      if (!one.side || !two.side || *one.side == *two.side) continue;
      // Limbs, not the digits of one hand: each branch names an arm or a leg.
      if (!one.kind || !two.kind || *one.kind == "finger" || *two.kind == "finger") continue;
      trunk.assign(chains[a].begin(), chains[a].begin() + shared);
    }
  return trunk;
}

}  // namespace

JointChain shared_trunk(const std::vector<JointPrediction>& joints) { return trunk_of(limb_chains(joints)); }

std::vector<JointChain> movable_limbs(const std::vector<JointPrediction>& joints) {
  std::vector<JointChain> chains = limb_chains(joints);
  const JointChain trunk = trunk_of(chains);
  std::stable_sort(chains.begin(), chains.end(),
                   [](const JointChain& a, const JointChain& b) { return a.size() > b.size(); });
  // The trunk is no limb's: each side's limb starts where the limbs part.
  JointSet claimed(trunk.begin(), trunk.end());
  std::vector<JointChain> limbs;
  for (const JointChain& chain : chains) {
    JointChain suffix;
    for (const JointPrediction* j : chain)
      if (!claimed.count(j)) suffix.push_back(j);
    if (suffix.size() < 2) continue;
    claimed.insert(suffix.begin(), suffix.end());
    limbs.push_back(std::move(suffix));
  }
  return limbs;
}

std::optional<std::string> limb_name(const JointChain& chain) {
  const LimbWords words = limb_words(chain);
  if (words.side && words.kind) return *words.side + "_" + *words.kind;
  if (words.kind) return words.kind;
  if (words.side) return *words.side + "_arm";
  return std::nullopt;
}

JointChain gripper_chain(const std::vector<JointPrediction>& joints, const JointChain& arm_chain,
                         const std::optional<std::string>& root, const JointSet& excluded) {
  JointSet skip = excluded;
  skip.insert(arm_chain.begin(), arm_chain.end());
  std::vector<std::string> seeds;
  if (root && !root->empty()) seeds.push_back(*root);
  for (const JointPrediction* j : arm_chain) seeds.push_back(j->child);
  const Children children = children_map(joints);
  JointChain best;
  auto visit = JointVisitor{[&](const JointPrediction* j, const JointChain& next) {
    if (!next.empty() && next.size() > best.size() && looks_like_gripper(j->child)) best = next;
  }};
  TreeWalk walk(children, &skip);
  for (const auto& seed : seeds) walk.run(seed, visit);
  return best;
}

std::vector<PlanningGroup> build_planning_groups(const std::vector<JointPrediction>& joints) {
  PlanningGroup all{"all_joints", {}, std::nullopt};
  for (const auto& j : joints)
    if (is_single_axis(j.kind)) all.joints.push_back(assemble::joint_name(j.child));
  if (all.joints.empty()) return {};
  std::vector<PlanningGroup> groups{std::move(all)};

  const std::vector<JointChain> limbs = movable_limbs(joints);
  const auto root = kinematic_root(joints);
  const bool single = limbs.size() == 1;
  const auto digits_of = hand_side(limbs);
  UniqueNames limb_names;
  const auto unique = [&](const std::string& base) { return limb_names.issue(base); };
  JointSet excluded;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    std::string name = "arm";
    if (!single) {
      const auto named = digits_of ? std::optional(*digits_of + "_finger") : limb_name(limbs[i]);
      name = unique(named && !named->empty() ? *named : "chain_" + std::to_string(i + 1));
    }
    groups.push_back({name, urdf_names(limbs[i]), limbs[i].back()->child});
    excluded.insert(limbs[i].begin(), limbs[i].end());
  }
  const auto fingers = hands(joints, limbs);
  const Into into = into_map(joints);
  std::vector<PlanningGroup> grippers;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    JointChain chain;
    for (const JointPrediction* j : fingers[i])
      if (!excluded.count(j)) chain.push_back(j);
    if (chain.empty()) chain = gripper_chain(joints, limbs[i], single ? root : std::nullopt, excluded);
    if (chain.empty()) continue;
    excluded.insert(chain.begin(), chain.end());
    // The limb's end effector is a gripper carried by the limb (the links
    // its joints move are the limb's), attached where it hangs from the
    // limb, which need not be the tip; one found from the root stands
    // beside the limb and is no limb's.
    const auto mount = gripper_mount(into, limbs[i], chain);
    grippers.push_back({single ? "gripper" : groups[i + 1].name + "_gripper", urdf_names(chain), std::nullopt,
                        mount ? std::optional(groups[i + 1].name) : std::nullopt, mount});
  }
  for (auto& g : grippers) groups.push_back(std::move(g));
  // The joints both sides share before the limbs part (a humanoid's waist)
  // move the trunk that carries them: a group of their own.
  if (const JointChain trunk = shared_trunk(joints); !trunk.empty())
    groups.push_back({unique("torso"), urdf_names(trunk), trunk.back()->child});
  return with_leaders_only(std::move(groups), joints);
}

std::set<std::string> mimic_follower_names(const std::vector<JointPrediction>& joints) {
  std::set<std::string> followers;
  for (const auto& j : joints)
    if (j.mimic) followers.insert(assemble::joint_name(j.child));
  return followers;
}

std::set<std::string> passive_joint_names(const std::vector<JointPrediction>& joints) {
  std::set<std::string> passive;
  for (const auto& j : joints)
    if (is_single_axis(j.kind) && !j.mimic && !assemble::is_driven_by_actuator(j))
      passive.insert(assemble::joint_name(j.child));
  return passive;
}

Json to_json(const PlanningGroup& group) {
  Json out = Json::object();
  out["name"] = group.name;
  out["joints"] = group.joints;
  if (group.end_effector_link) out["endEffectorLink"] = *group.end_effector_link;
  if (group.parent_group) out["parentGroup"] = *group.parent_group;
  if (group.parent_link) out["parentLink"] = *group.parent_link;
  return out;
}

}  // namespace kinemora::formats
