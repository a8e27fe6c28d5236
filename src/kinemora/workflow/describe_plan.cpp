/*
 * Edits a robot plan from free text, by keywords or by a model's tool call. apply_nl_edit computes
 * the keyword edit first and then tries the model, whose plan replaces the keyword one outright;
 * the two are not merged. Both ways start from copied_plan, which guarantees an object with a
 * "sensors" array, and the sensor helpers rely on that. Positions found by word_starts are byte
 * offsets into the lower-cased instruction, and action_at must be given that same text.
 */
#include "kinemora/workflow/describe_plan.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <vector>

#include "kinemora/regex.hpp"
#include "kinemora/retrieval/families.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/text.hpp"
#include "kinemora/vlm/client.hpp"

namespace kinemora::workflow {
namespace {

// For the patterns run on the instruction as typed; the patterns without these flags need
// lower-cased text.
constexpr RegexFlags kNoCase = RegexFlags::unicode | RegexFlags::ignore_case;

// `[^.]*` lets any words but no full stop stand between the two parts, so "no arm. Use the
// gripper" does not match.
const Regex& no_grip() {
  static const Regex r(
      R"(\b(no|without|remove|drop|delete|minus|sans)\b[^.]*\b(gripper|grippers|hand|end[- ]?effector|ee|jaw|fingers?|claw)\b)",
      kNoCase);
  return r;
}
// A match here also vetoes detect_no_gripper, so a word added to this pattern narrows that
// function as well.
const Regex& add_grip() {
  static const Regex r(R"(\b(add|with|attach|include|put)\b[^.]*\b(gripper|hand|end[- ]?effector|jaw|claw)\b)", kNoCase);
  return r;
}
// Here `.*` passes full stops but not line ends, and add_grip has no veto. For "no hand, add a
// gripper" detect_no_gripper is false, yet this matches, so edit_plan_heuristic sets no_gripper to
// true.
const Regex& loose_no_grip() {
  static const Regex r(R"(\b(remove|drop|no)\b.*\b(gripper|hand|jaw|fingers?)\b)");
  return r;
}
const Regex& removal_words() {
  static const Regex r(R"(\b(remove|drop|delete|no|without)\b)");
  return r;
}
// The word boundaries keep "with" from matching inside "without".
const Regex& adding_words() {
  static const Regex r(R"(\b(add|with|attach|include|put|mount)\b)");
  return r;
}
// "and" is not a break, so in "add a lidar and an imu" both sensors fall under the one "add".
const Regex& clause_breaks() {
  static const Regex r(R"([,.;:!?\n]|\b(?:but|except|however|though|although)\b)");
  return r;
}

// `value` is what goes into the plan. The phrases must be lower case, since they are compared with
// lower-cased text.
struct WordTable {
  std::string_view value;
  std::vector<std::string_view> phrases;
};

// Row order decides when several drives are mentioned: the first row with a hit wins.
const std::vector<WordTable>& drive_words() {
  static const std::vector<WordTable> t = {
      {"diff_drive", {"differential", "diff drive", "diff-drive", "skid", "two wheel"}},
      {"ackermann", {"ackermann", "car-like", "car like", "steering", "forklift"}},
      {"legged", {"legged", "quadruped", "walking", "robot dog", "four-legged"}},
  };
  return t;
}

// Rows are tested independently of each other, so one mention can match more than one type.
const std::vector<WordTable>& sensor_words() {
  static const std::vector<WordTable> t = {
      {"lidar_2d", {"lidar", "laser", "laserscan", "lds"}},
      {"lidar_3d", {"3d lidar", "velodyne", "pointcloud"}},
      {"depth_camera", {"depth camera", "rgbd", "rgb-d", "realsense"}},
      {"camera", {"camera", "rgb", "webcam"}},
      {"imu", {"imu", "gyro", "accelerometer"}},
  };
  return t;
}

bool is_word_byte(char c) {
  // std::isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up count as
  // word bytes, so a phrase right after a non-ASCII UTF-8 letter does not start a word.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// Every position where `phrase` starts a word of `lower`.
std::vector<std::size_t> word_starts(std::string_view lower, std::string_view phrase) {
  std::vector<std::size_t> out;
  if (phrase.empty()) return out;
  // Only the start is checked: "lidars" holds a start of "lidar", "xlidar" does not. A phrase that
  // begins with a non-word byte needs no boundary before it.
  for (std::size_t p = lower.find(phrase); p != std::string_view::npos; p = lower.find(phrase, p + 1))
    if (p == 0 || !is_word_byte(lower[p - 1]) || !is_word_byte(phrase.front())) out.push_back(p);
  return out;
}

// Splits at every byte outside a-z and 0-9, so "ur5-e" gives "ur5" and "e". Capitals would split
// too, which is why the text must be lower-cased first.
std::set<std::string, std::less<>> tokens_of(std::string_view lower) {
  std::set<std::string, std::less<>> out;
  std::string cur;
  for (const char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      cur += c;
    } else if (!cur.empty()) {
      out.insert(std::move(cur));
      // A moved-from string has an unspecified value; clearing it makes the next token start
      // empty.
      cur.clear();
    }
  }
  if (!cur.empty()) out.insert(std::move(cur));
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

Json copied_plan(const Json& plan) {
  // A plan that is not an object is replaced by an empty one.
  Json out = plan.is_object() ? plan : Json::object();
  Json sensors = Json::array();
  if (const auto it = out.find("sensors"); it != out.end() && it->is_array()) sensors = *it;
  out["sensors"] = std::move(sensors);
  return out;
}

bool contains(const Json& list, const Json& item) { return std::find(list.begin(), list.end(), item) != list.end(); }

void add_sensor(Json& plan, const Json& type) {
  if (!contains(plan["sensors"], type)) plan["sensors"].push_back(type);
}

// Drops every equal entry, duplicates included, and keeps the order of the rest.
void remove_sensor(Json& plan, const Json& type) {
  Json kept = Json::array();
  for (const Json& s : plan["sensors"])
    if (s != type) kept.push_back(s);
  plan["sensors"] = std::move(kept);
}

enum class Action { None, Add, Remove };

// Removal wins over addition anywhere in `text`.
Action any_action(std::string_view text) {
  if (removal_words().search(text)) return Action::Remove;
  if (adding_words().search(text)) return Action::Add;
  return Action::None;
}

// The action a sensor phrase at `pos` of `lower` asks for (see the header).
Action action_at(std::string_view lower, std::size_t pos) {
  // Narrows the text to the clause around `pos`. In "add a lidar but no camera" the break "but"
  // covers 12 to 15: the lidar at 6 gets the clause ending at 12 and finds "add", the camera at 19
  // gets the one beginning at 15 and finds "no".
  std::size_t begin = 0, end = lower.size();
  for (const RegexMatch& m : clause_breaks().find_all(lower)) {
    if (m.end() <= pos) begin = m.end();
    if (m.start() > pos) {
      end = m.start();
      break;
    }
  }
  const std::string_view before = lower.substr(begin, pos - begin);
  Action nearest = Action::None;
  std::size_t nearest_at = 0;
  // Both word lists are scanned and the latest start wins. In "remove imu with lidar" the lidar
  // has "remove" at 0 and "with" at 11, so it is added.
  for (const auto& [regex, action] : {std::pair{&removal_words(), Action::Remove}, std::pair{&adding_words(), Action::Add}})
    for (const RegexMatch& m : regex->find_all(before))
      if (nearest == Action::None || m.start() >= nearest_at) {
        nearest = action;
        nearest_at = m.start();
      }
  if (nearest != Action::None) return nearest;
  // Covers an action word after the sensor, as in "camera remove". In "remove these: camera, imu"
  // the clauses hold no action word, so the whole text decides and both are removed.
  if (const Action in_clause = any_action(lower.substr(begin, end - begin)); in_clause != Action::None) return in_clause;
  return any_action(lower);
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

constexpr const char* kEditPlanTool = R"JSON({
  "name": "edit_plan",
  "description": "Update the robot build plan from the user's instruction.",
  "input_schema": {
    "type": "object",
    "properties": {
      "pick": {"type": ["string", "null"], "description": "A specific robot to use, e.g. ur5, panda, spot; null to keep."},
      "no_gripper": {"type": ["boolean", "null"], "description": "true to remove the gripper, false to keep, null=unchanged."},
      "drive": {"type": ["string", "null"], "enum": ["diff_drive", "ackermann", "legged", null],
                "description": "Change the base locomotion; null=unchanged."},
      "add_sensors": {"type": "array", "items": {"type": "string"}, "description": "Sensor types to add (lidar_2d, camera, ...)."},
      "remove_sensors": {"type": "array", "items": {"type": "string"}, "description": "Sensor types to remove."}
    },
    "additionalProperties": false
  }
})JSON";

// The deltas of one answer over a copy of the plan; nothing when a list of
// sensors is not a list.
std::optional<Json> apply_deltas(const Json& plan, const Json& d) {
  Json out = copied_plan(plan);
  if (const auto it = d.find("pick"); it != d.end() && json_truthy(*it)) out["pick"] = *it;
  // Null alone means unchanged; an explicit false is written, unlike a falsy pick or drive, which
  // is skipped.
  if (const auto it = d.find("no_gripper"); it != d.end() && !it->is_null()) out["no_gripper"] = json_truthy(*it);
  if (const auto it = d.find("drive"); it != d.end() && json_truthy(*it)) out["drive"] = *it;
  // Additions run before removals, so a type named in both lists ends up removed.
  for (const auto& [key, add] : {std::pair{"add_sensors", true}, std::pair{"remove_sensors", false}}) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) continue;
    // Gives up the whole answer, earlier deltas included; they were made on the copy, so the given
    // plan is unaffected.
    if (!it->is_array()) return std::nullopt;
    for (const Json& s : *it) add ? add_sensor(out, s) : remove_sensor(out, s);
  }
  return out;
}

}  // namespace

