// The xacro harvest: fragments skipped by name, outcomes of single files,
// the mirrored output layout, licences per repository and per file, the
// manifest; the real corpus through check_urdf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "corpus_data.hpp"
#include "kinemora/corpus/expand_xacro.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Reads in binary mode, so line ends arrive unchanged and the check on the manifest's last byte
// sees what was written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the smallest package file the tests need. The name in it, not the folder, is what $(find
// ...) refers to; it goes in unescaped, so it must hold no XML special characters.
std::string package_xml(const std::string& name) {
  return "<?xml version=\"1.0\"?><package format=\"2\"><name>" + name + "</name><version>1.0.0</version></package>";
}

// A leg macro in one package, a robot in a sibling package that includes it
// through $(find).
constexpr const char* kLegMacro = R"(<?xml version="1.0"?>
<robot xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:macro name="leg" params="name parent">
    <link name="${name}"/>
    <joint name="${name}_joint" type="revolute">
      <parent link="${parent}"/><child link="${name}"/>
      <limit lower="-1" upper="1" effort="10" velocity="2"/>
    </joint>
  </xacro:macro>
</robot>)";

// Expands to the link base plus, from the macro, the link front and the joint front_joint. It
// works only if the inputs know a package called legs, so each test that expects success must
// write that package first.
constexpr const char* kRobot = R"(<?xml version="1.0"?>
<robot name="walker" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:include filename="$(find legs)/urdf/leg_macro.xacro"/>
  <link name="base"/>
  <xacro:leg name="front" parent="base"/>
</robot>)";

// Has a property and a macro but neither a link nor a macro call, so nothing is left after
// expansion.
constexpr const char* kMacroOnly = R"(<?xml version="1.0"?>
<robot xmlns:xacro="http://www.ros.org/wiki/xacro">
  <!-- definitions only -->
  <xacro:property name="width" value="0.2"/>
  <xacro:macro name="box_link" params="name"><link name="${name}"/></xacro:macro>
</robot>)";

// The expression yields the plain string base, so the file expands without error to one link and
// no joint.
constexpr const char* kLinksOnly = R"(<robot name="stone" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <link name="${'base'}"/></robot>)";

// There is a joint element here, but inside a group and not directly under the robot; it must not
// make the file count as a robot with joints.
constexpr const char* kSrdf = R"(<robot name="walker" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <group name="leg"><joint name="front_joint"/></group></robot>)";

// The name is defined nowhere, so evaluating the expression fails.
constexpr const char* kUndefined = R"(<robot name="bad" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <link name="${missing_name}"/></robot>)";

TEST(ExpandXacro, FragmentsAreJudgedByFileNameAlone) {
  // Case plays no part, as Materials and leg_INC show, and the mark may stand anywhere in the file
  // name.
  for (const char* name : {"robot_gazebo.urdf.xacro", "Materials.xacro", "arm_utilities.xacro", "x/leg_INC.xacro"})
    EXPECT_TRUE(is_fragment(fs::path("robots") / name)) << name;
  // The second name has "macro" in its folder only, which must not count.
  for (const char* name : {"robot.urdf.xacro", "macro_dir/robot.urdf.xacro"})
    EXPECT_FALSE(is_fragment(name)) << name;
}

TEST(ExpandXacro, FlatStemRemovesOneXacroSuffix) {
  // The .xacro suffix goes first and then one .urdf in any case: arm.URDF.xacro becomes arm.URDF
  // and then arm. A second .xacro or a .srdf is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"arm.URDF.xacro", "arm"}, {"arm.xacro", "arm"}, {"arm.xacro.xacro", "arm.xacro"}, {"arm.srdf.xacro", "arm.srdf"}};
  for (const auto& [name, stem] : cases) EXPECT_EQ(flat_stem(name), stem) << name;
}

