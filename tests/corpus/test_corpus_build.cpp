// The flat-URDF corpus build: Python-compatible JSON text, the summary
// statistics against Python's own, source labels, the three tables and the
// two reports, and the real corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "corpus_data.hpp"
#include "kinemora/corpus/corpus_build.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Checks the corpus build from its smallest parts up to a full run: the Python-style JSON writer,
// the summary statistics, the source labels, then build_dataset on a made-up dataset folder and on
// the harvested corpus. Where Python defines the right answer, the tests start python3 and compare
// text byte for byte instead of trusting copied values. The build tests write a dataset tree, run
// the build into a separate output folder and read the tables back through slurp and rows.
// Expected row positions depend on the order in which the build visits sources and files.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The newline that ends the last line yields no extra row, so the size of the result is the number
// of records; an empty file gives an empty vector.
std::vector<Json> rows(const fs::path& p) {
  std::vector<Json> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) out.push_back(parse_json(line));
  return out;
}

// Every line of the tables and the JSON report read by Python's json module
// and written back byte for byte.
void expect_python_reads(const fs::path& out) {
  // Opening with the ascii encoding makes any unescaped character an error. l[:-1] removes the
  // newline, so a last line without one would lose a real character and fail the comparison.
  const std::string script =
      "import json,sys\n"
      "d=sys.argv[1]\n"
      "for n in ['robots','links','joints']:\n"
      "    for l in open(d+'/'+n+'.jsonl', encoding='ascii'):\n"
      "        assert json.dumps(json.loads(l))==l[:-1], (n, l)\n"
      "t=open(d+'/analysis_report.json', encoding='ascii').read()\n"
      "assert json.dumps(json.loads(t), indent=2)==t\n";
  const fs::path py = out / "check.py";
  // The unnamed stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(py) << script;
  EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + out.string() + "'").c_str()), 0);
  // The script sits in the output folder itself and is removed so that it does not stay among the
  // build's own files.
  fs::remove(py);
}

