// The dataset catalog: per-file analysis, discovery over dataset roots and a
// flat dataset, duplicates, statistics, CATALOG.md and the written files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "corpus_data.hpp"
#include "kinemora/corpus/catalog.hpp"
#include "kinemora/sha1.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The tests rely on its counts: four links, three joints of which two are revolute, one inertial
// and two mesh references. Editing the text changes the expected numbers in several tests.
const char* const kArm = R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base"><inertial><mass value="1"/></inertial>
    <visual><geometry><mesh filename="package://arm/meshes/base.stl"/></geometry></visual>
    <collision><geometry><mesh filename="package://arm/meshes/base_c.stl"/></geometry></collision></link>
  <link name="l1"/><link name="l2"/><link name="l3"/>
  <joint name="j1" type="revolute"><parent link="base"/><child link="l1"/></joint>
  <joint name="j2" type="fixed"><parent link="l1"/><child link="l2"/></joint>
  <joint name="j3" type="revolute"><parent link="l2"/><child link="l3"/></joint>
</robot>)";

// Binary mode keeps the bytes as they are on disk, which the comparisons of line ends and last
// characters need. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AnalyzeFile, UrdfRecord) {
  TempDir dir;
  const fs::path file = dir.write("root/arm_repo/urdf/arm.urdf", kArm);
  // Just the visual mesh is written. The collision mesh has no file, so of two references one
  // resolves, although the package is called "arm" and the folder "arm_repo".
  dir.write("root/arm_repo/meshes/base.stl", "solid");
  const auto record = analyze_file(file, "root", "arm_repo", dir / "root/arm_repo");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "root/arm_repo/urdf/arm.urdf");
  EXPECT_EQ(record->path, file.generic_string());
  EXPECT_EQ(record->fmt, "urdf");
  EXPECT_EQ(record->kind, "robot");
  // The hash is taken over the file's text as written, which is what later lets equal files be
  // found as duplicates.
  EXPECT_EQ(record->content_hash, sha1_hex(kArm));
  EXPECT_EQ(record->n_links, 4);
  EXPECT_EQ(record->n_joints, 3);
  ASSERT_EQ(record->joint_types.size(), 2u);
  EXPECT_EQ(record->joint_types.entries()[0], (std::pair<std::string, std::int64_t>{"revolute", 2}));
  EXPECT_EQ(record->n_inertial, 1);
  EXPECT_EQ(record->n_mesh_refs, 2);
  EXPECT_EQ(record->n_mesh_resolved, 1);
  EXPECT_EQ(record->license, "unknown");
  EXPECT_EQ(record->duplicate_of, std::nullopt);

  // The file must lie inside the repository folder that is passed; a mismatch is the caller's
  // error and throws. An XML file that is no robot model is an ordinary case and gives no record.
  EXPECT_THROW(analyze_file(file, "root", "other", dir / "root/other"), std::invalid_argument);
  EXPECT_FALSE(analyze_file(dir.write("root/arm_repo/launch/x.xml", "<launch/>"), "root", "arm_repo",
                            dir / "root/arm_repo"));
}