TEST(ExpandXacro, OutcomesOfSingleFiles) {
  TempDir dir;
  dir.write("root/repo/legs/package.xml", package_xml("legs"));
  dir.write("root/repo/legs/urdf/leg_macro.xacro", kLegMacro);
  dir.write("root/repo/walker/package.xml", package_xml("walker"));
  // The packages are collected once and then shared by all expansions below, so both package.xml
  // files have to exist before this call. The root that does not exist is passed over.
  const xacro::Inputs inputs = harvest_inputs({dir / "root", dir / "missing"});
  ASSERT_EQ(inputs.packages.count("legs"), 1u);

  // The robot file is written after the inputs were collected; expand_one takes it by path and
  // uses the inputs to find the legs package in the sibling folder.
  const XacroOutcome ok = expand_one(dir.write("root/repo/walker/urdf/walker.urdf.xacro", kRobot), inputs);
  EXPECT_EQ(ok.status, "ok");
  // Only an "ok" outcome carries text, and the next check reads through it, so the test has to
  // stop here if it is absent.
  ASSERT_TRUE(ok.text);
  EXPECT_NE(ok.text->find("front_joint"), std::string::npos);

  // The first three are well-formed files that give no usable robot, the last two are failures. A
  // failure's status is "error:" followed by the kind of error, which the harvest later groups by.
  const std::pair<const char*, const char*> cases[] = {
      {kMacroOnly, "macro_only"}, {kLinksOnly, "no_joints"}, {kSrdf, "no_joints"}, {kUndefined, "error:NameError"},
      {"<robot name='x'><link", "error:ParseError"}};
  for (const auto& [text, status] : cases) {
    // The same path is written again each round, so the outcome can depend only on the content.
    const XacroOutcome out = expand_one(dir.write("root/repo/walker/urdf/case.xacro", text), inputs);
    EXPECT_EQ(out.status, status) << text;
    EXPECT_FALSE(out.text);
  }
  // An include outside the roots is refused, not read.
  dir.write("outside/secret.xacro", kLegMacro);
  // Four steps up from root/repo/walker/urdf lead to the temporary folder, where
  // outside/secret.xacro exists. The status therefore has to be a refusal and not a file that was
  // not found.
  const XacroOutcome escaped = expand_one(
      dir.write("root/repo/walker/urdf/escape.xacro",
                "<robot name='e' xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:include filename='../../../../"
                "outside/secret.xacro'/></robot>"),
      inputs);
  EXPECT_EQ(escaped.status, "error:AccessDenied");
}

