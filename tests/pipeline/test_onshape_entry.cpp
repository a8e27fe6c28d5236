// convert_onshape against the loopback fake of the Onshape API: the URDF it
// writes passes urdfdom's check_urdf and loads in MuJoCo with the mates'
// axes and limits; failures of the service leave the output folder empty;
// apply rebuilds the same document's parts.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>

#include "ingest_onshape/rover_assembly.hpp"
#include "ingest_onshape_api/onshape_env.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/test_helpers.hpp"

namespace kinemora::pipeline {
namespace {

namespace fs = std::filesystem;
namespace rover = kinemora::testing::rover;
using kinemora::testing::kKeys;
using kinemora::testing::OnshapeFake;
using kinemora::testing::SeenRequest;

PipelineOptions lean() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  return o;
}

// googletest builds a new fixture for each test, so routes changed on the fake in one test do not
// reach the next.
class OnshapeEntry : public kinemora::testing::OnshapeEnv {
 protected:
  void SetUp() override {
    OnshapeEnv::SetUp();
    // The routes are in place before use() points the client at the fake with the same keys the
    // fake was built with.
    rover::serve_rover(fake_);
    use(fake_, kKeys);
  }
  OnshapeFake fake_{kKeys};
};

TEST_F(OnshapeEntry, ConvertsTheRoverIntoAUrdfThatUrdfdomAndMujocoRead) {
  const fs::path out = dir_ / "out";
  const ConversionResult r = convert_onshape(rover::document_url(), out, lean());
  EXPECT_EQ(r.robot_name, "chassis");
  // The quotes keep a path with spaces in one argument. The tool's output is discarded, so a
  // failure prints the command to run by hand.
  const std::string command = "check_urdf '" + r.urdf_path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  std::string error;
  mjModel* model = kinemora::testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(model, nullptr) << error;
  mjData* data = mj_makeData(model);
  // xaxis holds world-frame joint axes that are computed from the pose, so it means nothing until
  // mj_forward has run.
  mj_forward(model, data);
  std::set<std::string> wheels;
  for (int b = 0; b < model->nbody; ++b) {
    // mj_id2name returns null for an unnamed body, and a std::string must not be built from null.
    const std::string name = mj_id2name(model, mjOBJ_BODY, b) ? mj_id2name(model, mjOBJ_BODY, b) : "";
    if (name.rfind("wheel", 0) == 0) wheels.insert(name);
  }
  EXPECT_EQ(wheels.size(), 4u);
  int hinges = 0, slides = 0;
  for (int j = 0; j < model->njnt; ++j) {
    // Axes are packed three numbers to a joint and ranges two, so joint 2 has its axis at 6 to 8
    // and its range at 4 and 5.
    const double axis[3] = {data->xaxis[3 * j], data->xaxis[3 * j + 1], data->xaxis[3 * j + 2]};
    const double lo = model->jnt_range[2 * j], hi = model->jnt_range[2 * j + 1];
    if (model->jnt_type[j] == mjJNT_SLIDE) {
      ++slides;
      EXPECT_NEAR(axis[2], 1.0, 1e-9);
      EXPECT_TRUE(model->jnt_limited[j]);
      EXPECT_NEAR(lo, 0.0, 1e-9);
      EXPECT_NEAR(hi, 0.025, 1e-9);  // "25 mm"
    } else if (model->jnt_type[j] == mjJNT_HINGE) {
      ++hinges;
      // Limits are in radians here: the elbow runs from -45 to 90 degrees, about -0.785 to 1.571.
      if (model->jnt_limited[j]) {  // the elbow; the wheels turn freely
        EXPECT_NEAR(axis[0], 1.0, 1e-9);
        EXPECT_NEAR(lo, -std::numbers::pi / 4, 1e-9);
        EXPECT_NEAR(hi, std::numbers::pi / 2, 1e-9);
      } else {
        // A wheel axis may point either way along y, so only its size is compared.
        EXPECT_NEAR(std::abs(axis[1]), 1.0, 1e-9);
      }
    }
  }
  EXPECT_EQ(slides, 1);
  EXPECT_EQ(hinges, 5);
  mj_deleteData(data);
  mj_deleteModel(model);

  // rfind with position 0 is a prefix test. A joint whose source is anything but a mate fails
  // here, even if its axis and limits came out right.
  for (const auto& j : r.joints) EXPECT_EQ(j.source.rfind("onshape:mate-", 0), 0u) << j.child << " " << j.source;
}

TEST_F(OnshapeEntry, ServiceFailuresAreTypedAndLeaveNoOutputFolder) {
  const std::string asm_path = "/api/assemblies/d/" + rover::kDid + "/w/" + rover::kWid + "/e/" + rover::kEid;
  std::string dead_url;
  {
    // The fake lives only for this block. Its address is copied out first, and once it is
    // destroyed nothing answers there.
    OnshapeFake gone(kKeys);
    dead_url = gone.base_url();
  }
  const struct {
    std::string name;
    std::string url;
    int status;  // the assembly request's answer; 0: served
    bool cut;    // the API address no longer answers
  } cases[] = {
      {"bad document id", "https://cad.onshape.com/documents/NotAnId42", 0, false},
      {"not found", rover::document_url(), 404, false},
      {"server error", rover::document_url(), 500, false},
      {"cut connection", rover::document_url(), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serving the rover again puts back the assembly route that an earlier case replaced with an
    // error. It has to come before the override below, or it would undo it.
    rover::serve_rover(fake_);
    // The status is copied into the handler, which is kept by the fake and runs later, during the
    // conversion.
    if (c.status)
      fake_.on(asm_path, [status = c.status](const SeenRequest&, httplib::Response& res) { res.status = status; });
    if (c.cut) set(api_, "ONSHAPE_API", dead_url);
    // Each case gets its own folder, such as out_404 or out_0cut, so the check that none exists
    // cannot be upset by another case.
    const fs::path out = dir_ / ("out_" + std::to_string(c.status) + (c.cut ? "cut" : ""));
    EXPECT_THROW(convert_onshape(c.url, out, lean()), IngestFailedError);
    EXPECT_FALSE(fs::exists(out));
    // Points the client back at the live fake after the case that moved the API address.
    use(fake_, kKeys);
  }
}

TEST_F(OnshapeEntry, ApplyRebuildsTheDocumentsParts) {
  PipelineOptions o = lean();
  // apply_review starts from the review document, so the first conversion has to write it. Its
  // path is rebuilt from the robot name that conversion reported.
  o.record.write_review = true;
  const ConversionResult first = convert_onshape(rover::document_url(), dir_ / "out", o);
  const ApplyResult applied = apply_review(review_path_for(dir_ / "out", first.robot_name), dir_ / "applied", lean());
  EXPECT_EQ(applied.result.num_links, first.num_links);
  EXPECT_TRUE(fs::exists(applied.result.urdf_path));
}

}  // namespace
}  // namespace kinemora::pipeline
