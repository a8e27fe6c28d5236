// A conversion that turns its input says so: the result, the provenance
// manifest and the review document carry the same rotation, and an input
// that keeps its frame carries none.
#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/schema.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::BoxSpec;

// A tall column on a plate with an arm across its top (metres, Z up).
std::vector<BoxSpec> tower() {
  return {{"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.02}},
          {"column", {-0.02, -0.02, 0.02}, {0.02, 0.02, 0.5}},
          {"arm", {-0.02, -0.02, 0.5}, {0.15, 0.02, 0.53}}};
}

// The same boxes exported Y-up: (x, y, z) -> (x, z, -y).
std::vector<BoxSpec> y_up(std::vector<BoxSpec> boxes) {
  for (auto& b : boxes) {
    const auto lo = b.lo, hi = b.hi;
    b.lo = {lo[0], lo[2], -hi[1]};
    b.hi = {hi[0], hi[2], -lo[1]};
  }
  return boxes;
}

ConversionResult run(const fs::path& obj, const fs::path& out) {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  return convert(obj, out, o);
}

TEST(ReportedTurn, ResultManifestAndReviewCarryTheTurn) {
  kinemora::testing::TempDir dir;
  const ConversionResult r = run(kinemora::testing::write_obj(dir / "tower.obj", y_up(tower())), dir / "out");
  ASSERT_TRUE((r.report("orient") != nullptr));
  EXPECT_EQ(r.report("orient")->at("up_from"), "+Y");
  EXPECT_EQ(r.report("orient")->at("summary"), "+Y became +Z");
  EXPECT_EQ(r.report("orient")->at("axis_aligned"), true);
  const Json expected_matrix = Json::parse("[[1.0, 0.0, 0.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0]]");
  EXPECT_EQ(r.report("orient")->at("matrix"), expected_matrix);

  const Json manifest = Json::parse(read_text_file(dir / "out" / "tower.provenance.json"));
  EXPECT_EQ(manifest.at("rotation"), *r.report("orient"));
  const review::ReviewDocument doc = review::ReviewDocument::load(dir / "out" / "tower.review.json");
  ASSERT_TRUE(doc.rotation.has_value());
  EXPECT_EQ(*doc.rotation, *r.report("orient"));
}

TEST(ReportedTurn, AnInputThatKeepsItsFrameCarriesNoTurn) {
  kinemora::testing::TempDir dir;
  const ConversionResult r = run(kinemora::testing::write_obj(dir / "tower.obj", tower()), dir / "out");
  EXPECT_FALSE((r.report("orient") != nullptr));
  EXPECT_FALSE(Json::parse(read_text_file(dir / "out" / "tower.provenance.json")).contains("rotation"));
  EXPECT_FALSE(review::ReviewDocument::load(dir / "out" / "tower.review.json").rotation.has_value());
}

}  // namespace
}  // namespace kinemora::pipeline
