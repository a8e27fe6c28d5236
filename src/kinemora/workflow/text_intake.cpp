/*
 * Reads a one-line robot description by keyword and asks the language intake only when no class
 * was found. spec_from_text trims the text and passes it to heuristic_spec, which lowers it,
 * collects class hits by position and builds either one robot or a carrier with a payload. That
 * result is ready before any model call, so it serves as the answer when the call fails. The
 * failure is then condensed into an LlmFailure, which is_auth_error inspects to choose the label.
 */
#include "kinemora/workflow/text_intake.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"
#include "kinemora/workflow/intake.hpp"

namespace kinemora::workflow {
namespace {

// One row gives at most one hit, however many of its keywords occur. Keywords are compared with
// lowered text, so they must be written in lower case.
struct ClassHint {
  std::vector<std::u32string> keywords;
  const char* cls;
  const char* drive;
};

// Row order gives no priority, because class_hits sorts by position in the text: "rover with an
// arm" has diff_drive at 0 and arm at 14, so diff_drive comes first.
const std::vector<ClassHint>& class_hints() {
  static const std::vector<ClassHint> table = {
      {{U"humanoid", U"biped", U"android"}, "humanoid", "none"},
      {{U"quadruped", U"quadrupedal", U"legged robot", U"robot dog", U"four-legged", U"four legged", U"hexapod"},
       "legged", "none"},
      {{U"drone", U"quadcopter", U"quadrotor", U"multirotor", U"uav", U"hexacopter", U"octocopter", U"copter"},
       "drone", "none"},
      {{U"arm", U"manipulator", U"gripper", U"6-dof", U"6 dof", U"7-dof", U"7 dof", U"cobot"}, "arm", "none"},
      {{U"ackermann", U"car", U"vehicle", U"steering", U"truck", U"forklift"}, "ackermann", "ackermann"},
      {{U"diff", U"differential", U"rover", U"mobile robot", U"turtlebot", U"amr", U"skid"}, "diff_drive",
       "diff_drive"},
  };
  return table;
}

struct SensorHint {
  std::vector<std::u32string> keywords;
  const char* type;
};

// The order of rows is the order of sensors in the result.
const std::vector<SensorHint>& sensor_hints() {
  static const std::vector<SensorHint> table = {
      {{U"3d lidar", U"lidar_3d", U"velodyne", U"3d laser", U"pointcloud"}, "lidar_3d"},
      {{U"lidar", U"laser", U"laserscan", U"lds"}, "lidar_2d"},
      {{U"depth camera", U"rgbd", U"rgb-d", U"realsense", U"depth"}, "depth_camera"},
      {{U"camera", U"rgb", U"webcam", U"vision"}, "camera"},
      {{U"imu", U"gyro", U"accelerometer"}, "imu"},
  };
  return table;
}

// Searched in this order, not by position in the text, and only once the class is "drone". A count
// written as a number overrides it.
const std::vector<std::pair<std::u32string, int>> kRotorWords = {
    {U"quad", 4}, {U"quadcopter", 4}, {U"quadrotor", 4}, {U"hexa", 6},
    {U"hexacopter", 6}, {U"octo", 8}, {U"octocopter", 8}, {U"tricopter", 3}};

// What stands before such a phrase is the payload, what stands after it the carrier.
const std::vector<std::u32string> kMountWords = {U"above",      U"on top of",    U"atop",
                                                 U"mounted on", U"mounted atop", U"sitting on"};

// npos is the largest size_t, so std::min in first_of ranks an absent keyword behind every real
// position.
constexpr std::size_t kNone = std::u32string::npos;

// Expects lowered text, as capital ASCII letters are not listed. Every code point from 0x80 up
// counts as part of a word, so an accented letter beside a keyword prevents the match.
bool is_word(char32_t c) { return c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || c >= 0x80; }
bool is_space(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); }

// The end of `kw` matched at `at` (a blank in it takes any run of white
// space), or kNone.
std::size_t match_at(const std::u32string& t, std::size_t at, const std::u32string& kw) {
  std::size_t i = at;
  for (const char32_t c : kw) {
    // At least one white space character is required, and a longer run is consumed whole, so "on
    // top of" still matches "on top of".
    if (c == U' ') {
      if (i >= t.size() || !is_space(t[i])) return kNone;
      while (i < t.size() && is_space(t[i])) ++i;
    } else {
      if (i >= t.size() || t[i] != c) return kNone;
      ++i;
    }
  }
  return i;
}

// First index where `kw` occurs as whole words (an optional plural "s"
// after it), or kNone.
std::size_t find_word(const std::u32string& t, const std::u32string& kw) {
  for (std::size_t at = 0; at < t.size(); ++at) {
    if (at > 0 && is_word(t[at - 1])) continue;
    std::size_t end = match_at(t, at, kw);
    if (end == kNone) continue;
    // The boundary test comes after the plural is skipped: "arms" matches "arm", while "army"
    // fails on the "y".
    if (end < t.size() && t[end] == U's') ++end;
    if (end == t.size() || !is_word(t[end])) return at;
  }
  return kNone;
}

std::size_t first_of(const std::u32string& t, const std::vector<std::u32string>& keywords) {
  std::size_t best = kNone;
  for (const auto& kw : keywords) best = std::min(best, find_word(t, kw));
  return best;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Leftmost number followed by optional white space, then (when `dash`) an
// optional '-' or blank, then one of `words`: (start, number).
std::optional<std::pair<std::size_t, long long>> number_before(const std::u32string& t, bool dash,
                                                               const std::vector<std::u32string>& words) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Only the first digit of a run starts a match, so "16 dof" gives 16 and not 6.
    if (!is_digit(t[i]) || (i > 0 && is_digit(t[i - 1]))) continue;
    std::size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    const std::u32string digits = t.substr(i, j - i);
    // Tests a prefix only, so "rotor" also accepts "rotors" and "prop" accepts "propellers". k
    // must not exceed the text length, or compare throws; the callers below keep to that.
    const auto rest_matches = [&](std::size_t k) {
      for (const auto& w : words)
        if (t.compare(k, w.size(), w) == 0) return true;
      return false;
    };
    // \s* is greedy but may give back a blank to [- ]?.
    std::size_t k = j;
    while (k < t.size() && is_space(t[k])) ++k;
    bool hit = false;
    // Tries the end of the white space first and steps back to the end of the digits. For "6-dof"
    // both are 1: no word starts there, but the dash does, and "dof" matches at 2.
    for (std::size_t s = k + 1; s-- > j && !hit;) {
      if (rest_matches(s)) hit = true;
      else if (dash && s < t.size() && (t[s] == U'-' || t[s] == U' ') && rest_matches(s + 1)) hit = true;
    }
    if (!hit) continue;
    long long n = 0;
    // The cap is applied at each digit, so n * 10 + 9 stays near ten billion and a very long run
    // of digits cannot overflow.
    for (const char32_t c : digits) n = std::min<long long>(n * 10 + (c - U'0'), 1'000'000'000);
    return std::make_pair(i, n);
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, long long>> dof_match(const std::u32string& t) {
  return number_before(t, true, {U"dof"});
}

struct Hit {
  std::size_t at;
  std::string cls;
  std::string drive;
};

std::vector<Hit> class_hits(const std::u32string& t) {
  std::vector<Hit> hits;
  for (const ClassHint& row : class_hints())
    if (const std::size_t at = first_of(t, row.keywords); at != kNone) hits.push_back({at, row.cls, row.drive});
  // Catches arms the keyword row lacks: "5-dof" and "6dof" are no keywords, yet both become an arm
  // hit at the position of the number. An arm already found is not added twice.
  if (const auto dof = dof_match(t)) {
    bool has_arm = false;
    for (const Hit& h : hits) has_arm = has_arm || h.cls == "arm";
    if (!has_arm) hits.push_back({dof->first, "arm", "none"});
  }
  // heuristic_spec depends on this order, both for taking the front hit and for finding the
  // neighbours of a mount phrase.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  return hits;
}

Json dims_for_class(const std::u32string& t, const std::string& cls) {
  Json dims = Json::object();
  if (cls == "arm") {
    if (const auto dof = dof_match(t)) dims["dof"] = dof->second;
  } else if (cls == "drone") {
    for (const auto& [word, count] : kRotorWords)
      if (find_word(t, word) != kNone) {
        dims["n_rotors"] = count;
        break;
      }
    // Runs after the word lookup and replaces its value: "quadcopter with 6 motors" first gets 4,
    // then 6.
    if (const auto n = number_before(t, false, {U"rotor", U"motor", U"prop"})) dims["n_rotors"] = n->second;
  }
  return dims;
}

Json robot_of(const std::u32string& t, const std::string& cls, const std::string& drive) {
  Json robot = {{"class", cls}, {"source", "describe"}, {"drive", drive}};
  // The key is left out when nothing was stated, so no empty object appears.
  if (Json dims = dims_for_class(t, cls); !dims.empty()) robot["dimensions"] = std::move(dims);
  return robot;
}

// Cuts by code point before encoding, so a multi-byte character is not split.
std::string head(const std::u32string& text, std::size_t n) { return encode_utf8(text.substr(0, n)); }

Json spec_of(Json robot, const std::u32string& t, const std::string& success, const std::string& notes) {
  Json sensors = Json::array();
  // Both camera types contain "camera" and get 30 Hz; the lidars and the imu get 10.
  for (const SensorHint& row : sensor_hints())
    if (first_of(t, row.keywords) != kNone)
      sensors.push_back({{"type", row.type},
                         {"rate_hz", std::string_view(row.type).find("camera") != std::string_view::npos ? 30.0 : 10.0}});
  return Json{{"robot", std::move(robot)},
              {"sensors", std::move(sensors)},
              {"stacks", Json::object()},
              {"task", {{"world", "builtin"}, {"world_name", "empty"}, {"success", success}}},
              {"notes", notes}};
}

// (dictionary, a class was recognised).
std::pair<Json, bool> heuristic_spec(const std::u32string& text) {
  // The lowered copy serves matching only; notes and the success text keep the original spelling.
  const std::u32string t = lower_unicode(text);
  const std::string notes = encode_utf8(text);
  const std::vector<Hit> hits = class_hits(t);
  const std::size_t mount = first_of(t, kMountWords);
  bool two_classes = false;
  for (const Hit& h : hits) two_classes = two_classes || h.cls != hits.front().cls;
  if (mount != kNone && two_classes) {
    const Hit* before = nullptr;
    const Hit* after = nullptr;
    // Picks the last hit before the mount phrase and the first after it. In "a 6-dof arm on top of
    // a rover" the arm is at 2, the phrase at 12 and diff_drive at 24, so the rover becomes the
    // robot and the arm its payload with dof 6.
    for (const Hit& h : hits) {
      if (h.at < mount) before = &h;
      if (h.at > mount && !after) after = &h;
    }
    if (before && after) {
      Json robot = robot_of(t, after->cls, after->drive);
      Json payload = {{"class", before->cls}};
      if (Json dims = dims_for_class(t, before->cls); !dims.empty()) payload["dimensions"] = std::move(dims);
      robot["payload"] = std::move(payload);
      return {spec_of(std::move(robot), t, "spawn a " + before->cls + " on a " + after->cls + " from: " + head(text, 60),
                      notes),
              true};
    }
  }
  // Also reached when a mount phrase lacks a class on one side; the earliest hit is then the whole
  // robot. With no hit, diff_drive is a placeholder and the false flag lets the caller ask the
  // model.
  const bool confident = !hits.empty();
  const std::string cls = confident ? hits.front().cls : "diff_drive";
  const std::string drive = confident ? hits.front().drive : "diff_drive";
  return {spec_of(robot_of(t, cls, drive), t, "spawn a " + cls + " robot from: " + head(text, 80), notes), confident};
}

const std::regex& answered_status() {
  static const std::regex re("HTTP ([0-9]{3})(?: \\(([a-z_]+)\\))?");
  return re;
}

}  // namespace

bool is_auth_error(const LlmFailure& failure) {
  for (const LlmFailure* f : {&failure, failure.cause.get(), failure.context.get()}) {
    // An absent cause or context gives a null pointer here.
    if (!f) continue;
    if (f->type_name == "AuthenticationError" || f->type_name == "PermissionDeniedError") return true;
    if (f->status_code == 401 || f->status_code == 403) return true;
    if (f->message.find("authentication_error") != std::string::npos ||
        f->message.find("API key is invalid") != std::string::npos)
      return true;
  }
  return false;
}

LlmFailure current_llm_failure() {
  LlmFailure f;
  try {
    // Rethrows the current exception to learn its type. With none in flight this ends the program,
    // hence the need to call from a catch block.
    throw;
  } catch (const IntakeUnavailableError& e) {
    f = {"IntakeUnavailableError", std::nullopt, e.what(), nullptr, nullptr};
  } catch (const std::exception& e) {
    f = {"Error", std::nullopt, e.what(), nullptr, nullptr};
  } catch (...) {
    f = {"Error", std::nullopt, "unknown error", nullptr, nullptr};
  }
  std::smatch m;
  // The matches refer into f.message, so that string must stay unchanged until both groups are
  // copied. "HTTP 403" without a type leaves group 2 empty, and the status alone selects
  // PermissionDeniedError.
  if (std::regex_search(f.message, m, answered_status())) {
    const int status = std::stoi(m[1].str());
    const std::string type = m[2].str();
    std::string name = "APIStatusError";
    if (type == "authentication_error" || status == 401) name = "AuthenticationError";
    else if (type == "permission_error" || status == 403) name = "PermissionDeniedError";
    f.cause = std::make_shared<LlmFailure>(LlmFailure{name, status, type, nullptr, nullptr});
  }
  return f;
}

std::pair<Json, std::string> spec_from_text(const std::string& text, bool prefer_llm) {
  const std::u32string trimmed(strip_unicode(decode_utf8_lossy(text)));
  // Text of white space only ends here too, before any matching.
  if (trimmed.empty()) throw std::invalid_argument("empty description");
  auto [spec, confident] = heuristic_spec(trimmed);
  const char* key = std::getenv("ANTHROPIC_API_KEY");
  if (confident || !prefer_llm || key == nullptr || *key == '\0') return {std::move(spec), "heuristic"};
  try {
    Json mission = parse_mission(encode_utf8(trimmed)).mission.to_dict();
    if (!mission.contains("robot") || !mission["robot"].is_object()) mission["robot"] = Json::object();
    // Overwrites whatever source the language intake chose, so both routes return a "describe"
    // robot.
    mission["robot"]["source"] = "describe";
    return {std::move(mission), "llm"};
  } catch (const std::exception&) {
    // Must stay inside the handler, as it rethrows the active exception. spec is still intact
    // here, because the try block moves only mission.
    const LlmFailure failure = current_llm_failure();
    return {std::move(spec), is_auth_error(failure) ? "heuristic (API key invalid)" : "heuristic (LLM unavailable)"};
  }
}

}  // namespace kinemora::workflow
