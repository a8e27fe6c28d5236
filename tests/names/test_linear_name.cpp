/*
 * Checks which part names name_is_linear takes for linear motion, one at a time and as a list.
 */
#include "kinemora/names/linear_name.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace kinemora::names {
namespace {

TEST(NameIsLinear, VocabularyAndWordBoundaries) {
  // Short words need a boundary: "Ram-2" matches, but "ramp" and "Ram_2" do not, as the underscore
  // counts as part of the word.
  const std::pair<const char*, bool> cases[] = {
      {"Hydraulic_Cylinder", true}, {"PISTON", true},       {"ram", true},          {"Ram-2", true},
      {"Ram_2", false},             {"ramp", false},        {"DIN rail", true},     {"guardrail", false},
      {"linear guide", true},       {"LinearActuator", true}, {"lead_screw", true}, {"ballscrew", true},
      {"LM8UU", true},              {"helm8", false},       {"gas strut", true},    {"spring rod", true},
      {"prismatic joint", true},    {"", false},            {"bracket", false},     {"Telescopic mast", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name_is_linear(name), expected) << name;
  // One linear name in the list is enough.
  EXPECT_TRUE(name_is_linear({"base", "slider"}));
  EXPECT_FALSE(name_is_linear({"base", "arm"}));
}

}  // namespace
}  // namespace kinemora::names