TEST(AnalyzeFile, XacroAndBrokenFiles) {
  TempDir dir;
  const fs::path repo = dir / "r";
  // The result is dereferenced at once, so each text passed here must be one that yields a record,
  // even if it is a broken model.
  const auto analyze = [&](const std::string& name, const std::string& text) {
    return *analyze_file(dir.write("r/" + name, text), "s", "r", repo);
  };
  // The extension decides the format, so this stays "urdf", but the macro elements inside mean
  // that its content cannot be taken as final. Both the error text and the flag say so.
  const AssetRecord live = analyze("live.urdf", "<robot xmlns:xacro='x'><xacro:property name='a' value='1'/></robot>");
  EXPECT_EQ(live.fmt, "urdf");
  EXPECT_EQ(live.parse_error, "unexpanded-xacro");
  EXPECT_TRUE(live.needs_xacro_expansion);

  // For a file with the xacro extension, an open expression is expected: the flag is set but no
  // parse error is recorded.
  const AssetRecord macro = analyze("m.xacro", "<robot><link name='${x}'/></robot>");
  EXPECT_TRUE(macro.needs_xacro_expansion);
  EXPECT_EQ(macro.parse_error, "");
  // The same text as the URDF above but under the other extension. Without macros it needs no
  // expansion and its joints are counted.
  const AssetRecord plain = analyze("p.xacro", kArm);
  EXPECT_FALSE(plain.needs_xacro_expansion);
  EXPECT_EQ(plain.n_joints, 3);
  EXPECT_EQ(plain.n_mesh_refs, 0);  // no mesh resolution for xacro

  // A file that cannot be parsed still gets a record with zero counts, so it stays visible in the
  // catalog. The message is compared by its start, as the rest depends on the parser.
  const AssetRecord broken = analyze("b.urdf", "<robot><link name='l'></robot>");
  EXPECT_TRUE(broken.parse_error.starts_with("xml parse error")) << broken.parse_error;
  EXPECT_EQ(broken.n_links, 0);
  EXPECT_FALSE(broken.needs_xacro_expansion);
}

TEST(AnalyzeFile, LicenceSources) {
  TempDir dir;
  const fs::path root = dir / "src";
  const fs::path file = dir.write("src/repo/pkg/urdf/r.urdf", kArm);
  const fs::path repo = root / "repo";
  // Analyses the same file again on each call, so the licence files written between the calls are
  // the only thing that changes. The order of the writes below is therefore part of the test.
  const auto licence_of = [&](const AnalyzeOptions& options) {
    const auto r = analyze_file(file, "src", "repo", repo, options);
    return std::vector<std::string>{r->license, r->license_class, r->license_src};
  };
  AnalyzeOptions with_root;
  with_root.dataset_root = root;
  // Nothing states a licence yet: label and class are "unknown" and the source is empty.
  EXPECT_EQ(licence_of(with_root), (std::vector<std::string>{"unknown", "unknown", ""}));
  dir.write("src/repo/pkg/package.xml", "<package><name>pkg</name><license>BSD</license></package>");
  EXPECT_EQ(licence_of(with_root), (std::vector<std::string>{"BSD", "permissive", "package.xml"}));
  // A licence file in the dataset root covers its folders, before package.xml.
  dir.write("src/LICENSE", "Apache License\nVersion 2.0");
  EXPECT_EQ(licence_of(with_root), (std::vector<std::string>{"Apache-2.0", "permissive", "LICENSE"}));
  // The repository's manifest entry comes before the root's licence file ...
  AnalyzeOptions hinted = with_root;
  // The hint leaves its source field empty, and the record names "manifest.json" as the source
  // instead.
  hinted.license_hint = LicenseLabel{"CC-BY-NC-4.0", "nonpermissive", ""};
  EXPECT_EQ(licence_of(hinted), (std::vector<std::string>{"CC-BY-NC-4.0", "nonpermissive", "manifest.json"}));
  // ... and replaces an unrecognised licence file, but never a recognised one.
  dir.write("src/repo/COPYING", "Our terms");
  EXPECT_EQ(licence_of(hinted), (std::vector<std::string>{"CC-BY-NC-4.0", "nonpermissive", "manifest.json"}));
  // Overwrites the unrecognised text. A recognised licence in the repository comes first, then the
  // manifest entry, then the root's licence file, then package.xml.
  dir.write("src/repo/COPYING", "MIT");
  EXPECT_EQ(licence_of(hinted), (std::vector<std::string>{"MIT", "permissive", "COPYING"}));
}

