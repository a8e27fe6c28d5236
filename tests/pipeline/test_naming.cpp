/*
 * Pins how outside text becomes a robot name fit for file names. A given name wins over the file
 * stem, and either one is cleaned and held to a byte limit. The review path is then built from the
 * finished name.
 */
#include <gtest/gtest.h>

#include "kinemora/pipeline/naming.hpp"
#include "kinemora/model/ros_names.hpp"

namespace kinemora::pipeline {
namespace {

TEST(SafeName, MapsEveryCharacterAndPrefixesBadStarts) {
  // Each replaced character gives one underscore and runs are not merged, so two spaces give two.
  // The robot_ prefix appears only where the cleaned name is empty or starts with a digit or
  // hyphen; " x" becomes "_x" and needs none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"arm", "arm"},
      {"2 wheel cart", "robot_2_wheel_cart"},
      {"arm-mk2.final", "arm-mk2_final"},
      {"-x", "robot_-x"},
      {"_base", "_base"},
      {"", "robot_"},
      {"Gelenk \xC3\x84", "Gelenk_\xC3\x84"},
      {"a  b", "a__b"},
      {" x", "_x"},
      {"\xE8\x85\x95", "\xE8\x85\x95"},  // a CJK letter stays
      {"a\xFF"
       "b",
       "a_b"},  // an invalid byte counts as one character
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_name(in), out) << in;
}

TEST(RobotName, OutsideNamesAreMadeSafeToo) {
  EXPECT_EQ(robot_name_for(std::string("a/b"), "stem"), "a_b");
  EXPECT_EQ(robot_name_for(std::string(".."), "stem"), "__");
  EXPECT_EQ(robot_name_for(std::string("My Arm"), "stem"), "My_Arm");
  EXPECT_EQ(robot_name_for(std::string("<x>&\"y\""), "stem"), "_x___y_");
  // An empty given name counts as none: the stem is used, and its leading digit brings the prefix.
  EXPECT_EQ(robot_name_for(std::string(""), "2 wheel cart"), "robot_2_wheel_cart");
  EXPECT_EQ(robot_name_for(std::nullopt, "arm"), "arm");
}

TEST(RobotName, ANameTooLongForItsFilesIsRefused) {
  EXPECT_EQ(robot_name_for(std::string(kMaxRobotNameBytes, 'a'), "stem").size(), kMaxRobotNameBytes);
  // The limit is inclusive: one byte more already throws, and the message states the real length.
  for (const std::string& name : {std::string(kMaxRobotNameBytes + 1, 'a'), std::string(300, 'a')}) {
    try {
      robot_name_for(name, "stem");
      ADD_FAILURE() << name.size();
    } catch (const model::InvalidNameError& e) {
      EXPECT_EQ(e.message().rfind("robot name is " + std::to_string(name.size()) + " bytes long;", 0), 0u)
          << e.message();
    }
  }
  EXPECT_THROW(robot_name_for(std::nullopt, std::string(250, 'x')), model::InvalidNameError);  // from the file name too
}

TEST(ReviewPath, JoinsTheFolderAndTheName) {
  EXPECT_EQ(review_path_for("out", "robot_2_wheel_cart"), std::filesystem::path("out/robot_2_wheel_cart.review.json"));
}

}  // namespace
}  // namespace kinemora::pipeline