std::optional<std::string> detect_named_pick(std::string_view text) {
  const std::string lower = ascii_lower(text);
  const auto tokens = tokens_of(lower);
  for (const retrieval::RobotFamily& f : retrieval::robot_families()) {
    bool hit = tokens.count(f.key) > 0;
    for (std::string_view s : f.substrings) {
      if (hit) break;
      // The substring is used in two forms. Tokens hold no slash, so both ends are trimmed for
      // that lookup; the word-start search drops only the leading slashes, so a trailing one must
      // still occur in the text.
      std::string_view lead = s;
      while (!lead.empty() && lead.front() == '/') lead.remove_prefix(1);
      hit = tokens.count(trim_slashes(s)) > 0 || !word_starts(lower, lead).empty();
    }
    if (hit) return std::string(f.key);
  }
  return std::nullopt;
}

bool detect_no_gripper(std::string_view text) {
  // An adding phrase cancels the removal wherever it stands: "no gripper, add a hand" gives false.
  return no_grip().search(text).has_value() && !add_grip().search(text).has_value();
}

Json plan_from_text(std::string_view text) {
  Json out = Json::object();
  const auto pick = detect_named_pick(text);
  // "pick" is present even when nothing is named, then as null.
  out["pick"] = pick ? Json(*pick) : Json();
  out["no_gripper"] = detect_no_gripper(text);
  return out;
}

