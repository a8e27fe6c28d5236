// "tarvell-urdf onshape <url>" converts a document served by the loopback
// fake of the Onshape API, and reports a failed read as an error.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_run.hpp"
#include "ingest_onshape/rover_assembly.hpp"
#include "ingest_onshape_api/onshape_env.hpp"

namespace kinemora::cli {
namespace {

namespace rover = kinemora::testing::rover;

class OnshapeCommand : public kinemora::testing::OnshapeEnv {
 protected:
  void SetUp() override {
    OnshapeEnv::SetUp();
    rover::serve_rover(fake_);
    use(fake_, kinemora::testing::kKeys);
  }
  kinemora::testing::OnshapeFake fake_{kinemora::testing::kKeys};
};

TEST_F(OnshapeCommand, ConvertsADocumentAndReportsFailures) {
  const auto ok = testing::run_main({"onshape", rover::document_url(), "-o", "out", "--no-zip"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.out.find("[OK] Converted Onshape '" + rover::document_url() + "'"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("links: 7  joints: 6"), std::string::npos) << ok.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "chassis.urdf"));

  const auto bad = testing::run_main({"onshape", "https://cad.onshape.com/documents/NotAnId42", "-o", "bad"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("error: onshape conversion failed: Could not read the Onshape assembly"), std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace kinemora::cli
