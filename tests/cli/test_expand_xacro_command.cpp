// kinemora-expand-xacro: the counting lines and the usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "kinemora/cli/expand_xacro_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Defines a macro but never calls it, so expansion yields no link; this is the file counted as
// macro_only.
constexpr const char* kMacroOnly = R"(<robot xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:macro name="box_link" params="name"><link name="${name}"/></xacro:macro></robot>)";
// Uses a name that is defined nowhere, which gives the NameError in the reasons line.
constexpr const char* kUndefined = R"(<robot name="bad" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <link name="${missing_name}"/></robot>)";

TEST(ExpandXacro, CommandPrintsTheCountingLines) {
  TempDir dir;
  dir.write("root/repo/bad.xacro", kUndefined);
  dir.write("root/repo/defs.xacro", kMacroOnly);
  std::ostringstream out, err;
  Console console{out, err};
  const std::string out_arg = (dir / "out/").string();
  // A file that fails to expand is counted, not fatal: the command still returns 0.
  EXPECT_EQ(expand_xacro_main({"--roots", (dir / "root").string(), "--out", out_arg}, console), 0);
  // The counts add up to the candidates: 0 + 1 + 0 + 1 = 2. The last line repeats the --out text
  // with its trailing slash.
  EXPECT_EQ(out.str(),
            "[expand-xacro] candidates=2 (fragments skipped=0)\n"
            "[expand-xacro] EXPANDED OK = 0  macro_only=1  no_joints=0  errors=1\n"
            "[expand-xacro] top error reasons: {'error:NameError': 1}\n"
            "[expand-xacro] flat URDF -> " + out_arg + "\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "out/manifest.json"));
  std::ostringstream out2, err2;
  Console console2{out2, err2};
  // Without --roots there is nothing to search, which is a usage error.
  EXPECT_EQ(expand_xacro_main({"--out", "x"}, console2), 2);
}

}  // namespace
}  // namespace kinemora::cli
