// The upload corpus: what a conversion records, and the summary and
// training rows read back from it.
#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/corpus/uploads.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/fs.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/turned_chain.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;

AssemblyPart box_part(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p;
  p.mesh = testing::box_part_mesh(name, lo, hi);
  return p;
}

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                      std::optional<Triple> axis, double confidence) {
  return kinemora::testing::joint(parent, child, kind).axis(axis).confidence(confidence).source("geometric:test").at({0.0, 0.0, 0.1});
}

// Every line of `path` parsed by Python's json module; prints one line per
// record: its key count and whether the line is pure ASCII.
std::string python_read(const fs::path& path) {
  const std::string script =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    print(len(r), line.isascii())\n";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, path.string()});
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

TEST(UploadCorpus, RecordsOneAsciiRowPerJointWithItsFeatures) {
  testing::TempDir dir;
  const std::vector<AssemblyPart> parts = {box_part("base", {0, 0, 0}, {0.2, 0.2, 0.1}),
                                           box_part("arm", {0.05, 0.05, 0.1}, {0.1, 0.1, 0.4})};
  const std::vector<JointPrediction> joints = {
      joint("base", "arm", JointKind::REVOLUTE, Triple{0, 0, 1}, 0.9),
      joint("base", "ghost", JointKind::FIXED, std::nullopt, 1.0),  // no such part: skipped
      joint("arm", "base", JointKind::FIXED, std::nullopt, std::nan("")),
  };
  const fs::path corpus = dir / "dataset" / "upload_corpus.jsonl";
  EXPECT_EQ(record_upload(dir.path().string() + "/in.obj", "Greifarm \xC3\xA4\xF0\x9F\xA6\xBE", parts, joints, corpus),
            2);
  const auto rows = load_upload_corpus(corpus);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["label_type"], "revolute");
  EXPECT_EQ(rows[0]["label_axis"], Json::array({0.0, 0.0, 1.0}));
  EXPECT_EQ(rows[0]["label_frame"], "input");
  EXPECT_TRUE(rows[1]["label_axis"].is_null());
  EXPECT_EQ(rows[0]["features"].size(), 10u);
  EXPECT_EQ(rows[0]["feature_names"][0], "log_volume");
  EXPECT_EQ(rows[0]["ts"], rows[1]["ts"]);
  EXPECT_EQ(rows[0]["verified"], false);
  // Python reads every line (the NaN confidence included), and each is ASCII.
  EXPECT_EQ(python_read(corpus), "13 True\n13 True\n");
  const std::string text = read_text_file(corpus);
  EXPECT_NE(text.find("\\u00e4\\ud83e\\uddbe"), std::string::npos) << text;

  // A second call appends a batch of its own; nothing earlier changes.
  EXPECT_EQ(record_upload("in.obj", "r", parts, {joints[0]}, corpus), 1);
  EXPECT_EQ(read_text_file(corpus).rfind(text, 0), 0u);

  // Nothing to record: neither the folder nor the file is made.
  const fs::path empty = dir / "other" / "upload_corpus.jsonl";
  EXPECT_EQ(record_upload("in.obj", "r", parts, {joints[1]}, empty), 0);
  EXPECT_FALSE(fs::exists(dir / "other"));
}

// A conversion that turned its input records the rows the unturned input
// gives, as the correction rows name theirs: the features and the axis (the
// joint's world direction, also through a turned joint frame, whatever its
// child carries) of the input's own frame.
TEST(UploadCorpus, RowsNameTheInputsFrameWhateverTheConversionTurned) {
  testing::TempDir dir;
  const orient::Mat3 turn = geometry::rpy_to_matrix({0.4, -0.9, 1.3});
  for (const auto& [label, child_turn] : testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    std::vector<AssemblyPart> parts = testing::turned_chain_parts();
    std::vector<JointPrediction> joints = testing::turned_chain_joints(child_turn);
    const fs::path as_given = dir / (label + "-input.jsonl"), turned = dir / (label + "-turned.jsonl");
    ASSERT_EQ(record_upload("in.obj", "r", parts, joints, as_given), 5);
    orient::apply_rotation(parts, joints, turn);
    ASSERT_EQ(record_upload("in.obj", "r", parts, joints, turned, turn), 5);
    const auto want = load_upload_corpus(as_given), got = load_upload_corpus(turned);
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i]["child"].get<std::string>());
      for (const char* key : {"features", "label_axis"}) {
        ASSERT_EQ(got[i][key].size(), want[i][key].size()) << key;
        for (std::size_t k = 0; k < want[i][key].size(); ++k)
          EXPECT_NEAR(got[i][key][k].get<double>(), want[i][key][k].get<double>(), 1e-9) << key << " " << k;
      }
    }
    // The elbow's label is the world's y, the direction it turns about.
    EXPECT_NEAR(want[1]["label_axis"][1].get<double>(), 1.0, 1e-12);
  }
}

