// What a conversion leaves outside its output folder: the upload corpus in
// the working folder (the file name of the input unless full paths are asked
// for; nothing at all with --no-upload-corpus), and nothing when the robot's
// name cannot make its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_main;

// The entries of the working folder, sorted.
std::vector<std::string> working_folder() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WorkingFolder : public testing::CliFolderTest {
 protected:
  void SetUp() override { dir_.write("robot.obj", testing::three_box_obj()); }
};

TEST_F(WorkingFolder, TheUploadCorpusRecordsTheFileNameAndCanBeTurnedOff) {
  const auto off = run_main({"convert", "robot.obj", "-o", "out", "--no-upload-corpus", "--no-log"});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(working_folder(), (std::vector<std::string>{"out", "robot.obj"}));

  const auto on = run_main({"convert", "robot.obj", "-o", "out"});
  ASSERT_EQ(on.code, 0) << on.err;
  const std::string corpus = read_text_file("dataset/upload_corpus.jsonl");
  EXPECT_NE(corpus.find("{\"source_input\": \"robot.obj\", "), std::string::npos) << corpus;
  EXPECT_EQ(corpus.find(fs::current_path().string()), std::string::npos) << corpus;

  const auto full = run_main({"convert", "robot.obj", "-o", "out", "--upload-full-paths"});
  ASSERT_EQ(full.code, 0) << full.err;
  const std::string both = read_text_file("dataset/upload_corpus.jsonl");
  EXPECT_NE(both.find("{\"source_input\": " + dump_json(Json((fs::current_path() / "robot.obj").string()),
                                                        JsonStyle::Compact, true)),
            std::string::npos)
      << both;
}

TEST_F(WorkingFolder, ANameTooLongForItsFilesFailsBeforeAnythingIsWritten) {
  const auto r = run_main({"convert", "robot.obj", "-o", "out", "-n", std::string(300, 'r')});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("error [invalid_name]: robot name is 300 bytes long;", 0), 0u) << r.err;
  EXPECT_EQ(working_folder(), (std::vector<std::string>{"robot.obj"}));
}

}  // namespace
}  // namespace kinemora::cli
