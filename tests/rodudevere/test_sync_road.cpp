// One project over two real conversions of a generated pivot (OBJ in
// millimetres, one named object per part, since the STL reader splits a
// solid into its shells): revision 2 moves the pin 5 mm; the reviewer's kind
// edit of the hinge is carried onto it, v2 is recorded and its URDF passes
// check_urdf; a revision that fails to convert leaves the project as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/rodudevere/sync.hpp"
#include "pipeline/fixtures.hpp"
#include "rodudevere/pivot_fixture.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rodudevere {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::pivot;
using kinemora::testing::quick;

TEST(SyncRoad, TwoRevisionsCarryTheHumanKindOntoTheMovedHinge) {
  kinemora::testing::TempDir dir;
  kinemora::testing::write_obj(dir / "rev1" / "pivot.obj", pivot(0.0));
  kinemora::testing::write_obj(dir / "rev2" / "pivot.obj", pivot(5.0));
  const fs::path project = dir / "project";
  const pipeline::ConversionResult first = pipeline::convert(dir / "rev1" / "pivot.obj", project, quick());
  SyncProject::init(project, pipeline::review_path_for(project, first.robot_name));

  // The reviewer turns the hinge into a continuous joint.
  review::ReviewDocument doc = review::ReviewDocument::load(project / "pivot.review.json");
  const auto hinge = std::find_if(doc.joints.begin(), doc.joints.end(),
                                  [](const review::JointReview& j) { return j.kind == "revolute"; });
  ASSERT_NE(hinge, doc.joints.end());
  const std::string hinge_child = hinge->child;
  hinge->kind = "continuous";
  hinge->limits.reset();
  doc.save(project / "pivot.review.json");

  pipeline::PipelineOptions options = quick();
  const SyncResult r = sync(project, (dir / "rev2" / "pivot.obj").string(), &options);
  EXPECT_EQ(r.summary(), "sync v2: 0 added, 0 removed, 1 modified joint(s); 1 review decision(s) carried, 0 dropped");
  ASSERT_EQ(r.diff.modified.size(), 1u) << r.diff.to_dict().dump(1);
  EXPECT_EQ(r.diff.modified[0].child, hinge_child);
  EXPECT_NEAR(r.diff.modified[0].fields["origin_xyz"]["moved_m"].get<double>(), 0.005, 1e-3);

  const review::ReviewDocument saved = review::ReviewDocument::load(project / "pivot.review.json");
  const auto carried = std::find_if(saved.joints.begin(), saved.joints.end(),
                                    [&](const review::JointReview& j) { return j.child == hinge_child; });
  ASSERT_NE(carried, saved.joints.end());
  EXPECT_EQ(carried->kind, "continuous");
  EXPECT_EQ(r.result.urdf_path, project / "pivot.urdf");
  const std::string urdf = read_text_file(project / "pivot.urdf");
  EXPECT_NE(urdf.find("type=\"continuous\""), std::string::npos);
  EXPECT_EQ(urdf.find(std::string(kStagingPrefix)), std::string::npos);
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", r.result.urdf_path.string()}).exit_code, 0);
  EXPECT_EQ(SyncProject::load(project).versions(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(read_text_file(project / "versions" / "v2" / "robot.urdf"), urdf);

  // A revision the conversion cannot read leaves decisions and package.
  const std::string review_before = read_text_file(project / "pivot.review.json");
  dir.write("rev3/pivot.stl", "solid broken\n facet normal\nendsolid\n");
  EXPECT_ANY_THROW(sync(project, (dir / "rev3" / "pivot.stl").string(), &options));
  EXPECT_EQ(read_text_file(project / "pivot.review.json"), review_before);
  EXPECT_EQ(read_text_file(project / "pivot.urdf"), urdf);
  EXPECT_EQ(SyncProject::load(project).version, 2);
}

}  // namespace
}  // namespace kinemora::rodudevere
