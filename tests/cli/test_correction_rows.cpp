// Correction training rows: re-derived joints labelled with the reviewer's
// values, and the sources that are never read again.
#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "kinemora/cli/correction_rows.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/json.hpp"
#include "kinemora/jsonl_read.hpp"
#include "kinemora/pipeline/derive.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

struct CorrectionRowsTest : cli::testing::CliFolderTest {
  kinemora::testing::TempDir outside;
  fs::path mesh = dir_.path() / "src" / "arm.obj";
  JointPrediction joint;

  void SetUp() override {
    fs::create_directories(mesh.parent_path());
    write_text_atomic(mesh, kinemora::testing::three_box_obj());
    pipeline::PipelineOptions options;
    options.physics.validate_sim = false;
    auto parts = ingest::load_assembly(mesh);
    ingest::normalize_assembly(parts);
    const auto derived = pipeline::prepare_parts_and_joints(mesh, std::move(parts), options.derivation).second;
    ASSERT_FALSE(derived.empty());
    joint = derived.front();
  }

  Json fix(const Json& changes) const {
    return Json{{"parent", joint.parent}, {"child", joint.child}, {"changes", changes}};
  }
  static Json record(const std::string& src, Json corrections, const std::string& robot = "arm") {
    Json r{{"record_id", "r"}, {"source_input", src}, {"corrections", std::move(corrections)}};
    if (!robot.empty()) r["robot_name"] = robot;
    return r;
  }
};

TEST_F(CorrectionRowsTest, LabelsRowsWithTheReviewersValuesAndSkipsUnusableSources) {
  write_text_atomic(outside / "arm.obj", kinemora::testing::three_box_obj());
  fs::create_symlink(outside / "arm.obj", dir_.path() / "src" / "link.obj");
  const Json human_kind_and_axis =
      fix({{"kind", {{"from", "fixed"}, {"to", "prismatic"}}}, {"axis", {{"from", nullptr}, {"to", {0.0, 0.0, 1.0}}}}});
  const Json limits_only = fix({{"limits", {{"from", nullptr}, {"to", {0.0, 1.0}}}}});
  const Json odd_axis = fix({{"kind", {{"from", "fixed"}, {"to", "revolute"}}}, {"axis", {{"to", {1.0, 0.3, 0.0}}}}});
  const Json unknown_pair{{"parent", "nobody"}, {"child", joint.child}, {"changes", Json::object()}};
  const std::vector<Json> records{
      record("src/arm.obj", {human_kind_and_axis, unknown_pair}),
      record(mesh.string(), {limits_only, odd_axis}, ""),
      record("https://cad.onshape.com/documents/x", {limits_only}),
      record("src/moved.obj", {limits_only}),
      record("src", {limits_only}),                           // a folder
      record((outside / "arm.obj").string(), {limits_only}),  // outside the sources root
      record("src/link.obj", {limits_only}),                  // links out of it
      record("src/arm.obj", Json::array()),
  };
  std::string log;
  for (const auto& r : records) log += r.dump() + "\n";
  fs::create_directories("dataset");
  write_text_atomic("dataset/corrections.jsonl", log);

  const CorrectionRows b = build_correction_examples("dataset/corrections.jsonl", "out/rows.jsonl", "src");
  EXPECT_EQ(b.rows, 3);
  EXPECT_EQ(b.robots, 2);
  EXPECT_EQ(b.skipped, 6);
  const auto rows = read_jsonl("out/rows.jsonl", LineBreaks::Unicode);
  ASSERT_EQ(rows.size(), 3u);
  const Json& first = rows[0].value;
  EXPECT_EQ(first["robot"], "arm");
  EXPECT_EQ(first["source"], "human:correction");
  EXPECT_EQ(first["type"], "prismatic");
  EXPECT_EQ(first["axis_canonical"], "+Z");
  EXPECT_EQ(first["features"].size(), 10u);
  // Only limits changed: the re-derived kind and axis; no robot name: the parent.
  EXPECT_EQ(rows[1].value["type"], std::string(to_string(joint.kind)));
  EXPECT_EQ(rows[1].value["robot"], joint.parent);
  EXPECT_EQ(rows[2].value["axis_canonical"], "other");

  // No log at all: an empty rows file.
  const CorrectionRows none = build_correction_examples("dataset/absent.jsonl", "out/none.jsonl", "src");
  EXPECT_EQ(none.rows + none.robots + none.skipped, 0);
  EXPECT_EQ(read_text_file("out/none.jsonl"), "");
}

}  // namespace
}  // namespace kinemora::cli