TEST(Discover, RootsRepositoriesAndModelFiles) {
  TempDir dir;
  dir.write("d/root/top.urdf", kArm);                 // no repository: not catalogued
  // "beta" and "Beta" have to be two folders, so the expected list needs a file system that tells
  // upper and lower case apart.
  dir.write("d/root/beta/x/a.urdf", kArm);
  // The extension is matched without regard to case. The backup, the copy under .git, package.xml
  // and the file named just ".urdf", which has no extension, must all be left out.
  dir.write("d/root/Beta/robot.URDF", "<robot name='b'><link name='l'/></robot>");
  dir.write("d/root/Beta/robot.urdf.bak", kArm);
  dir.write("d/root/Beta/.git/objects/c.urdf", kArm);
  dir.write("d/root/Beta/mjcf/scene.xml", "<mujoco><worldbody><body/></worldbody></mujoco>");
  dir.write("d/root/Beta/package.xml", "<package/>");
  dir.write("d/root/Beta/.urdf", kArm);
  dir.write("d/other/root/beta/copy.urdf", kArm);       // same source name, another place
  // The trailing slash must not produce an empty source name. A root that is missing or is a plain
  // file is passed over without an error.
  const auto records = discover({dir / "d/root/", dir / "d/missing", dir / "d/root/top.urdf", dir / "d/other/root"});
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  // Records come root by root in the order given and are sorted within a root, with capitals
  // first. That is why "copy.urdf" stands after "x/a.urdf": it belongs to the last root.
  EXPECT_EQ(ids, (std::vector<std::string>{"root/Beta/mjcf/scene.xml", "root/Beta/robot.URDF", "root/beta/x/a.urdf",
                                           "root/beta/copy.urdf"}));
  EXPECT_EQ(records[0].fmt, "mjcf");
}

