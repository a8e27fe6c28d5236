// The multi-format corpus tables: which catalog records become rows, the
// rows and the report, limits cleaned to finite sane values, the licence
// gate, Python's reading of every line, and a failed pass that leaves the
// earlier tables in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <sstream>

#include "kinemora/corpus/catalog_tables.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Drives build_catalog_tables over a small catalog built in a temporary folder and compares the
// resulting tables and report with hand-counted values. Fixture writes the robot files first,
// because each catalog record holds the path of a file already on disk. The tests then pass the
// catalog path and an output folder to the build and read the JSON lines back through this helper.
// Positions in the expected rows follow the order of records in the catalog, so reordering the
// fixture shifts the indices. The limit cleaner is also called directly, on values that need no
// files.
std::vector<Json> rows(const fs::path& p) {
  std::vector<Json> out;
  std::istringstream in(read_text_file(p));
  for (std::string line; std::getline(in, line);) out.push_back(parse_json(line));
  return out;
}

// Starts from a record that the build accepts and lets extra override single fields, so each
// catalog entry shows just what makes it different.
Json record(const std::string& path, const std::string& fmt, const std::string& repo, Json extra = Json::object()) {
  Json r = {{"kind", "robot"}, {"path", path}, {"fmt", fmt}, {"repo", repo}, {"source", "corpus"},
            {"license_class", "permissive"}, {"duplicate_of", nullptr}, {"needs_xacro_expansion", false}};
  for (const auto& [k, v] : extra.items()) {
    // The marker string removes a key altogether, which a null value could not express: the
    // missing licence case needs a record without the field.
    if (v.is_string() && v == "<absent>") r.erase(k);
    else r[k] = v;
  }
  return r;
}

// A catalog of one record for every way a record is used or passed over.
struct Fixture {
  TempDir dir;
  fs::path catalog;
  Fixture() {
    // The file stem, the folder and the robot name attribute all differ, so a test can tell which
    // one a row took. The revolute joint mixes unusable limits (-1e6, nan) with good ones, and the
    // gearbox joint has a type that URDF does not define.
    const fs::path arm = dir.write("repos/gripper_kit/arm_v2.urdf", R"(<robot name="a">
      <link name="base"/><link name="mount"/><link name="finger_pad"/><link name="x"/>
      <joint name="mount_joint" type="fixed"><parent link="base"/><child link="mount"/></joint>
      <joint name="finger_pad_joint" type="revolute"><parent link="mount"/><child link="finger_pad"/>
        <axis xyz="0 0 1"/><limit lower="-1e6" upper="1.5" effort="100" velocity="nan"/></joint>
      <joint name="g" type="gearbox"><parent link="mount"/><child link="x"/></joint></robot>)");
    // Neither the file name nor the folder hints at a class here; the link and joint names do. The
    // shoulder has a velocity but no position bounds, which keeps the two report counters apart.
    const fs::path thing = dir.write("repos/misc/thing.urdf", R"(<robot name="t">
      <link name="a"/><link name="upper_arm"/><link name="forearm"/>
      <joint name="shoulder_pan" type="revolute"><parent link="a"/><child link="upper_arm"/>
        <limit velocity="2"/></joint>
      <joint name="elbow_joint" type="continuous"><parent link="upper_arm"/><child link="forearm"/></joint></robot>)");
    // Its sole joint has the unknown type, so no usable joint remains and the file adds no robot
    // row.
    const fs::path only_gearbox = dir.write("repos/misc/gear.urdf", R"(<robot name="g">
      <link name="a"/><link name="b"/>
      <joint name="g" type="gearbox"><parent link="a"/><child link="b"/></joint></robot>)");
    const fs::path mj = dir.write("repos/mj/hand.xml", R"(<mujoco><worldbody><body name="palm">
      <body name="index"><joint name="index_j" type="hinge" range="-90 90"/></body></body></worldbody></mujoco>)");
    // Of these eight records three become robots, one is counted as a duplicate and two as
    // parse_empty. The remaining two appear in none of the report's counters.
    Json cat = Json::array();
    cat.push_back(record(arm.string(), "urdf", "gripper_kit"));
    cat.push_back(record(arm.string(), "urdf", "gripper_kit",
                         {{"duplicate_of", "corpus/gripper_kit/arm_v2.urdf"}, {"license_class", "nonpermissive"}}));
    cat.push_back(record(arm.string(), "urdf", "gripper_kit", {{"kind", "object"}}));
    cat.push_back(record(arm.string(), "xacro", "gripper_kit", {{"needs_xacro_expansion", true}}));
    cat.push_back(record(thing.string(), "urdf", "misc", {{"license_class", "<absent>"}}));
    cat.push_back(record(thing.string(), "yaml", "misc"));
    cat.push_back(record(only_gearbox.string(), "urdf", "misc"));
    cat.push_back(record(mj.string(), "mjcf", "mj", {{"license_class", "nonpermissive"}}));
    catalog = dir.write("catalog.json", dump_json(cat));
  }
};

