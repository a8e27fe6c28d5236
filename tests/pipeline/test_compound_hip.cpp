// A hip whose housing is round about two crossing lines converts to two
// revolutes through one massless link: every format is written, the review
// lists both hinges, and MuJoCo loads the URDF and the MJCF with both; the
// same hip with a plain pin converts to one hinge. urdfdom reads the URDF
// and sdformat the SDF with the massless link between the two hinges, each
// hinge with the URDF's effort, velocity, damping and friction; sdformat's
// URDF reader, as Gazebo spawns it, keeps the massless link and both hinges.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>
#ifdef KINEMORA_HAVE_SDFORMAT
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Model.hh>
#include <sdf/Root.hh>
#endif

#include <string>

#include "joints/compound_fixture.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

int hinges_in(mjModel* model) {
  int n = 0;
  for (int j = 0; j < model->njnt; ++j) n += model->jnt_type[j] == mjJNT_HINGE;
  return n;
}

TEST(CompoundHip, TwoRevolutesThroughOneMasslessLinkInEveryFormat) {
  for (const bool across : {true, false}) {
    SCOPED_TRACE(across);
    kinemora::testing::TempDir dir;
    PipelineOptions o;
    o.record.collect_uploads = false;
    o.output.write_zip = false;
    o.output.formats = {"mjcf", "usd", "sdf"};
    const fs::path input = testing::write_obj(dir / "in" / "hip.obj", joints::testing::hip_meshes(across));
    const ConversionResult r = convert(input, dir / "out", o);

    int movable = 0, massless = 0;
    for (const auto& j : r.joints) {
      movable += is_movable(j.kind);
      massless += j.child.find("__axis_") != std::string::npos;
    }
    EXPECT_EQ(movable, across ? 2 : 1);
    EXPECT_EQ(massless, across ? 1 : 0);
    const std::string review = read_text_file(review_path_for(dir / "out", r.robot_name));
    EXPECT_EQ(review.find(joints::kSourceCompound) != std::string::npos, across);

    std::string error;
    mjModel* model = testing::load_in_mujoco(r.urdf_path, error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(hinges_in(model), across ? 2 : 1);
    mj_deleteModel(model);
    ASSERT_TRUE(r.output("mjcf") && r.output("usd") && r.output("sdf"));
    char buffer[1000] = "";
    model = mj_loadXML(r.output("mjcf")->c_str(), nullptr, buffer, sizeof buffer);
    ASSERT_NE(model, nullptr) << buffer;
    EXPECT_EQ(hinges_in(model), across ? 2 : 1);
    mj_deleteModel(model);

    const auto parsed = urdf::parseURDF(read_text_file(r.urdf_path));
    ASSERT_TRUE(parsed);
    int revolute = 0;
    for (const auto& [name, joint] : parsed->joints_) revolute += joint->type == urdf::Joint::REVOLUTE;
    EXPECT_EQ(revolute, across ? 2 : 1);
    if (across) {
      bool massless_link = false;
      for (const auto& [name, link] : parsed->links_)
        massless_link = massless_link || (name.find("__axis_") != std::string::npos && !link->visual);
      EXPECT_TRUE(massless_link);
    }
#ifdef KINEMORA_HAVE_SDFORMAT
    sdf::Root sdf_root;
    const sdf::Errors errors = sdf_root.Load(r.output("sdf")->string());
    for (const auto& e : errors) ADD_FAILURE() << e.Message();
    ASSERT_NE(sdf_root.Model(), nullptr);
    EXPECT_EQ(sdf_root.Model()->LinkCount(), parsed->links_.size());
    int sdf_revolute = 0;
    for (std::uint64_t k = 0; k < sdf_root.Model()->JointCount(); ++k) {
      const sdf::Joint* joint = sdf_root.Model()->JointByIndex(k);
      if (joint->Type() != sdf::JointType::REVOLUTE) continue;
      ++sdf_revolute;
      // Driven and damped as the URDF beside it says.
      const auto& hinge = parsed->joints_.at(joint->Name());
      ASSERT_TRUE(hinge->limits && hinge->dynamics) << joint->Name();
      EXPECT_EQ(joint->Axis(0)->Effort(), hinge->limits->effort) << joint->Name();
      EXPECT_EQ(joint->Axis(0)->MaxVelocity(), hinge->limits->velocity) << joint->Name();
      EXPECT_EQ(joint->Axis(0)->Damping(), hinge->dynamics->damping) << joint->Name();
      EXPECT_EQ(joint->Axis(0)->Friction(), hinge->dynamics->friction) << joint->Name();
    }
    EXPECT_EQ(sdf_revolute, across ? 2 : 1);

    // Gazebo spawns a robot from its URDF through sdformat's URDF reader,
    // which drops a link it takes for massless with its joint and all below.
    sdf::Root from_urdf;
    for (const auto& e : from_urdf.Load(r.urdf_path.string())) ADD_FAILURE() << e.Message();
    ASSERT_NE(from_urdf.Model(), nullptr);
    EXPECT_EQ(from_urdf.Model()->LinkCount(), parsed->links_.size());
    EXPECT_EQ(from_urdf.Model()->JointCount(), static_cast<std::uint64_t>(across ? 2 : 1));
#endif
  }
}

}  // namespace
}  // namespace kinemora::pipeline
