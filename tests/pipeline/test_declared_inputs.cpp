// An assembly contract and an exporter package, both written in code,
// convert through the default services into URDFs that check_urdf accepts
// and MuJoCo loads with the declared joints; declared contract limits survive
// the self-collision sweep; the CLI commands run them.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ingest/package_fixtures.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/ingest/contract.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/review/gate.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

PipelineOptions options() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  return o;
}

struct MjJoint {
  int type;
  bool limited;
  double lo, hi;
};

// MuJoCo's joints by the name of the body they move.
std::map<std::string, MjJoint> mujoco_joints(const fs::path& urdf) {
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(m, nullptr) << error;
  std::map<std::string, MjJoint> out;
  if (!m) return out;
  for (int j = 0; j < m->njnt; ++j)
    out[mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[j])] = {m->jnt_type[j], m->jnt_limited[j] != 0,
                                                        m->jnt_range[2 * j], m->jnt_range[2 * j + 1]};
  mj_deleteModel(m);
  return out;
}

void expect_check_urdf_accepts(const fs::path& urdf) {
  EXPECT_EQ(std::system(("check_urdf '" + urdf.string() + "' >/dev/null 2>&1").c_str()), 0) << urdf;
}

// A base, a column turning on it and an arm sliding up the column, in mm.
fs::path write_column_contract(const testing::TempDir& dir) {
  dir.write("cad/base.stl", testing::ascii_stl({{"b", {-40, -40, 0}, 80.0}}));
  dir.write("cad/column.stl", testing::ascii_stl({{"c", {-10, -10, 80}, 20.0}}));
  dir.write("cad/arm.stl", testing::ascii_stl({{"a", {-10, -10, 100}, 20.0}}));
  const Json doc = {
      {"schema", "kinemora.assembly/1"},
      {"units", "mm"},
      {"source", "fusion"},
      {"parts",
       {{{"name", "base"}, {"mesh", "base.stl"}, {"density", 1200}},
        {{"name", "column"}, {"mesh", "column.stl"}},
        {{"name", "arm"}, {"mesh", "arm.stl"}, {"mass", 0.05}}}},
      {"joints",
       {{{"parent", "base"}, {"child", "column"}, {"type", "revolute"}, {"axis", {0, 0, 1}}, {"origin", {0, 0, 80}},
         {"limits", {-0.5, 0.8}}},
        {{"parent", "column"}, {"child", "arm"}, {"type", "prismatic"}, {"axis", {0, 0, 1}},
         {"origin", {0, 0, 100}}, {"limits", {0, 40}}}}}};
  return dir.write("cad/assembly.json", doc.dump());
}

TEST(DeclaredInputs, ContractConvertsWithItsDeclaredLimits) {
  testing::TempDir dir;
  const ConversionResult r = convert_contract(write_column_contract(dir), dir / "out", options());
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  expect_check_urdf_accepts(r.urdf_path);
  const auto joints = mujoco_joints(r.urdf_path);
  ASSERT_EQ(joints.count("column"), 1u);
  ASSERT_EQ(joints.count("arm"), 1u);
  EXPECT_EQ(joints.at("column").type, mjJNT_HINGE);
  EXPECT_TRUE(joints.at("column").limited);
  EXPECT_NEAR(joints.at("column").lo, -0.5, 1e-9);
  EXPECT_NEAR(joints.at("column").hi, 0.8, 1e-9);
  EXPECT_EQ(joints.at("arm").type, mjJNT_SLIDE);
  EXPECT_NEAR(joints.at("arm").lo, 0.0, 1e-9);
  EXPECT_NEAR(joints.at("arm").hi, 0.04, 1e-9);
  const JointPrediction* hinge = testing::joint_of(r, "column");
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->limits_source, "contract:declared");
  // Real travel for the review gate, and so never swept or replaced.
  EXPECT_TRUE(review::has_authoritative_limits(*hinge));
  EXPECT_EQ(hinge->source, "contract:fusion");
}

// Names that make one file stem ("a/b", "a b", "a_b") are three parts: each link's collision file is its
// own and holds its own part, never another's written over it.
TEST(DeclaredInputs, PartsWhoseNamesCleanAlikeKeepTheirOwnCollisionFiles) {
  testing::TempDir dir;
  const std::vector<std::pair<std::string, double>> parts = {{"a/b", 10.0}, {"a b", 20.0}, {"a_b", 30.0}};
  Json list = Json::array(), joints = Json::array();
  dir.write("cad/base.stl", testing::ascii_stl({{"b", {-40, -40, -40}, 20.0}}));
  list.push_back({{"name", "base"}, {"mesh", "base.stl"}});
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [name, size] = parts[i];
    const double x = 100.0 * static_cast<double>(i);
    dir.write("cad/p" + std::to_string(i) + ".stl", testing::ascii_stl({{"p", {x, 0, 0}, size}}));
    list.push_back({{"name", name}, {"mesh", "p" + std::to_string(i) + ".stl"}});
    joints.push_back({{"parent", "base"}, {"child", name}, {"type", "fixed"}, {"origin", {x, 0, 0}}});
  }
  const Json doc = {{"schema", "kinemora.assembly/1"}, {"units", "mm"}, {"parts", list}, {"joints", joints}};
  const ConversionResult r = convert_contract(dir.write("cad/assembly.json", doc.dump()), dir / "out", options());
  const std::string urdf = read_text_file(r.urdf_path);
  std::set<std::string> files;
  for (const auto& [name, size] : parts) {
    SCOPED_TRACE(name);
    const auto link = urdf.find("<link name=\"" + xml_escape_attribute(name) + "\"");
    ASSERT_NE(link, std::string::npos);
    const auto collision = urdf.find("<collision", link);
    const auto file = urdf.find("filename=\"", collision) + 10;
    const std::string rel = urdf.substr(file, urdf.find('"', file) - file);
    EXPECT_TRUE(files.insert(rel).second) << rel;
    const geometry::TriMesh mesh = geometry::read_stl_bytes(read_text_file(r.urdf_path.parent_path() / rel));
    const Eigen::Vector3d extent = mesh.vertices.colwise().maxCoeff() - mesh.vertices.colwise().minCoeff();
    EXPECT_NEAR(extent.x(), size / 1000.0, 1e-6) << rel;
  }
}

