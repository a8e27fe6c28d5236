// The conversion result: outputs and reports by name, and the written formats.
#include "kinemora/pipeline/result.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {

TEST(ConversionResultRecord, OutputsAndReportsByName) {
  ConversionResult r{"bot", "bot.urdf", "meshes", 2, 1};
  EXPECT_TRUE(r.validation_warnings.empty() && r.joints.empty() && r.outputs.empty() && r.reports.empty());
  // A name with no report gives a null pointer, so a caller must test the result before reading
  // through it.
  EXPECT_EQ(r.report("physics_screen"), nullptr);
  r.reports.set("roundtrip", Json{{"ok", true}});
  r.reports.set("roundtrip", Json{{"ok", false}});  // replaced where it stands
  r.outputs.set("usd", std::filesystem::path("bot.usd"));
  r.outputs.set("sdf", std::filesystem::path("bot.sdf"));
  EXPECT_EQ(r.report("roundtrip")->at("ok"), false);
  EXPECT_EQ(r.output("sdf"), std::filesystem::path("bot.sdf"));
  // "usd" was set before "sdf", so the expected order is that of insertion; a container sorted by
  // name would give "sdf" first.
  std::vector<std::string> order;
  for (const auto& [name, path] : r.outputs) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"usd", "sdf"}));
  r.outputs.set("usd", std::optional<std::filesystem::path>());  // none removes the entry
  EXPECT_FALSE(r.output("usd"));
  // Two outputs less the removed "usd" leaves "sdf" alone.
  EXPECT_EQ(r.outputs.size(), 1u);
}

TEST(ConversionResultRecord, FormatPathsListFilesThenFoldersPresentOnDisk) {
  testing::TempDir dir;
  ConversionResult r{"bot", dir / "bot.urdf", dir / "meshes", 2, 1};
  // Calls format_paths() afresh each time, so later checks see changes made to the outputs and to
  // the disk.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& [key, path] : r.format_paths()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(), std::vector<std::string>{"urdf"});  // urdf even when missing on disk

  // In the order the standard writers run.
  r.outputs.set("ros2", dir / "bot_description");
  // The two folders are set first yet expected last, which shows that files are listed before
  // folders whatever the order of setting.
  r.outputs.set("moveit", dir / "bot_moveit_config");
  r.outputs.set("sdf", dir.write("bot.sdf", "x"));
  r.outputs.set("mjcf", dir.write("bot.mjcf.xml", "x"));
  r.outputs.set("usd", dir.write("bot.usd", "x"));
  r.outputs.set("drake", dir.write("bot.dmd.yaml", "x"));
  r.outputs.set("world", dir.write("bot.world.sdf", "x"));
  std::filesystem::create_directories(dir / "bot_description");
  std::filesystem::create_directories(dir / "bot_moveit_config");
  EXPECT_EQ(keys(), (std::vector<std::string>{"urdf", "sdf", "mjcf", "usd", "drake", "world", "ros2", "moveit"}));

  // The "sdf" output stays set, but with its file gone the key drops out and "mjcf" moves from
  // index 2 to 1.
  std::filesystem::remove(dir / "bot.sdf");
  EXPECT_EQ(keys().at(1), "mjcf");
}

}  // namespace
}  // namespace kinemora::pipeline
