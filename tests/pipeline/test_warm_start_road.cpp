// The "robots like yours" warm start on the conversion road: convert finds
// the nearest robot of the index under the data folder and stores the
// suggestion in the result; without an index the field stays empty.
#include <gtest/gtest.h>

#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

PipelineOptions quiet() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.record.log_dataset = false;
  o.output.write_zip = false;
  o.physics.validate_sim = false;
  return o;
}

// A data folder that is the shipped one plus a statistics index.
fs::path data_with_index(const fs::path& root, const std::string& index_text) {
  const fs::path shipped = data_dir();
  fs::create_directories(root / "retrieval");
  for (const auto& entry : fs::directory_iterator(shipped))
    if (entry.path().filename() != "retrieval") fs::create_directory_symlink(entry.path(), root / entry.path().filename());
  write_text_atomic(root / "retrieval" / "robot_index.json", index_text);
  return root;
}

TEST(WarmStartRoad, ConvertSuggestsTheNearestIndexedRobot) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "stack.obj", testing::three_box_stack());
  const ConversionResult plain = convert(input, dir / "plain", quiet());
  EXPECT_FALSE(plain.report("similar_robots")) << plain.report("similar_robots")->dump();

  const std::string index = R"({"version": 1, "n_robots": 2, "robots": [
    {"robot": "rover", "repo": "fleet", "robot_class": "wheeled", "dof": {"movable": 4, "continuous": 4},
     "type_hist": {"continuous": 4}, "tokens": ["rover", "wheel"], "rev_span_median": null},
    {"robot": "column_arm", "repo": "lab", "robot_class": "arm", "dof": {"movable": 1, "revolute": 1},
     "type_hist": {"revolute": 1, "fixed": 1}, "tokens": ["arm", "base", "column"], "rev_span_median": 2.5}]})";
  const fs::path data = data_with_index(dir / "data", index);
  testing::ScopedEnv env("KINEMORA_DATA_DIR", data.string());
  const ConversionResult r = convert(input, dir / "out", quiet());
  ASSERT_TRUE(r.report("similar_robots"));
  const Json& ws = *r.report("similar_robots");
  EXPECT_EQ(ws["best"], "column_arm");
  EXPECT_EQ(ws["transfer"], Json::parse(R"({"robot_class": "arm", "rev_span_median": 2.5})"));
  ASSERT_EQ(ws["matches"].size(), 2u);
  EXPECT_EQ(ws["matches"][0]["repo"], "lab");
  EXPECT_GE(ws["matches"][0]["score"].get<double>(), 0.3);  // every name token shared
  EXPECT_GT(ws["matches"][0]["score"], ws["matches"][1]["score"]);
  // The suggestion never touches the model: same joints as without it.
  ASSERT_EQ(r.joints.size(), plain.joints.size());
  for (std::size_t i = 0; i < r.joints.size(); ++i) EXPECT_EQ(r.joints[i].kind, plain.joints[i].kind);
}

}  // namespace
}  // namespace kinemora::pipeline
