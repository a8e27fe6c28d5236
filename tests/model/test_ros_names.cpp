/*
 * Runs the ROS name checks and the path component check over one shared table, so that every input
 * shows where the five rules differ. A second test covers the require_ functions, which throw
 * instead of returning false. It also checks that the error message stays short and printable when
 * the refused name is long or holds control characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/model/ros_names.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora {
namespace {

// A table row: the input and the expected answer of each check. Rows are filled by position, so
// the order of the bools must match the column heading above the table.
struct NameCase {
  std::string name;
  bool package, joint, frame, topic, path_component;
};

// One row per input: what each check says about it.
TEST(NameChecks, HostileAndOrdinaryNames) {
  const std::string long_ok(10000, 'a');
  // Rows often differ from a neighbour in one rule. "arm1/tool0" passes as frame and topic, but a
  // leading slash leaves only topic; "a__b" fails only as topic. 255 characters still fit a path
  // component and 256 do not, while the other checks accept even 10000. The explicit length 5
  // keeps the embedded NUL, which would otherwise end the string at "nul". UTF-8 letters pass as a
  // component, but the control character U+0085 and the invalid byte 0xFF do not.
  const std::vector<NameCase> cases = {
      //                                       package joint  frame  topic  component
      {"my_robot2",                            true,   true,  true,  true,  true},
      {"base_link",                            true,   true,  true,  true,  true},
      {"Arm_1",                                false,  true,  true,  true,  true},
      {"_private",                             false,  true,  true,  true,  true},
      {"2robot",                               false,  false, false, false, true},
      {"my-robot",                             false,  false, false, false, true},
      {"arm1/tool0",                           false,  false, true,  true,  false},
      {"/robot/joint_states",                  false,  false, false, true,  false},
      {"~/cmd_vel",                            false,  false, false, true,  false},
      {"~",                                    false,  false, false, true,  true},
      {"a__b",                                 true,   true,  true,  false, true},
      {"robot/2arm",                           false,  false, false, false, false},
      {"a//b",                                 false,  false, false, false, false},
      {"a/",                                   false,  false, false, false, false},
      {"/",                                    false,  false, false, false, false},
      {"",                                     false,  false, false, false, false},
      {".",                                    false,  false, false, false, false},
      {"..",                                   false,  false, false, false, false},
      {"../etc",                               false,  false, false, false, false},
      {"a.stl",                                false,  false, false, false, true},
      {"it's",                                 false,  false, false, false, true},
      {"say \"hi\"",                           false,  false, false, false, true},
      {"$(touch pwned)",                       false,  false, false, false, true},
      {"line\nbreak",                          false,  false, false, false, false},
      {"tab\t",                                false,  false, false, false, false},
      {"back\\slash",                          false,  false, false, false, false},
      {std::string("nul\0x", 5),               false,  false, false, false, false},
      {"del\x7f",                              false,  false, false, false, false},
      {"c1\xC2\x85",                           false,  false, false, false, false},
      {"gr\xC3\xBCn",                          false,  false, false, false, true},
      {"\xF0\x9F\xA4\x96",                     false,  false, false, false, true},
      {"bad\xFF",                              false,  false, false, false, false},
      {std::string(255, 'x'),                  true,   true,  true,  true,  true},
      {std::string(256, 'x'),                  true,   true,  true,  true,  false},
      {long_ok,                                true,   true,  true,  true,  false},
  };
  for (const auto& c : cases) {
    // Cuts the name to 40 characters for failure output only; the checks below get the full name.
    const std::string label = c.name.size() > 40 ? c.name.substr(0, 40) + "..." : c.name;
    EXPECT_EQ(model::is_package_name(c.name), c.package) << "package: " << label;
    EXPECT_EQ(model::is_joint_name(c.name), c.joint) << "joint: " << label;
    EXPECT_EQ(model::is_frame_name(c.name), c.frame) << "frame: " << label;
    EXPECT_EQ(model::is_topic_name(c.name), c.topic) << "topic: " << label;
    EXPECT_EQ(is_safe_path_component(c.name), c.path_component) << "component: " << label;
  }
}

TEST(NameChecks, RefusalsNameTheInputSafely) {
  try {
    // The raw line break and escape byte must not reach the message, and the 200 extra characters
    // force it to be shortened.
    model::require_joint_name("bad\nname\x1b[31m" + std::string(200, 'x'));
    FAIL() << "no error";
  } catch (const model::InvalidNameError& e) {
    const std::string msg = e.message();
    EXPECT_EQ(msg.find('\n'), std::string::npos);
    EXPECT_EQ(msg.find('\x1b'), std::string::npos);
    // The doubled backslashes match the escaped text, a backslash followed by n or x1b, not the
    // control characters themselves.
    EXPECT_NE(msg.find("joint name 'bad\\nname\\x1b[31mxxx"), std::string::npos) << msg;
    // A closing quote followed by dots marks a name that was cut.
    EXPECT_NE(msg.find("'..."), std::string::npos) << msg;
    EXPECT_LT(msg.size(), 300u);
    EXPECT_EQ(e.code(), "invalid_name");
  }
  EXPECT_NO_THROW(model::require_package_name("my_robot"));
  EXPECT_THROW(model::require_package_name("My Robot"), model::InvalidNameError);
  EXPECT_THROW(model::require_frame_name("/base_link"), model::InvalidNameError);
  EXPECT_THROW(model::require_topic_name("a__b"), model::InvalidNameError);
  // The path check throws its own type, UnsafePathError, not InvalidNameError.
  EXPECT_THROW(require_safe_path_component(".."), UnsafePathError);
}

}  // namespace
}  // namespace kinemora
