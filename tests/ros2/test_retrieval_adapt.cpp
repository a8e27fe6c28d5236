// A retrieved robot adapted for the URDF road: the corpus burger brought to a
// size and read back by check_urdf and sdformat, the file name, the text
// kept as it stands when nothing is to change, and the failures.
#include <gtest/gtest.h>

#include <sdf/sdf.hh>

#include <cstdlib>
#include <functional>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/retrieval_adapt/adapt.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"
#include "kinemora/xacro/detect.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// Finds the shared corpus, or nothing, in which case the caller skips. A non-empty environment
// variable is taken as it stands, with no look at the disk. Otherwise the search climbs from the
// source folder and the nearest ancestor holding shared/corpus/INDEX.tsv wins; it ends at the file
// system root, whose path has no relative part.
std::optional<fs::path> corpus_dir() {
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR"); env != nullptr && *env != '\0') return fs::path(env);
  for (fs::path p = fs::absolute(KINEMORA_SOURCE_DIR); p.has_relative_path(); p = p.parent_path())
    if (fs::exists(p / "shared" / "corpus" / "INDEX.tsv")) return p / "shared" / "corpus";
  return std::nullopt;
}

// Returns the text of the expected error type. If nothing is thrown, the placeholder comes back
// and shows up in the failed comparison; any other exception escapes and fails the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ModelFromUrdfError& e) {
    return e.message();
  }
  return "(no ModelFromUrdfError)";
}

TEST(RetrievalAdapt, BurgerAtOneAndAHalfPassesTheReaders) {
  const auto corpus = corpus_dir();
  if (!corpus) GTEST_SKIP() << "no shared corpus";
  const fs::path source = *corpus / "turtlebot3/turtlebot3_description/urdf/turtlebot3_burger.urdf";
  testing::TempDir dir;
  // The burger's own extents, as the adaptation measures them, times 1.5.
  const fs::path plain = adapt_retrieved_urdf({source, "turtlebot3"}, {}, "diff_drive", dir / "plain");
  const XmlElement flat = formats::parse_xml(read_text_file(plain), "plain");
  const auto extents = bounding_box_extents(flat, {source.parent_path(), source.parent_path().parent_path()});
  ASSERT_TRUE(extents);
  // All three lengths grow by the same factor, so the wheel measures below must grow by 1.5 as
  // well.
  const TargetDims target = {{"length_m", 1.5 * (*extents)[0]}, {"width_m", 1.5 * (*extents)[1]},
                             {"height_m", 1.5 * (*extents)[2]}};
  const fs::path out = adapt_retrieved_urdf({source, "turtlebot3"}, target, "diff_drive", dir / "out");
  EXPECT_EQ(out, dir / "out/turtlebot3_turtlebot3_burger.adapted.urdf");
  const std::string text = read_text_file(out);
  // rfind with position 0 matches only at the very start, so this checks a prefix: declaration,
  // root element, and a first child indented by two spaces.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<robot name=\"turtlebot3_burger\">\n  <", 0), 0u);
  EXPECT_TRUE(text.ends_with("</robot>"));
  EXPECT_EQ(text.find("<!--"), std::string::npos);

  const XmlElement root = formats::parse_xml(text, "adapted");
  const auto wheels = detect_diff_drive_wheels(root, joints_from_urdf(root));
  ASSERT_TRUE(wheels);
  // A separation of 0.160 at 1.5 is 0.240, and the radius goes from 0.033 to 0.0495. Both are
  // measured from the written file, not taken from the adapter.
  EXPECT_NEAR(wheels->separation, 0.240, 1e-4);
  EXPECT_NEAR(wheels->radius, 0.033 * 1.5, 1e-4);
  for (const XmlElement& el : root.children) {
    if (el.name == "joint") {
      EXPECT_EQ(el.attribute("name")->rfind("j_", 0), 0u) << *el.attribute("name");
    }
  }

  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", out.string()}).exit_code, 0);
  sdf::Root sdf_root;
  // sdformat converts the URDF while loading. Each error is reported by itself before the model is
  // required, so a failed load shows its reasons.
  const sdf::Errors errors = sdf_root.Load(out.string());
  for (const auto& e : errors) ADD_FAILURE() << e.Message();
  ASSERT_NE(sdf_root.Model(), nullptr);

  // The same candidate and mission: the same bytes.
  EXPECT_EQ(read_text_file(adapt_retrieved_urdf({source, "turtlebot3"}, target, "diff_drive", dir / "again")), text);
}

