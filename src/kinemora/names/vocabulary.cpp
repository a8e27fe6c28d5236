/*
 * Sorts part names into families such as fasteners, bearings, servos and sensors by
 * regular-expression search. Most families start as a list of patterns that is joined into one
 * expression, and these are compiled together on the first call that needs them; the wheel and
 * base patterns are compiled on their own first use. The families overlap, so one name can pass
 * several tests: "wheel_bolt" is both a wheel and a fastener.
 */
#include "kinemora/names/vocabulary.hpp"

#include <array>
#include <string_view>

#include "kinemora/regex.hpp"

namespace kinemora::names {

namespace {

// A short word must not touch an ASCII letter on that side (case-insensitive,
// so A-Z are refused too); digits, '_', spaces and punctuation leave it free.
constexpr std::string_view kL = "(?<![a-z])";
constexpr std::string_view kR = "(?![a-z])";

// With both guards "pin" matches "pin_3" and "Pin2" but not "spindle" or "pinion".
std::string guarded(std::string_view body) { return std::string(kL) + std::string(body) + std::string(kR); }
// For a pattern that may run straight into letters on its right.
std::string left_guarded(std::string_view body) { return std::string(kL) + std::string(body); }

// Each entry is one bare alternative of the family's combined expression,
// in this order.
std::vector<std::string> fastener_patterns() {
  // Unguarded entries match inside longer words too; "nut" is guarded because "minute" contains
  // it. The "(?!\\d)" after the standard numbers stops 912 from matching in "din 9123". The
  // multiplication sign is an alternative rather than part of a character class because patterns
  // match bytes and the sign takes two in UTF-8. A bare thread size counts only if one of the
  // listed hints follows: "M4_nut" matches, "M4_plate" does not.
  return {
      "screw",
      "bolt",
      "washer",
      "rivet",
      "dowel",
      "gasket",
      guarded("nut"),
      guarded("stud"),
      guarded("pin"),
      "spacer",
      "standoff",
      "stand[_ ]?off",
      "phms",
      "shcs",
      "fhcs",
      "bhcs",
      "flat[_ ]?head",
      "pan[_ ]?head",
      "round[_ ]?head",
      "button[_ ]?head",
      "cheese[_ ]?head",
      "countersunk",
      guarded("csk"),
      "grub",
      "set[_ ]?screw",
      "thread[_ ]?ed?[_ ]?rod",
      guarded("threadedrod"),
      "cross[_ ]?head",
      "cross[_ ]?recessed",
      "socket[_ ]?head",
      "cap[_ ]?screw",
      "hex[_ ]?(bolt|screw|nut|cap)",
      "\\bb18[._-]",
      "din[_ ]?(?:84|85|912|931|933|934|7984|7991|963|965)(?!\\d)",
      "(?:en[_ ]?)?iso[_ ]?(?:401[47]|403[2-6]|4762|704[5-8]|10642|1457[89]|1458[01]|708[9]|709[0-4]|"
      "123[34]|2338|1207|7434)(?!\\d)",
      "(?<![a-z])bs[_ ]?4183(?!\\d)",
      left_guarded("m\\d{1,2}(?:[.,_]\\d)?[\\s_]*(?:x|\u00d7)[\\s_]*\\d"),
      guarded("m\\d{1,2}[.,_]\\d"),
      guarded("m\\d{1,2}") + "(?=.*(?:x|head|screw|bolt|nut))",
  };
}

std::vector<std::string> bearing_patterns() {
  // Four-digit numbers starting with 60, 62, 63 or 68 count alone, so "6204" matches; the other
  // series need a seal suffix, so "3204" does not match but "3204zz" does.
  return {
      "bearing",
      "roulement",
      "lager",
      "cuscinetto",
      "rodamiento",
      guarded("bush(?:ing)?"),
      guarded("race"),
      guarded("circlip"),
      guarded("snap[_ ]?ring"),
      "(?<![a-z0-9])6[0238]\\d{2}[_ -]?(?:2rs[lz]?|rs|2z|zz|nr)?(?![0-9])",
      "(?<![a-z0-9])(?:1[23]|2[02]|3[0123])\\d{2}[_ -]?(?:2rs[lz]?|zz)(?![0-9])",
      "(?<![a-z0-9])2rs[lz]?(?![a-z0-9])",
      "(?<![a-z0-9])zz(?![a-z0-9])",
  };
}

std::vector<std::string> servo_case_patterns() {
  // "gearmotor" needs its own entry because the guard on "motor" refuses a letter before it.
  return {
      "servo",
      guarded("motor"),
      "stepper",
      guarded("nema"),
      guarded("bldc"),
      "coreless",
      "gearmotor",
      "\\bencoder\\b",
      "mg[\\s_-]?\\d{2,4}",
      "sg[\\s_-]?\\d{2}",
      "ds[\\s_-]?\\d{3,4}",
      "\\blx[\\s_-]?\\d",
      "\\bax[\\s_-]?\\d{2}",
      "\\bmx[\\s_-]?\\d{2}",
      "dynamixel",
  };
}

std::vector<std::string> sensor_patterns() {
  // Short words are guarded since they hide in others: "zed" ends "anodized" and "imu" sits in
  // "simulator".
  return {
      "lidar",
      "rplidar",
      guarded("ld\\d{2}"),
      "velodyne",
      "ouster",
      "laser[_ ]?scan",
      "camera",
      "realsense",
      guarded("d4\\d{2}"),
      guarded("t26\\d"),
      "kinect",
      guarded("zed"),
      guarded("oak(?:[_-]?d)?"),
      "webcam",
      "depth[_ ]?cam",
      guarded("imu"),
      "gyro",
      "accelerometer",
      guarded("gps"),
      "gnss",
      "antenna",
      "ultrasonic",
      guarded("sonar"),
      guarded("radar"),
      guarded("sensor"),
      guarded("ir[_ ]?sensor"),
      "proximity",
      "rangefinder",
  };
}

// Names fold case in ASCII only (the system's one rule for comparing names):
// the patterns match bytes, so the Kelvin sign is no 'k' and a long s no 's'.
constexpr RegexFlags kIgnoreCase = RegexFlags::ignore_case;

Regex combined(const std::vector<std::string>& entries) {
  std::string pattern;
  // '|' binds loosest, so a lookaround in one entry affects that entry alone. An empty entry would
  // match every name.
  for (std::size_t i = 0; i < entries.size(); ++i) pattern += (i ? "|" : "") + entries[i];
  return Regex(pattern, kIgnoreCase);
}

struct Vocabulary {
  Regex fastener = combined(fastener_patterns());
  Regex bearing = combined(bearing_patterns());
  Regex servo_case = combined(servo_case_patterns());
  Regex sensor = combined(sensor_patterns());
  Regex servo_output{
      "horn|bracket|\\barm\\b|disc|wheel|gear|pulley|connector|flange|output|shaft|link|finger|claw|gripper|"
      "hub|coupler",
      kIgnoreCase};
  Regex generic_token{
      "^(?:\\d+|v\\d+|rev\\d+|mk\\d*|no\\d*|asm|assy|assembly|part|prt|comp|component|copy|instance|default|"
      "solid|body|case|housing|shell|cover|unit|item)$",
      kIgnoreCase};
  Regex token_separator{"[^A-Za-z0-9]+", RegexFlags::unicode};
};

// Compiled once on first use; read-only afterwards (thread-safe static init).
const Vocabulary& vocabulary() {
  static const Vocabulary v;
  return v;
}

// A token from the separator split is ASCII, so its length in characters is
// its length in bytes.
constexpr std::size_t kMaxServoTokenChars = 12;

const Regex& wheel_rx() {
  // No guards here, so "flywheel" counts as a wheel.
  static const Regex rx("wheel|tyre|tire|caster|castor|roller|omni|mecanum|hub",
                        kIgnoreCase);
  return rx;
}

const Regex& base_name_rx() {
  // Guards apply to the whole group, so "base_2" matches and "baseline" does not. Compounds such
  // as "mainframe" are listed separately because the guard refuses "frame" after a letter.
  static const Regex rx(
      "(?<![a-z])(base|waist|chassis|pedestal|mount|stand|foot|ground|turntable|column|baseplate|"
      "mainframe|main[_ ]?plate|frame|deck|tray|hull|body|platform)(?![a-z])",
      kIgnoreCase);
  return rx;
}

}  // namespace

bool is_fastener_name(std::string_view name) { return vocabulary().fastener.search(name).has_value(); }

bool is_bearing_name(std::string_view name) { return vocabulary().bearing.search(name).has_value(); }

bool is_hardware_name(std::string_view name) { return is_fastener_name(name) || is_bearing_name(name); }

bool is_servo_part(std::string_view name) { return vocabulary().servo_case.search(name).has_value(); }

bool is_sensor_name(std::string_view name) { return vocabulary().sensor.search(name).has_value(); }

bool is_wheel_name(std::string_view name) {
  if (name.empty()) return false;
  return wheel_rx().search(name).has_value();
}

// Returns the tokens that say more than "a servo" or a generic word, in order and with their
// letter case kept: "servo_v2_left" leaves {"left"}.
std::vector<std::string> identity_residue(std::string_view name) {
  const auto& v = vocabulary();
  std::vector<std::string> residue;
  for (auto& token : v.token_separator.split(name)) {
    if (token.empty()) continue;
    // The length cap keeps long run-together words as residue: "servomountplate" has 15
    // characters, so it is not dropped for starting with "servo".
    if (token.size() <= kMaxServoTokenChars && v.servo_case.match(token)) continue;
    if (v.generic_token.full_match(token)) continue;
    residue.push_back(std::move(token));
  }
  return residue;
}

bool is_servo_case_name(std::string_view name) {
  const auto& v = vocabulary();
  if (!v.servo_case.search(name)) return false;
  // "\\barm\\b" misses "servo_arm" because '_' is a word character; the residue check below still
  // refuses that name, as "arm" is left over.
  if (v.servo_output.search(name)) return false;
  // Any leftover word means the name describes something more specific: "servo_v2" passes,
  // "servo_left" does not.
  return identity_residue(name).empty();
}

bool is_base_name(std::string_view name) { return base_name_rx().search(name).has_value(); }

}  // namespace kinemora::names