Json edit_plan_heuristic(const Json& plan, std::string_view instruction) {
  Json out = copied_plan(plan);
  const std::string lower = ascii_lower(instruction);
  // Removal is tested first and so wins over an adding phrase; with neither, the key stays as it
  // was.
  if (detect_no_gripper(instruction) || loose_no_grip().search(lower)) {
    out["no_gripper"] = true;
  } else if (add_grip().search(instruction)) {
    out["no_gripper"] = false;
  }
  if (const auto pick = detect_named_pick(instruction)) out["pick"] = *pick;
  for (const WordTable& entry : drive_words()) {
    // A plain substring test: the phrase may lie inside a longer word, and action words play no
    // part.
    const bool hit = std::any_of(entry.phrases.begin(), entry.phrases.end(),
                                 [&](std::string_view p) { return lower.find(p) != std::string::npos; });
    if (hit) {
      out["drive"] = std::string(entry.value);
      break;
    }
  }
  for (const WordTable& entry : sensor_words()) {
    Action action = Action::None;
    for (std::string_view phrase : entry.phrases)
      for (const std::size_t pos : word_starts(lower, phrase)) {
        const Action a = action_at(lower, pos);
        // Over several mentions of one type, Remove sticks and Add only fills None, so "add a
        // lidar, remove the laser" removes lidar_2d. A type left at None is not touched.
        if (a == Action::Remove || action == Action::None) action = a;
      }
    const Json type = std::string(entry.value);
    if (action == Action::Remove) remove_sensor(out, type);
    if (action == Action::Add) add_sensor(out, type);
  }
  return out;
}

const Json& edit_plan_tool() {
  static const Json tool = parse_json(kEditPlanTool);
  return tool;
}

std::string edit_plan_message(const Json& plan, std::string_view instruction) {
  return "Current plan: " + ros2::literal(plan) + ". User instruction: " + ros2::literal(instruction) +
         ". Return only the deltas.";
}

std::optional<Json> edit_plan_llm(const Json& plan, std::string_view instruction) {
  const std::string key = env_text("ANTHROPIC_API_KEY");
  if (key.empty()) return std::nullopt;
  std::string model = env_text("KINEMORA_INTAKE_MODEL");
  if (model.empty()) model = vlm::kDefaultModel;
  // The client is built inside the try, so an exception there also leads to the keyword edit.
  try {
    const vlm::MessagesClient client(key, model);
    vlm::ToolCall call;
    call.tool = edit_plan_tool();
    call.content = edit_plan_message(plan, instruction);
    call.max_tokens = kEditPlanMaxTokens;
    const vlm::ToolCallResult r = client.call_tool(call);
    if (!r.failure.empty() || !r.input || !r.input->is_object()) return std::nullopt;
    return apply_deltas(plan, *r.input);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::pair<Json, std::string> apply_nl_edit(const Json& plan, std::string_view instruction) {
  Json heuristic = edit_plan_heuristic(plan, instruction);
  if (std::optional<Json> llm = edit_plan_llm(plan, instruction)) return {std::move(*llm), "llm"};
  return {std::move(heuristic), "heuristic"};
}

}  // namespace kinemora::workflow