TEST(ExpandXacro, HarvestWritesMirroredFilesAndManifest) {
  TempDir dir;
  // Two roots bring a repository of the same name; the first holds the
  // package with the macro both use.
  dir.write("a/repo/LICENSE", "MIT License\n\nPermission is hereby granted, free of charge, ...");
  dir.write("a/repo/legs/package.xml", package_xml("legs"));
  dir.write("a/repo/legs/urdf/leg_macro.xacro", kLegMacro);
  dir.write("a/repo/one/robot.urdf.xacro", kRobot);
  dir.write("a/repo/two/robot.urdf.xacro", kRobot);  // same name, other folder
  dir.write("a/repo/two/gazebo.urdf.xacro", kRobot);  // a fragment by name
  // Files below .git are not looked at: this one appears neither among the candidates nor among
  // the skipped fragments.
  dir.write("a/repo/.git/x/robot.urdf.xacro", kRobot);
  dir.write("a/repo/defs.xacro", kMacroOnly);
  dir.write("a/repo/bad1.xacro", kUndefined);
  dir.write("a/repo/bad2.xacro", kUndefined);
  dir.write("a/repo/broken.xacro", "<robot");
  dir.write("b/repo/GPL/LICENSE", "GNU GENERAL PUBLIC LICENSE Version 3");
  dir.write("b/repo/GPL/arm.xacro", kRobot);
  // No licence file lies in this folder or in b/repo above it, so its file ends as "unknown",
  // unlike the one in the GPL folder beside it.
  dir.write("b/repo/free/arm.URDF.xacro", kRobot);

  const fs::path out = dir / "out";
  // The robots in b need the legs package that only a holds, so packages from all roots must be
  // known before files are expanded. The missing root in the middle stops nothing.
  const HarvestStats stats = expand_harvest({dir / "a", dir / "missing", dir / "b"}, out);
  // Eight files remain once the fragments are set aside: two robots, defs, bad1, bad2 and broken
  // in a, two arms in b. They split into 4 expanded, 1 macro_only and 3 errors.
  EXPECT_EQ(stats.candidates, 8);
  EXPECT_EQ(stats.fragments_skipped, 2);  // leg_macro, gazebo
  EXPECT_EQ(stats.expanded, 4);
  EXPECT_EQ(stats.macro_only, 1);
  EXPECT_EQ(stats.no_joints, 0);
  EXPECT_EQ(stats.errors, 3);
  const std::vector<std::pair<std::string, std::int64_t>> reasons = {{"error:NameError", 2}, {"error:ParseError", 1}};
  EXPECT_EQ(stats.error_reasons, reasons);
  EXPECT_EQ(error_reasons_text(stats), "{'error:NameError': 2, 'error:ParseError': 1}");

  // The output keeps each file's folder, so the two robot.urdf files do not collide. The second
  // repository called repo gets its root's name added, and .URDF.xacro is written out as .urdf.
  for (const char* f : {"repo/one/robot.urdf", "repo/two/robot.urdf", "repo@b/GPL/arm.urdf", "repo@b/free/arm.urdf"})
    EXPECT_TRUE(fs::is_regular_file(out / f)) << f;

  const std::string text = slurp(out / "manifest.json");
  EXPECT_NE(text.back(), '\n');
  const Json manifest = parse_json(text);
  const Json repos = parse_json(R"([
    {"dest": "repo", "license": "MIT", "license_class": "permissive"},
    {"dest": "repo@b", "license": "unknown", "license_class": "unknown"}])");
  // The second repository is "unknown" as a whole, because its only licence file lies in a
  // subfolder and does not speak for the rest.
  EXPECT_EQ(manifest.at("repos"), repos);
  EXPECT_EQ(manifest.at("stats").at("macro_only"), 1);
  // Licences per file: the GPL folder's own licence governs its file only.
  std::map<std::string, std::string> classes;
  // Gathering the classes by output path makes the checks below independent of the order of the
  // list.
  for (const Json& f : manifest.at("files")) classes[f.at("path")] = f.at("license_class");
  EXPECT_EQ(classes.at("repo@b/GPL/arm.urdf"), "nonpermissive");
  EXPECT_EQ(classes.at("repo@b/free/arm.urdf"), "unknown");
  EXPECT_EQ(classes.at("repo/one/robot.urdf"), "permissive");
  ASSERT_EQ(manifest.at("failures").size(), 3u);
  // A failure names its source with the repository's output name in front, not with the path on
  // disk.
  EXPECT_EQ(manifest.at("failures")[0].at("source"), "repo/bad1.xacro");

  // A root's download manifest names the licence; a class "unknown" there
  // leaves the search to the licence files.
  TempDir second;
  // The manifest says Apache-2.0 while the repository's own LICENSE is a GPL text, so the result
  // shows which of the two is believed.
  second.write("r/manifest.json", R"({"repos": [{"dest": "repo", "license": "Apache-2.0", "license_class": "permissive"}]})");
  second.write("r/repo/LICENSE", "GNU GENERAL PUBLIC LICENSE Version 3");
  // This one has no joints and is not written, which leaves the walker as the first entry under
  // "files".
  second.write("r/repo/arm.xacro", kLinksOnly);
  second.write("r/repo/legs/package.xml", package_xml("legs"));
  second.write("r/repo/legs/urdf/leg_macro.xacro", kLegMacro);
  second.write("r/repo/walker.xacro", kRobot);
  expand_harvest({second / "r"}, second / "out");
  const Json m2 = read_json_file(second / "out/manifest.json");
  EXPECT_EQ(m2.at("repos")[0].at("license"), "Apache-2.0");
  EXPECT_EQ(m2.at("files")[0].at("license"), "Apache-2.0");
}

// The real harvested corpus: every file written is accepted by urdfdom's
// check_urdf.
TEST(ExpandXacro, CorpusFilesPassCheckUrdf) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<fs::path> roots;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.is_directory()) roots.push_back(entry.path());
  // Directory iteration has no fixed order, while the order of the roots decides which of two
  // repositories with one name keeps it. Sorting makes the run repeatable.
  std::sort(roots.begin(), roots.end());
  TempDir dir;
  const HarvestStats stats = expand_harvest(roots, dir / "out");
  // These two guard against a corpus that yields nothing, for which the checks below would pass
  // without testing anything.
  EXPECT_GT(stats.expanded, 0);
  EXPECT_GT(stats.macro_only, 0);
  // Each candidate ends in exactly one of the four outcomes; skipped fragments are not candidates.
  EXPECT_EQ(stats.candidates, stats.expanded + stats.macro_only + stats.no_joints + stats.errors);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
    if (entry.path().extension() != ".urdf") continue;
    const std::string cmd = "check_urdf '" + entry.path().string() + "' >/dev/null 2>&1";
    // The result is 0 only if the shell found check_urdf and it accepted the file. Where the tool
    // is not installed the shell returns another status, so the test fails and does not skip.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << entry.path();
    ++checked;
  }
  // Equal counts mean that no output file was overwritten by another with the same path.
  EXPECT_EQ(checked, stats.expanded);
}

}  // namespace
}  // namespace kinemora::corpus
