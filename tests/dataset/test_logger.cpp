#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::dataset {
namespace {

TEST(ConversionLog, AppendsOneAsciiLinePerConversion) {
  testing::TempDir dir;
  AssemblyPart part;
  part.mesh.name =
      "gr\xC3\xBC"
      "n";
  part.mesh.collision_paths = {"meshes/a.stl", "meshes/b.stl"};
  JointPrediction j;
  j.parent = "base";
  j.child = "arm";
  j.kind = JointKind::REVOLUTE;
  j.confidence = std::nan("");
  ConversionResult r;
  r.robot_name = "r\xC3\xA9";
  r.num_links = 2;
  r.num_joints = 1;
  r.validation_warnings = {"[INFO] x"};
  const auto path = dir / "out" / "dataset" / "conversions.jsonl";
  EXPECT_EQ(log_conversion("id1", {part}, {j}, r, path), path);
  log_conversion("id2", {}, {}, r, path);
  const std::string text = read_text_file(path);
  const auto nl = text.find('\n');
  const std::string first = text.substr(0, nl);
  EXPECT_EQ(text.substr(nl + 1),
            R"({"record_id": "id2", "robot_name": "r\u00e9", "parts": [], "inferred_joints": [], "num_links": 2, )"
            R"("num_joints": 1, "validation_warnings": ["[INFO] x"], "corrections": []})"
            "\n");
  EXPECT_NE(first.find(R"("parts": [{"name": "gr\u00fcn", "num_vertices": 0, "num_triangles": 0, )"
                       R"("is_watertight": null, "num_collision_pieces": 2}])"),
            std::string::npos);
  EXPECT_NE(first.find(R"("kind": "revolute", "axis": null, "origin_xyz": [0.0, 0.0, 0.0])"), std::string::npos);
  EXPECT_NE(first.find(R"("confidence": NaN)"), std::string::npos);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; }));
  // The log reads back with the project's JSON reader.
  EXPECT_EQ(parse_json(first)["inferred_joints"][0]["child"], "arm");
}

TEST(ConversionLog, UnwritableFolderFailsAndLeavesNothing) {
  testing::TempDir dir;
  dir.write("blocker", "x");
  EXPECT_THROW(log_conversion("id", {}, {}, ConversionResult{}, dir / "blocker" / "dataset" / "c.jsonl"),
               std::exception);
  EXPECT_EQ(read_text_file(dir / "blocker"), "x");
}

}  // namespace
}  // namespace kinemora::dataset