TEST(DeclaredInputs, ExporterPackageConvertsWithItsJointsAndPort) {
  testing::TempDir dir;
  testing::write_exporter_package(dir);
  const ConversionResult r = convert_sw_graph(dir / "pkg", dir / "out", options());
  expect_check_urdf_accepts(r.urdf_path);
  const auto joints = mujoco_joints(r.urdf_path);
  ASSERT_EQ(joints.count("arm"), 1u);
  ASSERT_EQ(joints.count("finger"), 1u);
  EXPECT_EQ(joints.at("arm").type, mjJNT_HINGE);
  EXPECT_EQ(joints.at("finger").type, mjJNT_SLIDE);
  EXPECT_NEAR(joints.at("finger").hi, 0.04, 1e-9);
  EXPECT_EQ(joints.count("loose"), 0u);  // the floating joint became fixed
  const std::string urdf = read_text_file(r.urdf_path);
  // The slide's stated effort, velocity and mimic offset, as the exporter wrote them.
  const auto slide = urdf.find("<joint name=\"j_finger\"");
  ASSERT_NE(slide, std::string::npos) << urdf;
  const std::string slide_text = urdf.substr(slide, urdf.find("</joint>", slide) - slide);
  EXPECT_NE(slide_text.find("effort=\"12.5\" velocity=\"0.3\""), std::string::npos) << slide_text;
  EXPECT_NE(slide_text.find("offset=\"0.1\""), std::string::npos) << slide_text;
  EXPECT_NE(urdf.find("\"tool0\""), std::string::npos);  // the port link
  bool warned = false;
  for (const auto& w : r.validation_warnings) warned |= w.find("link 'ghost' has no loadable mesh") != std::string::npos;
  EXPECT_TRUE(warned);
}

// The URDF without its generation date, which differs between two runs.
std::string undated_urdf(const fs::path& urdf) {
  std::string kept, line;
  std::istringstream in(read_text_file(urdf));
  while (std::getline(in, line))
    if (!line.starts_with("  Date: ")) kept += line + "\n";
  return kept;
}

// The review a declared-joint conversion writes applies back to the same
// package: its source is read again by the same loader (not as a mesh), kept
// in its frame, with its ports and what it states beyond the review's rows (an
// exporter's effort, velocity and mimic offset); an edited limit reaches the
// URDF.
TEST(DeclaredInputs, ReviewOfADeclaredConversionApplies) {
  const struct {
    std::string name;
    std::function<ConversionResult(const testing::TempDir&, const PipelineOptions&)> convert;
    std::string hinge;  // the child of the revolute joint whose limits are edited
  } roads[] = {
      {"contract", [](const testing::TempDir& d, const PipelineOptions& o) {
         return convert_contract(write_column_contract(d), d / "out", o);
       }, "column"},
      {"exporter package", [](const testing::TempDir& d, const PipelineOptions& o) {
         testing::write_exporter_package(d);
         return convert_sw_graph(d / "pkg", d / "out", o);
       }, "arm"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    testing::TempDir dir;
    PipelineOptions o = options();
    o.record.write_review = true;
    const ConversionResult first = road.convert(dir, o);
    const fs::path review = review_path_for(dir / "out", first.robot_name);
    const ApplyResult same = apply_review(review, dir / "same", std::nullopt, false);
    EXPECT_EQ(same.num_joints_changed, 0);
    EXPECT_EQ(undated_urdf(same.result.urdf_path), undated_urdf(first.urdf_path));

    review::ReviewDocument doc = review::ReviewDocument::load(review);
    for (auto& row : doc.joints)
      if (row.child == road.hinge) row.limits = std::vector<double>{-0.25, 0.5};
    const ApplyResult edited = apply_review(doc.save(dir / "edited.review.json"), dir / "edited", std::nullopt, false);
    EXPECT_EQ(edited.num_joints_changed, 1);
    const auto joints = mujoco_joints(edited.result.urdf_path);
    ASSERT_EQ(joints.count(road.hinge), 1u);
    EXPECT_NEAR(joints.at(road.hinge).lo, -0.25, 1e-9);
    EXPECT_NEAR(joints.at(road.hinge).hi, 0.5, 1e-9);
  }
}

TEST(DeclaredInputs, EscapingMeshPathsAreRefusedBeforeAnythingIsWritten) {
  testing::TempDir dir;
  dir.write("outside.stl", testing::ascii_stl({{"o", {0, 0, 0}, 1.0}}));
  const fs::path contract = dir.write(
      "cad/assembly.json",
      Json{{"schema", "kinemora.assembly/1"}, {"parts", {{{"name", "a"}, {"mesh", "../outside.stl"}}}}}.dump());
  EXPECT_THROW(convert_contract(contract, dir / "out1", options()), ingest::ContractError);
  dir.write("pkg/r.urdf", "<robot name=\"r\"><link name=\"a\"><visual><geometry><mesh filename=\"../outside.stl\"/>"
                          "</geometry></visual></link></robot>");
  EXPECT_THROW(convert_sw_graph(dir / "pkg", dir / "out2", options()), ingest::SwGraphIngestError);
  EXPECT_FALSE(fs::exists(dir / "out1"));
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

}  // namespace
}  // namespace kinemora::pipeline
