/*
 * Pins which part names the vocabulary predicates accept, mostly through pairs of look-alike names
 * that must come out differently. Two tables share the file-level Case type and the expect_all
 * helper; tests that need other columns or their own loop declare a local row type. The servo test
 * also checks identity_residue, which returns the words left over once the servo words are taken
 * out.
 */
#include "kinemora/names/vocabulary.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kinemora::names;

struct Case {
  const char* name;
  bool expected;
};

// Takes the predicate as a plain function pointer, so one loop serves several of them; `what` puts
// the predicate's name into the failure text.
void expect_all(bool (*test)(std::string_view), const std::vector<Case>& cases, const char* what) {
  for (const auto& c : cases) EXPECT_EQ(test(c.name), c.expected) << what << "(\"" << c.name << "\")";
}

// The guards work on what touches the word: "Walnut" and "Spinner" fail though they contain "nut"
// and "pin", while "HexNut" passes. A bare "M3" is no fastener, but "M3x10", "M2.5" and "M3 screw"
// are. An extra digit breaks a standard number: "DIN912" passes, "DIN 9121" does not. The
// multiplication sign U+00D7 works like the x in a size.
TEST(FastenerName, WordsSizesAndStandardsWithLetterGuards) {
  expect_all(is_fastener_name,
             {{"NUT", true},          {"Nut", true},          {"nut", true},          {"M3_nut", true},
              {"Hinge_Pin", true},    {"Walnut", false},      {"Donut", false},       {"Spinner", false},
              {"pinion", false},      {"Pinion Gear", false}, {"Stud", true},         {"Student", false},
              {"HexNut", true},       {"Screwdriver", true},  {"xBOLTx", true},       {"lockwasher", true},
              {"spacer_10", true},    {"grub", true},         {"M3x10", true},        {"M3 x 10", true},
              {"M2.5", true},         {"M2_5", true},         {"M3 screw", true},     {"M3", false},
              {"m10", false},         {"M6_box", true},       {"B18.2.1", true},      {"_B18.2", false},
              {"xB18-3", false},      {"DIN912", true},       {"DIN 9121", false},    {"ISO 4762", true},
              {"EN ISO 47620", false}, {"BS4183", true},      {"thread rod", false},  {"threadrod", false},
              {"threaded rod", true}, {"Threaded_Rod", true}, {"m4\u00d720", true},   {"", false},
              {"M3 \u00d7 8", true},
              {"bracket", false},     {"csk_8", true},        {"desk", false}},
             "is_fastener_name");
}

TEST(BearingAndHardwareName, SeriesNumbersSuffixesAndWords) {
  // "6202" is enough alone, but "1204" needs a suffix such as "-2RS", and the fifth digit in
  // "62021" spoils the match. "608ZZ" fails by itself and passes only with the word "Bearing".
  // "Race_outer" matches where "Trace" and "Embrace" do not.
  const std::vector<Case> bearings = {
      {"6202", true},          {"6202-2RS", true},  {"62021", false},   {"608ZZ", false},
      {"Bearing_608ZZ", true}, {"2RS", true},       {"ZZ", true},       {"Trace", false},
      {"Embrace", false},      {"Race_outer", true}, {"Lagerbock", true}, {"1204-2RS", true},
      {"1204", false},         {"bushing", true},   {"ambush", false},  {"", false}};
  expect_all(is_bearing_name, bearings, "is_bearing_name");
  // One name from the fastener table and one from the bearing table pass here, while a servo does
  // not count as hardware.
  expect_all(is_hardware_name,
             {{"M3x10", true}, {"6202", true}, {"Servo", false}, {"Bracket", false}, {"", false}},
             "is_hardware_name");
}

