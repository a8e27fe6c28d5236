/*
 * Checks how raw CAD names become short labels, identifiers and finally unique part names.
 * summarize_name shortens one name, slug turns the label into an identifier, and
 * summarize_part_names renames a whole list in place and returns pairs of old and new names. Where
 * several parts share a slug they are numbered by centroid, so the tests place boxes at chosen
 * positions and read the numbers back.
 */
#include "kinemora/ingest/naming.hpp"

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::ingest::slug;
using kinemora::ingest::summarize_name;
using kinemora::ingest::summarize_part_names;
namespace fx = kinemora::testing;

TEST(SummarizeName, LabelsAndSlugs) {
  struct Case {
    std::string raw, label, slug;
  };
  // A plain identifier of up to 24 characters is kept as it is; one more letter, as in
  // 'left_front_wheel_motor_ab', sends it through the shortening. That keeps at most four words
  // and 28 characters, which is why 'LinkArmBracketForRightElbowJoint' loses its last four
  // letters. A fastener word or a version tag overrides the short-name rule: 'bracket_nut' gives
  // 'Nut' and 'base_link_v2' gives 'Base Link'.
  const std::vector<Case> cases = {
      {"", "Part", "Part"},
      {"   ", "Part", "Part"},
      {"base_link", "base_link", "base_link"},
      {"Link_1", "Link_1", "Link_1"},
      {"left_front_wheel_motor_a", "left_front_wheel_motor_a", "left_front_wheel_motor_a"},
      {"left_front_wheel_motor_ab", "Left Front Wheel Motor", "Left_Front_Wheel_Motor"},
      {"4410T12_Swivel-Caster Wheel, Top-Plate Mount", "Swivel Caster Wheel Top", "Swivel_Caster_Wheel_Top"},
      {"DIN 912 - ISO 4762 - M4x12 Steel 8.8 Black", "M4x12", "M4x12"},
      // Fastener path: size and kind.
      {"ISO 4762 M3x10 Socket Head Cap Screw", "M3x10 Bolt", "M3x10_Bolt"},
      {"M3 Washer", "Washer", "Washer"},
      {"m4\u00d720 Hex Nut", "m4x20 Nut", "m4x20_Nut"},
      {"Stud M3 x 0.5 x 10", "M3x0.5x10 Stud", "M3x0_5x10_Stud"},
      {"Screw", "Bolt", "Bolt"},
      {"Nut and Bolt Set", "Nut", "Nut"},
      {"bracket_nut", "Nut", "Nut"},
      {"Hinge_Pin", "Pin", "Pin"},
      // A keyword inside a longer word is no fastener: no "Pin" in "Pinion".
      {"Pinion Gear", "Pinion Gear", "Pinion_Gear"},
      {"Spindle", "Spindle", "Spindle"},
      {"walnut_panel_with_a_very_long_name", "Walnut Panel With A", "Walnut_Panel_With_A"},
      // Version tags and prefixes.
      {"base_link_v2", "Base Link", "Base_Link"},
      {"Motor Mount-v3-2", "Motor Mount", "Motor_Mount"},
      {"Arm_V3_1", "Arm", "Arm"},
      {"Cover Plate_V12_3_4", "Cover Plate V12", "Cover_Plate_V12"},
      {"v2", "v2", "v2"},
      {"part_2717T44_Wheel", "Wheel", "Wheel"},
      {"Part_2717T44_Wheel_extra_long_name", "2717t44 Wheel Extra Long", "_2717t44_Wheel_Extra_Long"},
      {"PART-Base", "Base", "Base"},
      {"ISO_4017 Plate long name, here", "Iso Plate Long Name", "Iso_Plate_Long_Name"},
      // Noise, numbers, length and case.
      {"Steel 4.6", "Part", "Part"},
      {"Gear 2", "Gear", "Gear"},
      {"Plate 3mm Alu Anodized Zinc Plated Class 10", "Plate 3mm Anodized", "Plate_3mm_Anodized"},
      {"Aluminium Extrusion 20x20 300mm Black Anodised", "Extrusion 20x20 300mm Anodis", "Extrusion_20x20_300mm_Anodis"},
      {"LinkArmBracketForRightElbowJoint", "LinkArmBracketForRightElbowJ", "LinkArmBracketForRightElbowJ"},
      {"BASE PLATE", "Base Plate", "Base_Plate"},
      {"base plate", "Base Plate", "Base_Plate"},
      {"McQueen Frame", "McQueen Frame", "McQueen_Frame"},
      {"Servo SG90 Micro", "Servo Sg90 Micro", "Servo_Sg90_Micro"},
      {"Bearing 608ZZ", "Bearing 608zz", "Bearing_608zz"},
      {"SG90", "SG90", "SG90"},
      {"7mm SMD Ceramic Capacitor", "7mm Smd Ceramic Capacitor", "_7mm_Smd_Ceramic_Capacitor"},
      {"\u00c4\u00d6\u00dc frame", "\u00c4\u00f6\u00fc Frame", "Frame"},
      {"\u0440\u0430\u043c\u0430", "\u0420\u0430\u043c\u0430", "part"},
      {"bad \xff byte", "Bad \xef\xbf\xbd Byte", "Bad_Byte"},
  };
  for (const auto& c : cases) {
    const auto label = summarize_name(c.raw);
    EXPECT_EQ(label, c.label) << c.raw;
    // The slug is made from the label, not from the raw name. Runs of other characters become one
    // underscore, a leading digit gets an underscore in front, and a label without ASCII letters
    // or digits falls back to 'part'.
    EXPECT_EQ(slug(label), c.slug) << c.raw;
  }
}