TEST(Discover, FlatDatasetLicencesAreVerified) {
  TempDir dir;
  const fs::path datasets = dir / "datasets";
  dir.write("datasets/src/husky/LICENSE", "BSD-3-Clause");
  // This package file states no licence itself; the label comes from the LICENSE of the repository
  // above it. Its package name is what the flat dataset is matched against.
  dir.write("datasets/src/husky/husky_description/package.xml", "<package><name>husky_description</name></package>");
  dir.write("datasets/src/husky/husky_description/urdf/husky.urdf", kArm);
  // Must run before the flat dataset is read, because these records supply the licences that its
  // packages are verified against. The two assertions guard that premise.
  const auto existing = discover({datasets / "src"});
  ASSERT_EQ(existing.size(), 1u);
  ASSERT_EQ(existing[0].license_class, "permissive");

  const fs::path flat = dir / "flat";
  dir.write("flat/LICENSE", "MIT");  // covers the compiler's scripts only
  // The verified package carries a header with a different licence. The expected result shows that
  // the match with a known repository wins over the header.
  const std::string gpl_header = "<!-- GPL-3.0 -->\n";
  dir.write("flat/urdf_files/husky_description/package.xml", "<package/>");
  dir.write("flat/urdf_files/husky_description/urdf/husky.urdf", gpl_header + "<robot name='h'/>");
  // A folder that merely shares a package's name, without a package.xml, verifies nothing.
  dir.write("flat/urdf_files/other/husky_description/x.urdf", "<robot name='x'/>");
  dir.write("flat/urdf_files/mit/m.urdf", "<!-- Permission is hereby granted, free of charge -->\n<robot/>");
  // The 7000 spaces push the licence comment beyond the part of the file that is searched for a
  // header, so it does not count.
  dir.write("flat/urdf_files/late/l.urdf", "<robot>" + std::string(7000, ' ') + "<!-- MIT --></robot>");
  dir.write("flat/urdf_files/ycb/mug.urdf", "<robot/>");  // an object: left out
  // A file directly in "urdf_files" has no folder to name its repository, so its own file name is
  // used.
  dir.write("flat/urdf_files/loose.urdf", "<robot/>");
  const auto records = discover_verified_flat_dataset(flat, datasets, existing);
  std::map<std::string, std::vector<std::string>> got;
  // Keyed by relative path, so the comparison does not depend on the order of the records; the
  // order is checked just for the first one below.
  for (const auto& r : records) got[r.rel_path] = {r.repo, r.license, r.license_class, r.license_src};
  const std::map<std::string, std::vector<std::string>> want = {
      {"urdf_files/husky_description/urdf/husky.urdf",
       {"husky_description", "BSD-3-Clause", "permissive", "cross-verified via src/husky"}},
      {"urdf_files/other/husky_description/x.urdf", {"other", "unknown", "unknown", ""}},
      {"urdf_files/mit/m.urdf", {"mit", "MIT", "permissive", "embedded header"}},
      {"urdf_files/late/l.urdf", {"late", "unknown", "unknown", ""}},
      {"urdf_files/loose.urdf", {"loose.urdf", "unknown", "unknown", ""}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(records.front().source, "urdf_files_dataset");
  // The package name appears twice because the id joins source, repository and the full relative
  // path.
  EXPECT_EQ(records.front().id, "urdf_files_dataset/husky_description/urdf_files/husky_description/urdf/husky.urdf");
}

// The id doubles as the repository name, so each record is a repository of its own unless a test
// sets "repo" afterwards.
AssetRecord rec(std::string id, std::string hash, std::string cls, std::string kind, std::int64_t meshes = 0) {
  AssetRecord r;
  r.id = id;
  r.source = "s";
  r.repo = id;
  r.fmt = "urdf";
  r.kind = std::move(kind);
  r.license_class = std::move(cls);
  r.content_hash = std::move(hash);
  r.n_mesh_resolved = meshes;
  return r;
}

TEST(Dedup, CanonicalIsTheRichestPermissiveRecord) {
  // In the first pair the licence outweighs the mesh count: "b" with no resolved meshes is kept
  // over "a" with ten, although "a" comes first. The other three are equal in everything that
  // could rank them, so the earliest stays.
  std::vector<AssetRecord> records = {rec("a", "h1", "unknown", "robot", 10), rec("b", "h1", "permissive", "object"),
                                      rec("c", "h2", "permissive", "robot"), rec("d", "h2", "permissive", "robot"),
                                      rec("e", "h2", "permissive", "robot")};
  // A mark from an earlier run must not survive; it is replaced by the id of the record kept now.
  records[0].duplicate_of = "stale";
  dedup(records);
  std::vector<std::optional<std::string>> marks;
  for (const auto& r : records) marks.push_back(r.duplicate_of);
  EXPECT_EQ(marks, (std::vector<std::optional<std::string>>{"b", std::nullopt, std::nullopt, "c", "c"}));
  EXPECT_EQ(records[0].id, "a");  // order kept
  const Json stats = aggregate(records);
  EXPECT_EQ(stats.at("total_model_files"), 5);
  // One file of the first pair and two of the group of three are collapsed, which leaves two
  // unique ones.
  EXPECT_EQ(stats.at("duplicates_collapsed"), 3);
}

TEST(Catalog, StatisticsAndAcknowledgement) {
  // The last two share a hash, so "r4" becomes a duplicate of "r3" and drops out of every count
  // but the total and the duplicates.
  std::vector<AssetRecord> records = {rec("r1", "1", "unknown", "robot"), rec("r2", "2", "permissive", "object"),
                                      rec("r3", "3", "permissive", "robot"), rec("r4", "3", "permissive", "robot")};
  records[0].source = "zeta";
  // The bar and the asterisks below have a meaning in Markdown tables, so the text must come out
  // escaped.
  records[0].repo = "a|b";
  records[0].license = "Our *own* terms";
  records[0].fmt = "sdf";
  records[0].joint_types["fixed"] = 2;
  records[0].n_joints = 2;
  // Set on an object and not a robot. It shows up in the joint type mix, but the total of joints
  // counts robots alone and stays at the 2 joints of "r1".
  records[1].joint_types["revolute"] = 2;
  // Two records with the same source and repository are to share one table row.
  records[2].repo = records[1].repo = "Repo";
  records[2].license = "MIT";
  records[1].license = "BSD";
  records[2].fmt = "xacro";
  records[2].needs_xacro_expansion = true;
  // Both the statistics and the table leave out marked duplicates, so the marks have to be set
  // before either is made.
  dedup(records);
  const Json stats = aggregate(records);
  // Compared as text, which also fixes the order of the keys. The sum of kinds, 2 + 1, equals the
  // number of unique files and not the 4 found.
  EXPECT_EQ(dump_json(stats, JsonStyle::Compact),
            R"({"total_model_files":4,"unique_after_dedup":3,"duplicates_collapsed":1,)"
            R"("by_kind":{"robot":2,"object":1},"by_format":{"sdf":1,"urdf":1,"xacro":1},)"
            R"("by_license_class":{"permissive":2,"unknown":1},"by_source":{"s":2,"zeta":1},"robots":2,"objects":1,)"
            R"("total_joints_unique_robots":2,"joint_type_mix":{"fixed":2,"revolute":2},"xacro_needs_expansion":1,)"
            R"("permissive_robots":1})");
  // The whole document is compared, so any change in wording or spacing shows up here. The row for
  // "Repo" counts two files of different licences but shows just BSD. In the last row the doubled
  // backslashes stand for single ones in the file, which keep the bar from opening a new column.
  const std::string golden =
      "# Dataset Catalog & Acknowledgements\n"
      "\n"
      "Auto-generated by `kinemora.corpus.catalog`. Every source below is retained with\n"
      "its original LICENSE; this file is the attribution record for downstream use.\n"
      "\n"
      "## Summary\n"
      "\n"
      "- Model files discovered: **4** (**3** unique after collapsing 1 exact duplicates)\n"
      "- Robots: **2**  \u00b7  Objects/assets: **1**\n"
      "- Permissive-licensed robots (training-safe): **1**\n"
      "- Formats: {'sdf': 1, 'urdf': 1, 'xacro': 1}\n"
      "- License mix: {'permissive': 2, 'unknown': 1}\n"
      "\n"
      "## Sources (provenance + license)\n"
      "\n"
      "| Source | Repo | License | Class | Robots | Objects | Files |\n"
      "|--------|------|---------|-------|-------:|--------:|------:|\n"
      "| s | Repo | BSD | permissive | 1 | 1 | 2 |\n"
      "| zeta | a\\|b | Our \\*own\\* terms | unknown | 1 | 0 | 1 |\n"
      "\n"
      "## Usage guidance\n"
      "\n"
      "- **Shipped ML models:** use only rows with class `permissive` (MIT/BSD/Apache/MPL) \u2014 keep `nonpermissive` "
      "(GPL/CC-BY-NC/NASA/NVIDIA) out of shipped weights per the project's licensing rule.\n"
      "- **`nonpermissive` / `unknown`:** fine for internal benchmarking and analysis; do not redistribute or train "
      "shippable models on them without review.\n"
      "- **Objects** (YCB, produce, dishware) are manipulation/scene assets \u2014 reserved for grasping / scene / "
      "future tasks, not robot-kinematics training.\n";
  EXPECT_EQ(acknowledgement_markdown(records, stats), golden);
  EXPECT_EQ(counts_text(stats.at("by_kind")), "{'robot': 2, 'object': 1}");
}

TEST(Catalog, BuildWritesStableFiles) {
  TempDir dir;
  const fs::path out = dir / "out/nested";
  // The output folder does not exist yet, not even its parent, so the build has to create both. A
  // missing root gives an empty catalog and not an error.
  Json stats = build({dir / "nothing"}, out, std::nullopt);
  EXPECT_EQ(slurp(out / "catalog.json"), "[]");
  EXPECT_EQ(stats.at("by_format"), Json::object());
  const std::string empty_stats = slurp(out / "catalog_stats.json");
  // Checks the indentation of two spaces and the order of the first keys. The files end with the
  // closing bracket, without a line break after it.
  EXPECT_TRUE(empty_stats.starts_with("{\n  \"total_model_files\": 0,\n  \"unique_after_dedup\": 0,\n")) << empty_stats;
  EXPECT_NE(empty_stats.find("\n  \"by_kind\": {},\n"), std::string::npos);
  EXPECT_EQ(empty_stats.back(), '}');

  // The folder name holds a letter outside ASCII as UTF-8 bytes. The file in "zz" has the same
  // content, which makes it the duplicate, since the other one sorts first.
  dir.write("data/src/M\xc3\xbcller/r.urdf", "<robot name='r'/>");
  dir.write("data/src/zz/r.urdf", "<robot name='r'/>");
  dir.write("flat/urdf_files/a/a.urdf", "<robot name='a'/>");
  // Writes into the folder of the first build, so the earlier empty files must be replaced.
  build({dir / "data/src"}, out, dir / "flat");
  const std::string catalog = slurp(out / "catalog.json");
  EXPECT_NE(catalog.find("\"id\": \"src/M\\u00fcller/r.urdf\""), std::string::npos);
  // No raw UTF-8 lead byte may remain, because the letter is written as an escape.
  EXPECT_EQ(catalog.find("\xc3"), std::string::npos);
  EXPECT_EQ(catalog.back(), ']');
  // The catalog is indented by one space per level, unlike the statistics with two.
  EXPECT_NE(catalog.find("[\n {\n  \"id\": \"src/M"), std::string::npos);
  EXPECT_NE(catalog.find("  \"duplicate_of\": \"src/M\\u00fcller/r.urdf\",\n"), std::string::npos);
  EXPECT_NE(catalog.find("  \"joint_types\": {},\n"), std::string::npos);
  // The flat dataset's records come after every root's.
  EXPECT_GT(catalog.find("urdf_files_dataset/a/"), catalog.find("src/zz/"));
  const std::string md = slurp(out / "CATALOG.md");
  // A second build over unchanged input must give the same bytes, so nothing that varies between
  // runs, such as a time, may enter these files.
  build({dir / "data/src"}, out, dir / "flat");
  EXPECT_EQ(slurp(out / "catalog.json"), catalog);
  EXPECT_EQ(slurp(out / "CATALOG.md"), md);
  std::vector<std::string> names;
  // A directory is listed in no fixed order, hence the sort. The exact list shows that the builds
  // leave no temporary files behind.
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CATALOG.md", "catalog.json", "catalog_stats.json"}));
}

// The harvested corpus: one root per source folder.
TEST(Catalog, HarvestedCorpus) {
  const fs::path corpus = testing::corpus_dir();
  // The corpus is not needed to run the other tests, so its absence skips this one and does not
  // fail it.
  if (corpus.empty()) GTEST_SKIP() << "no harvested corpus";
  std::vector<fs::path> roots;
  // Takes every entry, the index file among them; discovery passes over roots that are not
  // folders. Sorting makes the order of the records repeatable.
  for (const auto& e : fs::directory_iterator(corpus)) roots.push_back(e.path());
  std::sort(roots.begin(), roots.end());
  const auto records = discover(roots);
  std::map<std::string, std::string> index_format;
  // The path column has the same form as a record's id, source folder first, so it serves as the
  // key for the comparison below.
  for (const auto& row : testing::read_index(corpus)) index_format[row["path"]] = row["format"];
  ASSERT_EQ(records.size(), index_format.size());
  std::map<std::string, std::set<std::string>> licences;
  for (const auto& r : records) {
    // An id that the index lacks gives an empty format here and so fails with the id in the
    // message; equal sizes alone would not reveal such a swap.
    EXPECT_EQ(r.fmt, index_format[r.id]) << r.id;
    licences[r.source].insert(r.license + " / " + r.license_src);
  }
  // Labels are compared as they were read, so two spellings of one licence within a source count
  // as two entries, and each is tied to the kind of file it came from.
  const std::map<std::string, std::set<std::string>> want = {
      {"abb", {"Apache2 / package.xml"}},
      {"example-robot-data", {"BSD 3-Clause / LICENSE", "BSD-3-Clause / LICENSE"}},
      {"moveit_resources", {"BSD / LICENSE"}},
      {"ros_kortex", {"BSD-3-Clause / LICENSE"}},
      {"turtlebot3", {"Apache-2.0 / LICENSE"}},
      {"unitree_mujoco", {"BSD 3-Clause / LICENSE"}},
      {"unitree_ros", {"BSD 3-Clause / LICENSE"}},
      {"universal_robot", {"BSD / package.xml"}},
      {"xarm_ros", {"BSD-3-Clause / LICENSE"}},
  };
  EXPECT_EQ(licences, want);
}

}  // namespace
}  // namespace kinemora::corpus
