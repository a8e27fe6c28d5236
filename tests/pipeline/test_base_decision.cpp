// Welded or floating is one decision, the same in every format: the arm
// (welded in its URDF) has a USD anchor joint, an SDF joint to the world and
// no MJCF free joint; the cart with a mobile class has none of these and a
// free joint in MuJoCo (MJ). Drake welds the arm through the URDF's own joint
// from its "world" link, so neither robot's directives add a weld: a second
// one would give the base two joints to the world. The round-trip check
// agrees with every format.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/robot_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

int free_joints(const fs::path& mjcf, int& root_body) {
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  if (!m) return -1;
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  int n = 0;
  for (int j = 0; j < m->njnt; ++j) {
    if (m->jnt_type[j] != mjJNT_FREE) continue;
    ++n;
    root_body = m->jnt_bodyid[j];
    EXPECT_EQ(m->body_parentid[root_body], 0);  // on a body straight under the world
  }
  mj_deleteData(d);
  mj_deleteModel(m);
  return n;
}

TEST(BaseDecision, EveryFormatWeldsOrFreesTheBaseAsTheUrdfDoes) {
  kinemora::testing::TempDir dir;
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.formats = {"mjcf", "usd", "drake", "sdf"};
  o.output.verify_roundtrip = true;
  PipelineOptions mobile = o;
  mobile.derivation.robot_class = "wheeled";
  struct Case {
    const char* name;
    ConversionResult r;
    bool welded;
  };
  const Case cases[] = {
      {"arm", convert_contract(robots::write_arm_contract(dir), dir / "arm", o), true},
      {"cart", convert(robots::write_cart_obj(dir / "cart.obj"), dir / "cart", mobile), false},
  };
  for (const auto& c : cases) {
    const std::string urdf = read_text_file(c.r.urdf_path);
    EXPECT_EQ(urdf.find("<link name=\"world\">") != std::string::npos, c.welded) << c.name;
    ASSERT_TRUE(c.r.output("mjcf") && c.r.output("usd") && c.r.output("drake")) << c.name;
    int root_body = -1;
    EXPECT_EQ(free_joints(*c.r.output("mjcf"), root_body), c.welded ? 0 : 1) << c.name;
    const std::string usd = read_text_file(*c.r.output("usd"));
    // The anchor: a joint whose one body is body1 (every other joint names body0 first).
    const bool anchor = usd.find("        {\n            rel physics:body1 = <") != std::string::npos;
    EXPECT_EQ(anchor, c.welded) << c.name << "\n" << usd.substr(usd.find("def Scope \"Joints\""), 400);
    EXPECT_EQ(read_text_file(*c.r.output("drake")).find("add_weld"), std::string::npos) << c.name;
    ASSERT_TRUE(c.r.output("sdf")) << c.name;
    EXPECT_EQ(read_text_file(*c.r.output("sdf")).find("<parent>world</parent>") != std::string::npos, c.welded) << c.name;
    ASSERT_TRUE(c.r.report("roundtrip")) << c.name;
    EXPECT_EQ(c.r.report("roundtrip")->at("ok"), true) << c.name << " " << c.r.report("roundtrip")->dump();
  }
}

}  // namespace
}  // namespace kinemora::pipeline