TEST(SummarizePartNames, RepeatedSlugsAreNumberedInCentroidOrder) {
  // Position in the list and position in space disagree on purpose: the washers at x = 0.2, 0.1
  // and 0.3 get the numbers 2, 1 and 3. The gears share x, so y decides, and z where y is equal
  // too.
  std::vector<AssemblyPart> parts = {fx::box_part("M3 Washer", {0.2, 0, 0}, 0.01),
                                     fx::box_part("M3 Washer", {0.1, 0, 0}, 0.01),
                                     fx::box_part("M3 Washer", {0.3, 0, 0}, 0.01),
                                     fx::box_part("Gear 2", {0, 0.5, 0}, 0.1),
                                     fx::box_part("Gear 1", {0, 0.9, 0}, 0.1),
                                     fx::box_part("Gear", {0, 0.5, -1}, 0.1),
                                     fx::box_part("base_link", {0, 0, 0}, 1.0)};
  AssemblyPart empty;
  empty.mesh.name = "Gear 7";  // no vertices: sorts at the origin
  parts.push_back(empty);
  const auto renamed = summarize_part_names(parts);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  // The four gears start from different raw names but share the slug 'Gear', so they are numbered
  // together. 'base_link' occurs once and gets no number.
  EXPECT_EQ(names, (std::vector<std::string>{"Washer_2", "Washer_1", "Washer_3", "Gear_3", "Gear_4", "Gear_2",
                                             "base_link", "Gear_1"}));
  // One entry per old name, first-seen order; a repeated name keeps the last new name.
  ASSERT_EQ(renamed.size(), 6u);
  EXPECT_EQ(renamed[0], (std::pair<std::string, std::string>{"M3 Washer", "Washer_3"}));
  EXPECT_EQ(renamed[5], (std::pair<std::string, std::string>{"Gear 7", "Gear_1"}));

  std::vector<AssemblyPart> none;
  EXPECT_TRUE(summarize_part_names(none).empty());
}

TEST(SummarizePartNames, FinalNamesAreUniqueEvenWhenAnIndexCoincidesWithAnotherName) {
  // 'Link_1' and 'Link_3' are already unique and keep their names. The two 'Link' parts have to
  // step around them: the first skips 1 and takes 2, the second skips 3 and takes 4.
  std::vector<AssemblyPart> parts = {fx::box_part("Link", {0, 0, 0}, 1.0), fx::box_part("Link", {2, 0, 0}, 1.0),
                                     fx::box_part("Link_1", {4, 0, 0}, 1.0), fx::box_part("Link_3", {6, 0, 0}, 1.0)};
  summarize_part_names(parts);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Link_2", "Link_4", "Link_1", "Link_3"}));
}

TEST(SummarizePartNames, EqualCentroidsKeepListOrderAndTiesBreakOnYThenZ) {
  // All four share x = 0. The two at the origin come first and keep their list order as 1 and 2,
  // then z = 1 gives 3, and y = 1 comes last because y is compared before z.
  std::vector<AssemblyPart> parts = {fx::box_part("Arm", {0, 1, 0}, 1.0), fx::box_part("Arm", {0, 0, 1}, 1.0),
                                     fx::box_part("Arm", {0, 0, 0}, 1.0), fx::box_part("Arm", {0, 0, 0}, 1.0)};
  summarize_part_names(parts);
  EXPECT_EQ(parts[0].mesh.name, "Arm_4");
  EXPECT_EQ(parts[1].mesh.name, "Arm_3");
  EXPECT_EQ(parts[2].mesh.name, "Arm_1");
  EXPECT_EQ(parts[3].mesh.name, "Arm_2");
}

}  // namespace