TEST(CatalogTables, RowsAndReport) {
  Fixture f;
  // Neither folder level exists yet, so the build has to create both.
  const fs::path out = f.dir / "out/v2";
  Json report = build_catalog_tables(f.catalog, out);
  const std::vector<Json> robots = rows(out / "robots.jsonl");
  const std::vector<Json> joints = rows(out / "joints.jsonl");
  ASSERT_EQ(robots.size(), 3u);
  // Two joints from the arm, two from thing and one from the MJCF hand; the gearbox joints get no
  // row. Joint rows follow robot order, which gives the indices used below.
  ASSERT_EQ(joints.size(), 5u);

  const Json& arm = robots[0];
  // The name comes from the file stem, not from the name attribute, which is "a".
  EXPECT_EQ(arm["robot"], "arm_v2");
  EXPECT_EQ(arm["source"], "corpus");
  EXPECT_EQ(arm["robot_class"], "gripper");
  EXPECT_EQ(arm["n_joints"], 2);
  EXPECT_EQ(arm["dof"].dump(), R"({"movable":1,"revolute":1,"prismatic":0,"continuous":0})");
  EXPECT_EQ(arm["joint_type_hist"].dump(), R"({"fixed":1,"revolute":1})");  // first seen first
  // Tokens are merged from file, folder, link and joint names, without repeats and in sorted
  // order. Pieces such as "v2", "base" and "joint" do not get through.
  EXPECT_EQ(arm["tokens"], Json({"arm", "finger", "gripper", "kit", "mount", "pad"}));
  const Json& pad = joints[1];
  EXPECT_EQ(pad["tokens"], Json({"finger", "pad"}));
  EXPECT_EQ(pad["robot_class"], "gripper");
  // -1e6 is a sentinel and NaN no number: the upper limit and the effort stay.
  EXPECT_EQ(pad["limit"].dump(), R"({"upper":1.5,"effort":100.0})");
  EXPECT_EQ(pad["axis"], Json({0.0, 0.0, 1.0}));

  // No class from "thing"/"misc": the second vote with the link and joint
  // names stands; a missing licence is written "unknown".
  EXPECT_EQ(robots[1]["robot"], "thing");
  EXPECT_EQ(robots[1]["robot_class"], "arm");
  EXPECT_EQ(robots[1]["license_class"], "unknown");
  EXPECT_EQ(joints[2]["limit"].dump(), R"({"velocity":2.0})");
  EXPECT_EQ(robots[2]["fmt"], "mjcf");
  // MJCF angles are in degrees by default, so the range end of 90 must arrive as pi/2 radians.
  EXPECT_NEAR(joints[4]["limit"]["upper"].get<double>(), 1.5707963267948966, 1e-12);

  EXPECT_EQ(report["by_class"]["arm"], 1);
  report.erase("by_class");  // the MJCF hand's class is the classifier's business
  // Three joints carry a limit object, yet limits_present is 2: the shoulder has just a velocity,
  // and the counter looks for position bounds. The pad's NaN velocity is likewise not counted,
  // which leaves velocity_present at 1.
  EXPECT_EQ(python_json(report),
            R"({"robots": 3, "joints": 5, "skipped_dupes": 1, "skipped_nonpermissive": 0, "parse_empty": 2, )"
            R"("by_format": {"urdf": 2, "mjcf": 1}, "by_license": {"permissive": 1, "unknown": 1, "nonpermissive": 1}, )"
            R"("by_joint_type": {"fixed": 1, "revolute": 3, "continuous": 1}, )"
            R"("limits_present": 2, "effort_present": 1, "velocity_present": 1})");
  const std::string report_text = read_text_file(out / "build_report.json");
  EXPECT_EQ(report_text.substr(0, 16), "{\n  \"robots\": 3,");
  EXPECT_NE(report_text.back(), '\n');

  // Python's json module reads every line and writes it back unchanged.
  const std::string script = "import json,sys\nfor n in ['robots','joints']:\n"
                             "    for l in open(sys.argv[1]+'/'+n+'.jsonl', encoding='ascii'):\n"
                             "        assert json.dumps(json.loads(l))==l[:-1], l\n"
                             "t=open(sys.argv[1]+'/build_report.json').read()\n"
                             "assert json.dumps(json.loads(t), indent=2)==t\n";
  const fs::path py = f.dir.write("check.py", script);
  // A failed assert or a non-ASCII byte makes Python exit with a nonzero status, which is what
  // this line detects.
  EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + out.string() + "'").c_str()), 0);
}