TEST(UploadCorpus, SummaryAndTrainingRowsKeepTheLatestConfidentRecordPerJoint) {
  testing::TempDir dir;
  const fs::path corpus = dir / "upload_corpus.jsonl";
  const std::string names = R"("feature_names": ["a", "b"])";
  write_text_atomic(
      corpus,
      // The first record of a.obj base->arm is replaced by the later one, in
      // its place; the later one of base->leg falls below the floor.
      R"({"source_input": "a.obj", "robot_name": "", "parent": "base", "child": "arm", "features": [1, 2], )" + names +
          R"(, "label_type": "fixed", "label_axis": null, "confidence": 0.5, "joint_source": "g"})" "\n"
          "\n   \n{broken\n" +
          R"({"source_input": "a.obj", "robot_name": "r", "parent": "base", "child": "leg", "features": [1, 2], )" +
          names + R"(, "label_type": "revolute", "label_axis": [0, 0, -1], "confidence": 0.9, "joint_source": "g"})" "\n" +
          R"({"source_input": "a.obj", "robot_name": "", "parent": "base", "child": "arm", "features": [3, 4], )" +
          names + R"(, "label_type": "revolute", "label_axis": [1e-12, 0, 0], "confidence": 0.85, "joint_source": "m"})" "\n" +
          R"({"source_input": "a.obj", "robot_name": "r", "parent": "base", "child": "leg", "features": [1, 2], )" +
          names + R"(, "label_type": "revolute", "label_axis": [0, 0, 1], "confidence": 0.8499, "joint_source": "g"})" "\n" +
          // Features without their names, and an axis 10 degrees off +Y.
          R"({"source_input": "b.obj", "robot_name": "q", "parent": "x", "child": "y", "features": [1, 2], )"
          R"("label_type": "prismatic", "confidence": 0.99})" "\n" +
          R"({"source_input": "b.obj", "robot_name": "q", "parent": "x", "child": "z", "features": [5, 6], )" + names +
          R"(, "label_axis": [0.17364817766693033, 0.984807753012208, 0], "confidence": 1.0, "joint_source": "g"})" "\n");

  const UploadSummary s = summarize_uploads(corpus);
  EXPECT_EQ(s.files, 2);
  EXPECT_EQ(s.rows, 6);
  EXPECT_EQ(s.high_confidence_rows, 4);  // 0.9, 0.85, 0.99, 1.0
  EXPECT_EQ(s.to_json()["type_histogram"].dump(), R"({"fixed":1,"revolute":3,"prismatic":1,"?":1})");

  const fs::path out = dir / "out" / "corpus" / "upload_examples.jsonl";
  const UploadBuild b = build_upload_examples(corpus, out);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(b.files, 2);
  EXPECT_EQ(b.skipped_low_conf, 2);  // base->leg (latest 0.8499) and x->y (no names)
  const std::string rows = read_text_file(out);
  EXPECT_EQ(rows,
            R"({"robot": "a.obj", "source": "upload:m", "parent": "base", "child": "arm", "features": {"a": 3, "b": 4}, )"
            R"("type": "revolute", "axis_canonical": "zero"})" "\n"
            R"({"robot": "q", "source": "upload:g", "parent": "x", "child": "z", "features": {"a": 5, "b": 6}, )"
            R"("type": null, "axis_canonical": "other"})" "\n");
  EXPECT_EQ(python_read(out), "7 True\n7 True\n");  // the trainer's reader takes every row
  build_upload_examples(corpus, out);
  EXPECT_EQ(read_text_file(out), rows);  // rebuilt, not appended

  // A floor of 0 takes every record with a number; an absent corpus is empty.
  EXPECT_EQ(build_upload_examples(corpus, out, 0.0).rows, 3);
  const UploadBuild none = build_upload_examples(dir / "absent.jsonl", out);
  EXPECT_EQ(none.rows, 0);
  EXPECT_EQ(read_text_file(out), "");
  EXPECT_EQ(summarize_uploads(dir.path()).rows, 0);  // a folder reads as no corpus
}

TEST(UploadCorpus, AConfidenceThatIsNoNumberIsAnError) {
  testing::TempDir dir;
  const fs::path corpus = dir / "c.jsonl";
  write_text_atomic(corpus, R"({"source_input": "a", "confidence": "high"})" "\n");
  EXPECT_THROW(summarize_uploads(corpus), std::invalid_argument);
  EXPECT_THROW(build_upload_examples(corpus, dir / "o.jsonl"), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "o.jsonl"));
}

}  // namespace
}  // namespace kinemora::corpus
