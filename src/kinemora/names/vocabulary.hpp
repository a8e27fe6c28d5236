#pragma once
// The hardware and part-name vocabulary: tests that recognise fasteners,
// bearings, servo and motor pieces, sensors, wheels and base parts by a
// part's name alone.
//
// Every test takes one name (a part mesh's `name`, or a joint's parent or
// child name); an empty name stands for an absent one and answers false.
// Names are not trimmed or lower-cased first: the patterns ignore letter case
// themselves (ASCII case folding, as everywhere names are compared: A-Z and
// a-z only) and a test is a search anywhere in the name, not a whole-name
// match. Short words that would hide inside longer
// words ("nut" in "walnut", "pin" in "pinion", "race" in "trace") only count
// where no ASCII letter touches them; digits, underscores, spaces and
// punctuation leave a word free.
//
// The patterns are compiled once per process on first use and are read-only
// afterwards: every function is pure and may run on any number of threads.
// Invalid UTF-8 in a name never throws; such a name is matched byte-wise.
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::names {

// Screws, bolts, nuts, washers, rivets, pins, spacers, standoffs, set screws,
// threaded rods, the listed DIN/ISO/BS fastener standards and metric size
// call-outs such as "M3x10", "M2.5" or "M3 screw" (a bare "M3" is not one).
bool is_fastener_name(std::string_view name);

// Rolling bearings and their pieces: "bearing" in several languages, bushes,
// races, circlips, snap rings, and the 60xx/62xx/63xx/68xx series numbers with
// their seal suffixes.
bool is_bearing_name(std::string_view name);

// is_fastener_name(name) || is_bearing_name(name).
bool is_hardware_name(std::string_view name);

// Any servo or motor piece: servo, motor, stepper, NEMA, BLDC, gear-motor and
// encoder words and servo model codes (MG996R, SG90, DS3218, LX-16A, AX-12,
// MX-28, Dynamixel).
bool is_servo_part(std::string_view name);

// A servo or motor case itself: a servo word is present, no rotating-output
// word (horn, bracket, arm, gear, shaft, link, ...) is, and every token of the
// name is a servo word or filler (numbers, versions, "asm", "housing", ...).
// "Servo_Motor_1" is a case; "Servo Horn" and "Micro Servo" are not.
bool is_servo_case_name(std::string_view name);

// Lidars, cameras, depth cameras, IMUs, GNSS antennas, range and proximity
// sensors.
bool is_sensor_name(std::string_view name);

// True when "wheel|tyre|tire|caster|castor|roller|omni|mecanum|hub" occurs
// anywhere in the name, ignoring case (plain substring search with no letter
// guard: "entire_plate" holds "tire"). An empty name is false.
bool is_wheel_name(std::string_view name);

// Whether a base word (base, waist, chassis, pedestal, mount, stand, foot,
// ground, turntable, column, baseplate, mainframe, main plate, frame, deck,
// tray, hull, body, platform) occurs with no letter directly before or after
// it, ignoring case: "Base_2" and "robot base" match, "database" and "bases"
// do not.
bool is_base_name(std::string_view name);

// The tokens of `name` (split at every run of characters other than ASCII
// letters and digits) that are neither a servo word or model code of at most
// 12 characters nor a filler token, in name order, duplicates kept, case
// kept. Empty for an empty name. is_servo_case_name asks for it to be empty.
std::vector<std::string> identity_residue(std::string_view name);

}  // namespace kinemora::names