TEST(ServoName, CasesAreServoWordsAndFillerOnly) {
  struct ServoCase {
    const char* name;
    bool part, is_case;
  };
  // No row is a case without also being a part. Any word that sets the item apart, such as "Horn"
  // or "Micro", leaves it a part only, while numbers, "asm", "Housing" and "Rev3" do not.
  // Separators matter: "ServoMount" is a case, "Servo Mount" is not.
  const std::vector<ServoCase> cases = {
      {"Servo", true, true},
      {"MG996R", true, true},
      {"Servo_Motor_1", true, true},
      {"Servo (2)", true, true},
      {"servo_asm_001", true, true},
      {"Servo Housing Rev3", true, true},
      {"Servo Horn", true, false},
      {"Servo_Bracket", true, false},
      {"Motor_Shaft", true, false},
      {"Long U-Type Servo Mount", true, false},
      {"Micro Servo", true, false},
      {"servo motor 1 of 2", true, false},
      {"Gearmotor", true, false},
      {"AX-12A", true, false},
      {"LX-16A", true, false},
      {"Dynamixel_AX12", true, true},
      {"lx16a", true, true},
      {"ServoMount", true, true},
      {"Servo Mount", true, false},
      {"servomotorhousing", true, false},
      {"Encoder_Disc", false, false},
      {"Bracket", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_servo_part(c.name), c.part) << c.name;
    EXPECT_EQ(is_servo_case_name(c.name), c.is_case) << c.name;
  }
  // The leftover words keep their order and spelling, and a hyphen splits them, so "U-Type" gives
  // "U" and "Type".
  EXPECT_EQ(identity_residue("Long U-Type Servo Mount"), (std::vector<std::string>{"Long", "U", "Type", "Mount"}));
  // The hyphen also splits the model number, leaving two words, whereas "lx16a" in the table above
  // counts as a case.
  EXPECT_EQ(identity_residue("AX-12A"), (std::vector<std::string>{"AX", "12A"}));
  EXPECT_TRUE(identity_residue("").empty());
}

// The word must stand alone: "sensor_mount" passes and "Sensors" does not, and "simulation" fails
// despite the "imu" inside it. What follows a separator is not weighed, so "Oak_Table" counts as a
// sensor.
TEST(SensorName, ProductNamesAndGuardedWords) {
  expect_all(is_sensor_name,
             {{"Sensor", true},   {"sensor_mount", true}, {"Sensors", false},  {"Camera_Mount", true},
              {"D435", true},     {"D435i", false},       {"T265", true},      {"zedboard", false},
              {"Zed_mini", true}, {"Oak_Table", true},    {"Gyroscope", true}, {"RPLidar A1", true},
              {"IMU", true},      {"simulation", false},  {"", false},
              // Case folds in ASCII only: a long s is no 's', the Kelvin sign no 'k'.
              {"\u017Fensor", false}, {"\u212Ainect", false}, {"KINECT", true}},
             "is_sensor_name");
}

// Unlike the guarded checks, this one matches inside longer words, so "entire_plate" is a wheel
// because it contains "tire".
TEST(WheelName, MatchesWheelWordsAnywhereIgnoringCase) {
  struct Case {
    const char* name;
    bool wheel;
  } cases[] = {{"Rear_Tyre", true},   {"CASTOR_2", true}, {"mecanum-roller", true}, {"Hubcap", true},
               {"entire_plate", true}, {"motor_hub", true}, {"Chassis", false},      {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_wheel_name(c.name), c.wheel) << c.name;
}


// Only letters block a match: digits, spaces and underscores may touch the word, so "chassis01"
// and "Base_2" pass while "database", "bases" and "BaseX" fail.
TEST(BaseName, LettersMustNotTouchTheWord) {
  struct Case {
    const char* name;
    bool base;
  } cases[] = {{"Base_2", true},       {"robot base", true},  {"Base_Plate", true}, {"MainPlate", true},
               {"servo mount", true},  {"database", false},   {"bases", false},     {"BaseX", false},
               {"chassis01", true},    {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_base_name(c.name), c.base) << c.name;
}

}  // namespace