TEST(PythonJson, WritesWhatPythonWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  // Floats keep a mark of being floats (6.0 against the integer 3), negative zero keeps its sign
  // and exponents have at least two digits. DEL is escaped although it is ASCII, and a character
  // beyond the 16-bit range becomes a surrogate pair.
  const std::pair<Json, const char*> cases[] = {
      {Json(std::nan("")), "NaN"},
      {Json(-inf), "-Infinity"},
      {Json(1e30), "1e+30"},
      {Json(6.0), "6.0"},
      {Json(1e-05), "1e-05"},
      {Json(-0.0), "-0.0"},
      {Json(3), "3"},
      {Json("caf\xc3\xa9 \"q\" \\ \t\x7f"), R"("caf\u00e9 \"q\" \\ \t\u007f")"},
      {Json("\xf0\x9f\xa4\x96"), R"("\ud83e\udd16")"},
      {parse_json(R"({"a": [1, 2.5, null], "b": {}, "c": []})"), R"({"a": [1, 2.5, null], "b": {}, "c": []})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(python_json(value), text);
  // Indented output puts each member on its own line, but an empty object stays as {} without a
  // line break.
  EXPECT_EQ(python_json(parse_json(R"({"a": {"b": 1}, "e": {}})"), 2), "{\n  \"a\": {\n    \"b\": 1\n  },\n  \"e\": {}\n}");
  // Display form: Python's str() of the same values.
  EXPECT_EQ(python_display(parse_json(R"({"it's": 1.0, "caf\u00e9": null, "n": {"x": 2}})")),
            "{\"it's\": 1.0, 'caf\xc3\xa9': None, 'n': {'x': 2}}");
}

TEST(CorpusSummary, EdgeCasesAndExactMean) {
  const auto s = [](std::vector<std::optional<double>> xs) { return python_json(summary(xs)); };
  EXPECT_EQ(s({}), "null");
  // Missing and NaN entries are dropped before counting, so a list with nothing else in it gives
  // null just like an empty one.
  EXPECT_EQ(s({std::nullopt, std::nan("")}), "null");
  EXPECT_EQ(s({2.5}), R"({"n": 1, "min": 2.5, "median": 2.5, "max": 2.5, "mean": 2.5})");
  EXPECT_EQ(s({1.0, 2.0}), R"({"n": 2, "min": 1.0, "median": 1.5, "max": 2.0, "mean": 1.5})");
  // Four usable values remain, 1, 2, 3 and 10. The median is (2 + 3) / 2 = 2.5, the mean 16 / 4 =
  // 4.0, and n counts these four, not the six inputs.
  EXPECT_EQ(s({10, std::nullopt, 2, std::nan(""), 3, 1}), R"({"n": 4, "min": 1.0, "median": 2.5, "max": 10.0, "mean": 4.0})");
  // A running double sum loses the 1.0 entirely; the exact mean does not.
  EXPECT_EQ(exact_mean({1e16, 1.0, -1e16}), 1.0 / 3.0);
  // Adding these as doubles gives 0.6000000000000001, and a third of that is no longer 0.2.
  EXPECT_EQ(exact_mean({0.1, 0.2, 0.3}), 0.2);
  // This is the smallest positive double. Dividing each term by 3 before adding would turn all of
  // them into zero.
  EXPECT_EQ(exact_mean({5e-324, 5e-324, 5e-324}), 5e-324);
  // The sum of the two exceeds the range of a double, so the total must be held in a wider form
  // until after the division.
  EXPECT_EQ(exact_mean({1.7976931348623157e308, 1.7976931348623157e308}), 1.7976931348623157e308);
  // Infinities of opposite sign have no mean, and the result is NaN rather than an error.
  EXPECT_TRUE(std::isnan(exact_mean({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})));
  EXPECT_EQ(hist({"fixed", "revolute", "fixed"}), parse_json(R"({"fixed": 2, "revolute": 1})"));
}

// Random tables of mixed magnitudes, summarised here and by Python's
// statistics and round.
TEST(CorpusSummary, EqualsPythonStatisticsOnRandomTables) {
  TempDir dir;
  // The fixed seed repeats the same random sequence on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 12), count(1, 40);
  std::string tables = "[";
  std::string ours = "[";
  for (int t = 0; t < 200; ++t) {
    std::vector<std::optional<double>> xs;
    const int n = count(rng);
    for (int k = 0; k < n; ++k) xs.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
    // At 2^60 neighbouring doubles lie 256 apart, so adding a term below 128 to a running sum
    // would change nothing.
    if (t % 7 == 0) xs.push_back(std::ldexp(1.0, 60));  // big terms a running sum would swallow small ones against
    Json values = Json::array();
    for (const auto& x : xs) values.push_back(*x);
    tables += (t ? ", " : "") + python_json(values);
    // The separators must equal those of json.dumps, because the two texts are compared whole. The
    // script rounds to four decimals, so summary must do so too, down to the sign: a minimum of
    // -1e-9 has to print as -0.0.
    ours += (t ? ", " : "") + python_json(summary(xs));
  }
  tables += "]";
  ours += "]";
  std::ofstream(dir / "tables.json") << tables;
  std::ofstream(dir / "check.py") << "import json, statistics, sys\n"
                                     "tables = json.load(open(sys.argv[1]))\n"
                                     "out = [{'n': len(t), 'min': round(min(t), 4), 'median': round(statistics.median(t), 4),\n"
                                     "        'max': round(max(t), 4), 'mean': round(statistics.mean(t), 4)} for t in tables]\n"
                                     "open(sys.argv[2], 'w').write(json.dumps(out))\n";
  // Without a clean exit there is no output worth comparing, so the test stops here.
  ASSERT_EQ(std::system(("python3 '" + (dir / "check.py").string() + "' '" + (dir / "tables.json").string() + "' '" +
                         (dir / "python.json").string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(ours, slurp(dir / "python.json"));
}

TEST(CorpusSources, LabelsAndRelativePaths) {
  // The label is normally the first path component. In the urdf_files cases it is the component
  // after that folder, even when that is the file name, and this rule wins over the two-component
  // label used for awesome_robot_descriptions and expanded_xacro. Paths too short for their rule
  // fall back to what is there.
  const std::pair<const char*, const char*> labels[] = {
      {"urdf_files_dataset-main/urdf_files/drake/iiwa/iiwa.urdf", "drake"},
      {"urdf_files_dataset-main/urdf_files", "urdf_files_dataset-main"},
      {"awesome_robot_descriptions/repo/urdf_files/arm.urdf", "arm.urdf"},
      {"awesome_robot_descriptions/some_repo/urdf/arm.urdf", "awesome_robot_descriptions/some_repo"},
      {"expanded_xacro/arm.urdf", "expanded_xacro/arm.urdf"},
      {"expanded_xacro", "expanded_xacro"},
      {"Mini-Arm-main/urdf/arm.urdf", "Mini-Arm-main"},
  };
  for (const auto& [rel, label] : labels) EXPECT_EQ(subsource(rel), label) << rel;
  EXPECT_EQ(rel_to_dataset("data/a/b.urdf", "data"), "a/b.urdf");
  EXPECT_EQ(rel_to_dataset("data/a/b.urdf", "data/"), "a/b.urdf");
  EXPECT_EQ(rel_to_dataset("other/b.urdf", "data"), "other/b.urdf");
  // The prefix has to end at a path separator: "database" begins with "data" but lies outside that
  // folder, so the path is returned unchanged.
  EXPECT_EQ(rel_to_dataset("database/b.urdf", "data"), "database/b.urdf");

  TempDir dir;
  const std::vector<std::string> fallback = {"Mini-Arm-main", "Quadruped-main", "urdf_files_dataset-main"};
  EXPECT_EQ(discover_source_dirs(dir / "missing"), fallback);
  dir.write("file.txt", "x");
  // A plain file is not a source, so a folder holding nothing else still gives the fallback list.
  EXPECT_EQ(discover_source_dirs(dir.path()), fallback);
  dir.write("b/x", "");
  dir.write("B/x", "");
  dir.write(".hidden/x", "");
  // Names sort by byte value: the dot is 0x2E, "B" is 0x42 and "b" is 0x62. Hidden folders are
  // included.
  EXPECT_EQ(discover_source_dirs(dir.path()), (std::vector<std::string>{".hidden", "B", "b"}));
}

// One robot that gathers the awkward cases: a character reference in the name, two links called
// "upper", a mesh without an extension and one with an empty file name, a joint without an axis,
// and joints that refer to links that do not exist ("ghost", "nowhere").
constexpr const char* kArm = R"(<?xml version="1.0"?>
<robot name="arm_caf&#233;">
  <link name="base">
    <inertial><mass value="2"/><origin xyz="0 0 0.1" rpy="0 0 0"/><inertia ixx="1" ixy="0" ixz="0" iyy="1" iyz="0" izz="1"/></inertial>
    <visual><geometry><mesh filename="meshes/Base.STL" scale="0.001 0.001 0.001"/></geometry></visual>
    <collision><geometry><box size="1 2 3"/></geometry></collision>
  </link>
  <link name="upper"><visual><geometry><mesh filename="meshes/upper"/></geometry></visual></link>
  <link name="upper"><inertial><mass value="0.5"/></inertial><visual><geometry><cylinder radius="0.1" length="0.4"/></geometry></visual></link>
  <link name="tool"><visual><geometry><mesh filename=""/></geometry></visual></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="1e30" velocity="2"/><dynamics damping="0.5"/></joint>
  <joint name="wheel" type="continuous"><parent link="upper"/><child link="tool"/></joint>
  <joint name="free" type="floating"><parent link="base"/><child link="ghost"/></joint>
  <joint name="slide" type="planar"><parent link="nowhere"/><child link="tool"/></joint>
</robot>)";

TEST(CorpusBuild, TablesAndReports) {
  TempDir dir;
  const fs::path root = dir / "datasets";
  // The upper-case extension checks that robot files are found whatever the case of their suffix.
  dir.write("datasets/Mini-Arm-main/urdf/ARM.URDF", kArm);
  // The mesh lies next to the urdf folder, not inside it, so resolving "meshes/Base.STL" has to
  // look above the robot file's own directory.
  dir.write("datasets/Mini-Arm-main/meshes/Base.STL", "solid");
  dir.write("datasets/Mini-Arm-main/urdf/empty.urdf", "<robot name='empty'/>");
  dir.write("datasets/Mini-Arm-main/urdf/broken.urdf", "<robot name='x'><link");
  // A xacro robot and a .urdf still holding xacro, in another source.
  dir.write("datasets/zo\xc3\xb6/repo/package.xml",
            "<package format='2'><name>zoo_pkg</name><version>1.0.0</version></package>");
  const std::string xacro_robot = R"(<robot name="zx" xmlns:xacro="http://www.ros.org/wiki/xacro">
    <xacro:property name="n" value="b"/><link name="a"/><link name="${n}"/>
    <joint name="j" type="prismatic"><parent link="a"/><child link="${n}"/><axis xyz="1 0 0"/></joint></robot>)";
  dir.write("datasets/zo\xc3\xb6/repo/urdf/zx.urdf.xacro", xacro_robot);
  // The same markup under a plain .urdf name: it must be expanded in place and keep its own
  // source, while the .xacro file turns up under expanded_xacro.
  dir.write("datasets/zo\xc3\xb6/repo/urdf/zu.urdf", xacro_robot);

  const fs::path out = dir / "out";
  // If the build did not clear old expansions, this file would be picked up and n_files would be
  // 6.
  dir.write("out/expanded_xacro/old/stale.urdf", kArm);  // left by a build over other datasets
  const CorpusStats stats = build_dataset(root, out);
  EXPECT_EQ(stats.n_files, 5);  // ARM, empty, broken, zu, expanded zx
  // The broken file counts as found but not as parsed, and it gets no robot row.
  EXPECT_EQ(stats.n_parsed, 4);

  const std::vector<Json> robots = rows(out / "robots.jsonl");
  ASSERT_EQ(robots.size(), 4u);
  EXPECT_EQ(robots[0].at("robot"), "arm_caf\xc3\xa9");
  EXPECT_EQ(robots[0].at("source"), "Mini-Arm-main");
  EXPECT_EQ(robots[0].at("path"), "Mini-Arm-main/urdf/ARM.URDF");
  // Revolute and continuous joints add one each; the floating and planar joints add nothing to
  // this figure.
  EXPECT_EQ(robots[0].at("dof"), 2);
  EXPECT_EQ(robots[0].at("joint_type_hist"), parse_json(R"({"revolute": 1, "continuous": 1, "floating": 1, "planar": 1})"));
  EXPECT_EQ(robots[0].at("labels"), Json::object());
  EXPECT_EQ(robots[1].at("n_joints"), 0);
  EXPECT_EQ(robots[1].at("joint_type_hist"), Json::object());
  EXPECT_EQ(robots[2].at("robot"), "zx");  // the .urdf with xacro markup, expanded
  EXPECT_EQ(robots[2].at("source"), "zo\xc3\xb6");
  // The label takes the folder name "repo", not the package name "zoo_pkg" from package.xml.
  EXPECT_EQ(robots[3].at("source"), "expanded_xacro/repo");
  EXPECT_EQ(robots[3].at("path"), "expanded_xacro/repo/urdf/zx.urdf");
  EXPECT_NE(slurp(out / "robots.jsonl").find(R"("arm_caf\u00e9")"), std::string::npos);

  const std::vector<Json> links = rows(out / "links.jsonl");
  ASSERT_EQ(links.size(), 4u + 2u + 2u);  // both links named "upper" get a row
  // The format is the extension in lower case, while mesh_file keeps the spelling of the source.
  EXPECT_EQ(links[0].at("visual"),
            parse_json(R"({"kind": "mesh", "mesh_file": "meshes/Base.STL", "mesh_format": "stl", "resolved_path": ")" +
                       (root / "Mini-Arm-main/meshes/Base.STL").string() + R"(", "scale": [0.001, 0.001, 0.001]})"));
  EXPECT_EQ(links[0].at("collision"), parse_json(R"({"kind": "box", "size": [1.0, 2.0, 3.0]})"));
  // The six values run ixx, ixy, ixz, iyy, iyz, izz, which is why the ones stand at positions 0, 3
  // and 5.
  EXPECT_EQ(links[0].at("inertia"), parse_json("[1.0, 0.0, 0.0, 1.0, 0.0, 1.0]"));
  // A file name without an extension gives an empty format; an empty file name, as on the tool
  // link below, gives null.
  EXPECT_EQ(links[1].at("visual").at("mesh_format"), "");
  EXPECT_EQ(links[1].at("mass"), nullptr);
  EXPECT_EQ(links[3].at("visual"),
            parse_json(R"({"kind": "mesh", "mesh_file": "", "mesh_format": null, "resolved_path": null, "scale": null})"));

  const std::vector<Json> joints = rows(out / "joints.jsonl");
  // Four joints from the arm and one from each xacro robot. Joints with an unknown parent or child
  // still get a row, with null geometry and mass for the link that is missing.
  ASSERT_EQ(joints.size(), 6u);
  // The later "upper" link gives the geometry and mass.
  EXPECT_EQ(joints[0].at("child_geometry"), parse_json(R"({"kind": "cylinder", "size": [0.1, 0.4]})"));
  EXPECT_EQ(joints[0].at("child_mass"), 0.5);
  // The huge effort is kept as it was written, and it shows up again in the report's effort
  // summary below.
  EXPECT_EQ(joints[0].at("limit"), parse_json(R"({"lower": -1.0, "upper": 1.0, "effort": 1e30, "velocity": 2.0})"));
  EXPECT_EQ(joints[0].at("axis_canonical"), "+Z");
  EXPECT_EQ(joints[0].at("robot_type"), nullptr);
  // A missing axis stays null instead of being filled with URDF's default of 1 0 0, so the table
  // shows that the source gave none.
  EXPECT_EQ(joints[1].at("axis"), nullptr);
  EXPECT_EQ(joints[2].at("child_geometry"), nullptr);
  EXPECT_EQ(joints[2].at("child_mass"), nullptr);
  EXPECT_EQ(joints[3].at("parent_geometry"), nullptr);

  const std::string json_text = slurp(out / "analysis_report.json");
  EXPECT_EQ(json_text.back(), '}');
  const Json report = parse_json(json_text);
  EXPECT_EQ(report.size(), 26u);
  // The parse errors are keyed by message, and the broken file supplies the first key.
  EXPECT_EQ(report.at("parse_errors").begin().key().rfind("xml parse error", 0), 0u);
  const std::string md = slurp(out / "analysis_report.md");
  // The count is exact, so adding or removing a line in the Markdown report means changing it
  // here.
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 25);
  EXPECT_EQ(md.back(), '\n');
  // A non-ASCII source label: escaped in the JSON, itself in the Markdown.
  EXPECT_NE(json_text.find(R"("zo\u00f6": 1)"), std::string::npos);
  // Sources stand in the order of the robot rows and count parsed files only: Mini-Arm-main has
  // three files but shows 2.
  EXPECT_NE(md.find("- Sources: `{'Mini-Arm-main': 2, 'zo\xc3\xb6': 1, 'expanded_xacro/repo': 1}`\n"), std::string::npos);
  EXPECT_NE(md.find("'revolute': {'n': 1, 'min': 1e+30, 'median': 1e+30, 'max': 1e+30, 'mean': 1e+30}"),
            std::string::npos);
  EXPECT_EQ(md.find("Velocity"), std::string::npos);
  expect_python_reads(out);
  // No name in the output folder may begin with a dot, which would point to a temporary file left
  // over.
  for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(CorpusBuild, NothingFound) {
  TempDir dir;
  const fs::path out = dir / "out";
  // A dataset folder that does not exist is no error: the build still writes its tables, empty,
  // and both reports.
  const CorpusStats stats = build_dataset(dir / "missing", out);
  EXPECT_EQ(stats.n_files, 0);
  EXPECT_EQ(slurp(out / "robots.jsonl"), "");
  const Json report = read_json_file(out / "analysis_report.json");
  EXPECT_EQ(report.at("dof_per_robot"), nullptr);
  EXPECT_EQ(report.at("axis_principal_aligned_frac"), 0.0);
  // The comparison above would also accept the integer 0, so the type is checked separately;
  // Python would show 0 instead of 0.0.
  EXPECT_TRUE(report.at("axis_principal_aligned_frac").is_number_float());
  EXPECT_EQ(report.at("effort_by_type"), Json::object());
  const std::string md = slurp(out / "analysis_report.md");
  EXPECT_NE(md.find("- DOF per robot: `None`\n"), std::string::npos);
  EXPECT_NE(md.find("- Meshes resolved on disk: 0/0 (0.0%)\n"), std::string::npos);
  EXPECT_NE(md.find("- Sources: `{}`\n"), std::string::npos);
}

// The harvested corpus: every URDF joint of its index, plus the joints of
// the expanded xacro robots, in tables Python reads.
TEST(CorpusBuild, RealCorpus) {
  const fs::path corpus = testing::corpus_dir();
  // The harvested data may not be present on a machine, and the test is then skipped rather than
  // failed.
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  long index_joints = 0;
  for (const testing::IndexRow& row : testing::read_index(corpus)) {
    if (row["format"] != "urdf") continue;
    // Just these six joint types are added up from the index, so joints of another type would not
    // be part of the expected total.
    for (const char* type : {"revolute", "continuous", "prismatic", "fixed", "floating", "planar"})
      index_joints += row.count(type);
  }
  TempDir dir;
  build_dataset(corpus, dir / "out");
  long urdf_joints = 0, expanded_joints = 0;
  for (const Json& j : rows(dir / "out/joints.jsonl"))
    (j.at("source").get<std::string>().rfind("expanded_xacro/", 0) == 0 ? expanded_joints : urdf_joints) += 1;
  // Equality catches both lost and doubled joints. The expanded robots have no such total to
  // match, so for them the test asks for at least one joint.
  EXPECT_EQ(urdf_joints, index_joints);
  EXPECT_GT(expanded_joints, 0);
  expect_python_reads(dir / "out");
}

}  // namespace
}  // namespace kinemora::corpus
