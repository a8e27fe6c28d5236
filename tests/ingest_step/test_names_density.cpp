/*
 * Checks how STEP label texts and raw density values become usable part data. Names are tested in
 * two stages, reading a label's text as UTF-8 and reducing it to an ASCII name or a fallback, and
 * one check chains the two. Densities are tested as bare numbers scaled by thousands, then once
 * through an empty material lookup.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <TCollection_ExtendedString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>

#include "kinemora/ingest/step/label_names.hpp"
#include "kinemora/ingest/step/part_density.hpp"

namespace {

using namespace kinemora::ingest::step;

TEST(CleanName, KeepsInformativeNamesAndFallsBackOnPlaceholders) {
  const std::string fb = "part_003";
  // Unsupported characters each become "_", then the ends are trimmed: " Motor-Mount (1)" keeps
  // two underscores for " (" but loses the outer space and ")". A result that starts with a digit
  // gets "part_", so "_7_axis" is trimmed first and prefixed after. Placeholder matching is narrow
  // in places: "Solid_12" falls back, "Solid12" stays.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, fb},
      {"", fb},
      {"=>[0:1:1:7]", fb},
      {"[0:1:1:7]", fb},
      {"STEP_Translator 7.4", fb},
      {"Open CASCADE STEP translator 7.8 1", fb},
      {"COMPOUND", fb},
      {"subcompound", fb},
      {"Solid_12", fb},
      {"my_open_cascade_part", fb},
      {"Solid12", "Solid12"},
      {"Bracket rev B", "Bracket_rev_B"},
      {" Motor-Mount (1)", "Motor-Mount__1"},
      {"Geh\u00e4use", "Geh_use"},          // one code point, two bytes: one "_"
      {"Geha\u0308use", "Geha_use"},        // combining diaeresis, not normalised
      {"\u6a5f\u68b0", fb},                 // only non-ASCII letters
      {"___", fb},
      {"3D Printed Bracket", "part_3D_Printed_Bracket"},
      {"_7_axis", "part_7_axis"},
      {"-5mm", "-5mm"},
      {std::string(300, 'a'), std::string(300, 'a')},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(clean_name(name, fb), expected) << name.value_or("<absent>");
  // The fallback comes back verbatim and is not cleaned, so callers must pass one that is already
  // usable.
  EXPECT_EQ(clean_name(std::nullopt, "not a clean fallback!"), "not a clean fallback!");
}

TEST(LabelName, ReadsTheStoredTextAsUtf8) {
  Handle(TDocStd_Document) doc = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  const TDF_Label unnamed = doc->Main().NewChild();
  const TDF_Label empty = doc->Main().NewChild();
  const TDF_Label named = doc->Main().NewChild();
  // An empty name attribute differs from no attribute: label_name gives "" here and nullopt for
  // the unnamed label, though clean_name sends both to the fallback.
  TDataStd_Name::Set(empty, TCollection_ExtendedString(""));
  // "Gehäuse 🔧": a BMP letter and a character outside the BMP (a surrogate pair).
  TDataStd_Name::Set(named, TCollection_ExtendedString("Geh\u00e4use \U0001F527", true));
  EXPECT_EQ(label_name(unnamed), std::nullopt);
  EXPECT_EQ(label_name(empty), std::optional<std::string>(""));
  EXPECT_EQ(label_name(named), std::optional<std::string>("Geh\u00e4use \U0001F527"));
  EXPECT_EQ(clean_name(label_name(named), "x"), "Geh_use");
}

TEST(Density, NormalisesByPowersOfThousandIntoTheMaterialBand) {
  // 30000 is inside the band, while 30000.5 is divided once to 30.0005. The outer limits apply to
  // the raw reading: 9.9e-10 is refused although four steps up would make it 990.
  const std::vector<std::pair<double, std::optional<double>>> cases = {
      {7850, 7850},     {7.85, 7850},    {0.00785, 7850}, {2.7e-6, 2700}, {2.7e6, 2700}, {0.1, 100},
      {30000, 30000},   {30000.5, 30.0005}, {50, 50},     {99.9, 99.9},   {31000, 31},   {1e-9, 1000},
      {1e12, 1000},     {9.9e-10, std::nullopt},           {1.1e12, std::nullopt},        {0.0, std::nullopt},
      {-7850, std::nullopt},
      // A non-finite reading is no density at all.
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    const auto got = normalize_density(raw);
    // Stops the test on a mismatch, so the dereference below never meets an empty result.
    ASSERT_EQ(got.has_value(), expected.has_value()) << raw;
    if (expected) {
      EXPECT_NEAR(*got, *expected, 1e-9 * *expected) << raw;
    }
  }
  EXPECT_EQ(density_kg_m3(Handle(XCAFDoc_MaterialTool)(), TDF_Label()), std::nullopt);
}

}  // namespace