TEST(RetrievalAdapt, NothingToChangeKeepsTheTextAndAckermannWithoutAxlesIsQuiet) {
  testing::TempDir dir;
  // The long decimals would reveal a number that was parsed and printed again. The joint is called
  // odd although its child is w, so a renaming is visible.
  const fs::path src = dir.write(
      "repo/base.urdf",
      "<?xml version='1.0'?><!-- a comment --><robot name='b'><link name='base'><collision><geometry>"
      "<box size='0.123456789 1 1'/></geometry></collision></link><link name='w'/>"
      "<joint name='odd' type='continuous'><parent link='base'/><child link='w'/><origin xyz='0.1234567891 0 0'/>"
      "</joint></robot>");
  // No repository text is given, so the file name starts with "retrieved". The empty target asks
  // for no change of size.
  const fs::path out = adapt_retrieved_urdf({src, std::nullopt}, {}, "ackermann", dir / "out");
  EXPECT_EQ(out, dir / "out/retrieved_base.adapted.urdf");
  const std::string text = read_text_file(out);
  // The quotes turn from single to double because the document is written anew, yet the digits
  // inside the attribute stay as they were.
  EXPECT_NE(text.find("size=\"0.123456789 1 1\""), std::string::npos) << text;
  EXPECT_NE(text.find("xyz=\"0.1234567891 0 0\""), std::string::npos) << text;
  // The joint named odd is now named after its child link, and the comment is gone even though no
  // dimension changed.
  EXPECT_NE(text.find("name=\"j_w\""), std::string::npos) << text;
  EXPECT_EQ(text.find("comment"), std::string::npos) << text;
  EXPECT_EQ(text.find("steer"), std::string::npos) << text;
}

TEST(RetrievalAdapt, FileNamesAreSafeAndDistinct) {
  // Only the last extension goes: arm.urdf.xacro leaves arm.urdf in front of the added suffix.
  EXPECT_EQ(adapted_file_name({"/c/arm.urdf.xacro", "owner__fleet"}), "owner__fleet_arm.urdf.adapted.urdf");
  EXPECT_EQ(adapted_file_name({"/c/arm.urdf", ""}), "_arm.adapted.urdf");
  // A repository text that would leave the folder, or differ only in unsafe characters, still names one
  // file inside it, and different candidates never share it.
  const std::string up = adapted_file_name({"/c/arm.urdf", "../../etc"});
  const std::string slash = adapted_file_name({"/c/arm.urdf", "a/b"});
  const std::string colon = adapted_file_name({"/c/arm.urdf", "a:b"});
  for (const std::string& n : {up, slash, colon}) {
    // A separator would let the name point into another folder, and a leading dot would allow
    // names such as "..".
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_NE(n.front(), '.') << n;
  }
  // Swapping each unsafe character for the same substitute would make a/b and a:b one name, and
  // the second file would replace the first.
  EXPECT_NE(slash, colon);
}

TEST(RetrievalAdapt, FailuresNameTheCandidateAndWriteNothing) {
  testing::TempDir dir;
  // The elements are never closed, so this fails in parsing, while the missing file below fails
  // earlier, in reading, and gets a different message.
  const fs::path bad = dir.write("bad.urdf", "<robot name='x'><link name='a'>");
  EXPECT_NE(message_of([&] { adapt_retrieved_urdf({bad, "r"}, {}, "none", dir / "out"); })
                .find("retrieved candidate " + bad.string() + " does not parse as URDF: "),
            std::string::npos);
  const fs::path missing = dir / "missing.urdf";
  EXPECT_EQ(message_of([&] { adapt_retrieved_urdf({missing, "r"}, {}, "none", dir / "out"); })
                .rfind("could not adapt retrieved candidate " + missing.string() + ": ", 0),
            0u);
  const fs::path floating = dir.write("float.urdf", "<robot name='x'><link name='a'/><link name='b'/>"
                                                    "<joint name='f' type='floating'><parent link='a'/>"
                                                    "<child link='b'/></joint></robot>");
  // This file parses well; it is the joint type that is refused, and the message names it.
  EXPECT_NE(message_of([&] { adapt_retrieved_urdf({floating, "r"}, {}, "none", dir / "out"); }).find("floating"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  // The output folder exists after the three failures, but no partial file is left in it.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace kinemora::ros2
