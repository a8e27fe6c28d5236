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
#include "pipeline/fixtures.hpp"
#include "pipeline/two_link_arm.hpp"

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

// The reviewer's axis is written after the conversion turned the robot
// upright, the features before: the row names the input's direction of the
// axis the person set. An arm lying on its side (+Y up) is turned +Y onto +Z,
// so the person's +Y is the input's -Z. A review whose inferred axis ("from")
// is the re-derived one as it stands came from a conversion that kept the
// input's frame, and the axis reads as written; so does one of an upright arm.
// A record that keeps its conversion's transform is read by it: null where the
// conversion kept the input's frame, also on a joint shown without an axis,
// which a record without one cannot tell from a turned conversion.
TEST_F(CorrectionRowsTest, NamesTheCorrectedAxisInTheInputsFrame) {
  Eigen::Matrix3d on_side;  // +Z becomes +Y
  on_side << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  auto lying = kinemora::testing::two_link_arm(32);
  for (auto& [name, mesh] : lying) mesh.vertices = (mesh.vertices * on_side.transpose()).eval();
  const fs::path side = kinemora::testing::write_obj(dir_.path() / "src" / "side.obj", lying);
  const fs::path upright = kinemora::testing::write_obj(dir_.path() / "src" / "upright.obj",
                                                        kinemora::testing::two_link_arm(32));
  const auto first_hinge = [](const fs::path& src) {
    pipeline::PipelineOptions options;
    options.physics.validate_sim = false;
    auto parts = ingest::load_assembly(src);
    ingest::normalize_assembly(parts);
    for (const auto& j : pipeline::prepare_parts_and_joints(src, std::move(parts), options.derivation).second)
      if (j.axis) return j;
    ADD_FAILURE() << src << " derives no joint with an axis";
    return JointPrediction{};
  };
  const JointPrediction side_hinge = first_hinge(side), up_hinge = first_hinge(upright);
  ASSERT_TRUE(side_hinge.axis && up_hinge.axis);
  const auto json_of = [](const Eigen::Vector3d& a) { return Json::array({a[0], a[1], a[2]}); };
  const Eigen::Vector3d lying_axis((*side_hinge.axis)[0], (*side_hinge.axis)[1], (*side_hinge.axis)[2]);
  const Eigen::Vector3d up_axis((*up_hinge.axis)[0], (*up_hinge.axis)[1], (*up_hinge.axis)[2]);
  const Json person_y = {0.0, 1.0, 0.0};
  struct Case {
    const char* what;
    fs::path src;
    const JointPrediction* hinge;
    Json from;
    std::string expected;
    std::optional<Json> transform = std::nullopt;  // none: a record written before the log kept it
  };
  Json turned_upright = Json::array();
  for (int i = 0; i < 3; ++i) turned_upright.push_back(json_of(on_side.transpose().row(i).transpose()));
  const std::vector<Case> cases{
      {"turned upright, as converted", side, &side_hinge, json_of(on_side.transpose() * lying_axis), "-Z"},
      {"turned upright, no inferred axis shown", side, &side_hinge, nullptr, "-Z"},
      {"lying, the frame kept", side, &side_hinge, json_of(lying_axis), "+Y"},
      {"upright", upright, &up_hinge, json_of(up_axis), "+Y"},
      {"turned upright, its transform kept", side, &side_hinge, nullptr, "-Z", Json{{"rotation", turned_upright}}},
      {"lying, the frame kept, its transform null", side, &side_hinge, nullptr, "+Y", Json()},
  };
  std::string log;
  for (const auto& c : cases) {
    const Json correction{{"parent", c.hinge->parent},
                          {"child", c.hinge->child},
                          {"changes", {{"axis", {{"from", c.from}, {"to", person_y}}}}}};
    Json line = record(c.src.string(), {correction});
    if (c.transform) line["transform"] = *c.transform;
    log += line.dump() + "\n";
  }
  fs::create_directories("dataset");
  write_text_atomic("dataset/corrections.jsonl", log);
  build_correction_examples("dataset/corrections.jsonl", "out/turned.jsonl", "src");
  const auto rows = read_jsonl("out/turned.jsonl", LineBreaks::Unicode);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows[i].value["axis_canonical"], cases[i].expected) << cases[i].what;

  // A transform that holds no rotation names no frame: the record is skipped, counted.
  Json bad = record(side.string(), {Json{{"parent", side_hinge.parent},
                                         {"child", side_hinge.child},
                                         {"changes", {{"axis", {{"from", nullptr}, {"to", person_y}}}}}}});
  bad["transform"] = Json{{"rotation", "+Y became +Z"}};
  write_text_atomic("dataset/corrections.jsonl", bad.dump() + "\n");
  const CorrectionRows skipped = build_correction_examples("dataset/corrections.jsonl", "out/bad.jsonl", "src");
  EXPECT_EQ(skipped.rows, 0);
  EXPECT_EQ(skipped.skipped, 1);
}

}  // namespace
}  // namespace kinemora::cli