TEST(CatalogTables, LicenceGateFailsClosed) {
  Fixture f;
  const Json report = build_catalog_tables(f.catalog, f.dir / "gated", true);
  // The duplicate counts as a duplicate only; the missing and the
  // nonpermissive licence are both kept out.
  EXPECT_EQ(report["skipped_dupes"], 1);
  // These are the thing.urdf record without a licence and the MJCF hand. With the gate off the
  // same catalog reports 0 here.
  EXPECT_EQ(report["skipped_nonpermissive"], 2);
  EXPECT_EQ(report["robots"], 1);
  EXPECT_EQ(report["by_license"].dump(), R"({"permissive":1})");
  for (const Json& row : rows(f.dir / "gated/joints.jsonl")) EXPECT_EQ(row["license_class"], "permissive");
}

TEST(CatalogTables, CleanLimit) {
  const double inf = std::numeric_limits<double>::infinity();
  // The cut-off for sentinels lies between the two magnitudes used: 999999 stays and 1e6 goes.
  // Numeric strings, booleans and nulls are dropped rather than converted, and a limit with
  // nothing left becomes null, not an empty object.
  const std::pair<Json, const char*> cases[] = {
      {Json{{"lower", -1e6}, {"upper", 1.5}, {"effort", "100"}, {"velocity", nullptr}}, R"({"upper":1.5})"},
      {Json{{"lower", std::nan("")}, {"upper", inf}, {"effort", -inf}}, "null"},
      {Json{{"effort", 100}}, R"({"effort":100.0})"},
      {Json{{"velocity", 999999.0}, {"lower", true}}, R"({"velocity":999999.0})"},
      {Json::object(), "null"},
      {Json(nullptr), "null"},
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(clean_limit(limit).dump(), expected) << limit.dump();
  // An integer effort is stored as a float, so that Python shows 100.0 whichever way the source
  // wrote it.
  EXPECT_TRUE(clean_limit(Json{{"effort", 100}})["effort"].is_number_float());
}

TEST(CatalogTables, FailedPassKeepsEarlierTables) {
  Fixture f;
  const fs::path out = f.dir / "out";
  build_catalog_tables(f.catalog, out);
  const std::string before = read_text_file(out / "joints.jsonl") + read_text_file(out / "robots.jsonl");
  Json cat = read_json_file(f.catalog);
  // The bad entry comes last, after records that would all be handled normally.
  cat.push_back(42);
  const fs::path broken = f.dir.write("broken.json", dump_json(cat));
  EXPECT_THROW(build_catalog_tables(broken, out), std::runtime_error);
  EXPECT_EQ(read_text_file(out / "joints.jsonl") + read_text_file(out / "robots.jsonl"), before);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
  // The three are the robot table, the joint table and the build report of the first, successful
  // pass.
  EXPECT_EQ(files, 3u);  // no temporary file left behind

  // A missing or non-array catalog fails before the output folder exists.
  EXPECT_THROW(build_catalog_tables(f.dir / "none.json", f.dir / "never"), std::runtime_error);
  // An empty object is valid JSON, so this checks the test for an array and not the parser.
  EXPECT_THROW(build_catalog_tables(f.dir.write("obj.json", "{}"), f.dir / "never"), std::runtime_error);
  EXPECT_FALSE(fs::exists(f.dir / "never"));
}

}  // namespace
}  // namespace kinemora::corpus
