// The file-backed index built from catalogs made here and from the real
// corpus: entry filters and skip reasons, $(find) against the datasets'
// package.xml files (one map per build), paths kept inside their repository,
// the written bytes read back by python3, and every row accepted by
// check_urdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "../corpus/corpus_data.hpp"
#include "kinemora/corpus/catalog.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/retrieval/file_index.hpp"
#include "kinemora/retrieval/robot_index.hpp"
#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/package_index.hpp"
#include "python_json_check.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {
namespace fs = std::filesystem;

// Ends in a slash so that a rel_path can be appended directly. It is relative to the project root,
// as the catalog's path field is.
constexpr const char* kRepo = "datasets/src/acme__bots/";

std::string package_xml(const std::string& name) {
  return "<?xml version=\"1.0\"?><package format=\"3\"><name>" + name + "</name></package>";
}

// Only base_link has geometry, a 0.2 x 0.2 x 0.1 box, so the expected bounding box can be read
// straight off the text. The single revolute joint gives a row whose class and drive type are both
// arm.
const char* kArm = R"(<robot name="arm">
  <link name="base_link"><collision><geometry><box size="0.2 0.2 0.1"/></geometry></collision></link>
  <link name="upper_arm"/>
  <joint name="shoulder" type="revolute"><parent link="base_link"/><child link="upper_arm"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>)";

// One catalog entry of the fixture repository.
Json entry(const std::string& rel, const std::string& fmt = "urdf", const std::string& licence_class = "permissive",
           const std::string& kind = "robot") {
  // The defaults pass every filter of the build, so a test changes just the field it is about. The
  // path is the repository prefix plus rel, and duplicate_of is an explicit null, meaning the
  // entry is no duplicate.
  return Json{{"kind", kind},         {"fmt", fmt},  {"license_class", licence_class}, {"license", "MIT"},
              {"duplicate_of", nullptr}, {"path", kRepo + rel}, {"repo", "acme__bots"},     {"rel_path", rel}};
}

// A project root with one harvested repository under datasets/.
struct Fixture {
  // Must stay declared before root, which is initialised from dir.path(); members are built in
  // declaration order.
  testing::TempDir dir;
  fs::path root = dir.path();
  Fixture() {
    // The name is padded with spaces and a newline on purpose: $(find bot_description) resolves
    // only if the package scan trims the element's text.
    dir.write(std::string(kRepo) + "bot_description/package.xml", package_xml("  bot_description \n"));
    dir.write(std::string(kRepo) + "bot_description/urdf/parts.xacro", R"(<robot xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:macro name="limb" params="name"><link name="${name}"/></xacro:macro>
</robot>)");
    // Expansion has to follow the include and then call the macro it brings in. The result is two
    // links, base_link and gripper_finger, joined by one prismatic joint; without the include the
    // joint's child link would not exist.
    dir.write(std::string(kRepo) + "bot_description/urdf/bot.urdf.xacro", R"(<robot name="bot" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:include filename="$(find bot_description)/urdf/parts.xacro"/>
  <link name="base_link"/>
  <xacro:limb name="gripper_finger"/>
  <joint name="j" type="prismatic"><parent link="base_link"/><child link="gripper_finger"/>
    <axis xyz="1 0 0"/><limit lower="0" upper="0.1" effort="1" velocity="1"/></joint>
</robot>)");
    dir.write(std::string(kRepo) + "other.urdf.xacro", R"(<robot name="o" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:include filename="$(find unknown_pkg)/x.xacro"/><link name="a"/></robot>)");
    dir.write(std::string(kRepo) + "arm.urdf", kArm);
    dir.write(std::string(kRepo) + "links_only.urdf", R"(<robot name="l"><link name="plate"/></robot>)");
    dir.write(std::string(kRepo) + "floating.urdf", R"(<robot name="f"><link name="a"/><link name="b"/>
  <joint name="j" type="floating"><parent link="a"/><child link="b"/></joint></robot>)");
    // The joint's child link, elsewhere, is declared nowhere in the file, so the text is
    // well-formed XML but not a complete robot.
    dir.write(std::string(kRepo) + "fragment.urdf", R"(<robot name="g"><link name="a"/>
  <joint name="j" type="fixed"><parent link="a"/><child link="elsewhere"/></joint></robot>)");
    dir.write(std::string(kRepo) + "broken.urdf", "<robot><link name='a'>");
    dir.write("outside.urdf", kArm);
    // The link's target is the valid arm text, so its content gives no reason to skip the entry;
    // what differs from arm.urdf is that the real file lies outside the repository.
    fs::create_symlink(root / "outside.urdf", root / (std::string(kRepo) + "escape.urdf"));
  }
  fs::path catalog(const Json& entries) const { return dir.write("catalog.json", entries.dump()); }
};

TEST(FileIndex, FiltersSkipsAndFindResolution) {
  Fixture f;
  Json escaping = entry("../outside.urdf");
  escaping["path"] = "datasets/src/outside.urdf";
  // The key is removed altogether, not set to null, yet the row is expected to carry an explicit
  // null repo.
  Json no_repo = entry("arm.urdf");
  no_repo.erase("repo");
  Json arm = entry("arm.urdf");
  // The two bytes are the UTF-8 form of one accented letter; the check on index_text below expects
  // it written as an ASCII escape.
  arm["license"] = "Licence caf\xc3\xa9";
  Json duplicate = entry("arm.urdf");
  duplicate["duplicate_of"] = "src/acme__bots/arm.urdf";
  const Json entries = Json::array({
      entry("bot_description/urdf/bot.urdf.xacro", "xacro"),  // indexed through $(find)
      entry("bot_description/urdf/parts.xacro", "xacro"),      // macros only: skipped
      entry("other.urdf.xacro", "xacro"),                      // unknown package: skipped
      arm,                                                     // indexed
      entry("links_only.urdf"),                                // indexed, no joints
      entry("floating.urdf"), entry("fragment.urdf"), entry("broken.urdf"), entry("deleted.urdf"),
      entry("escape.urdf"),  // a link out of the repository: skipped
      escaping,              // a rel_path that climbs out: skipped
      no_repo,               // indexed, repo null
      // Never seen: other formats, licences, kinds, duplicates, odd case.
      entry("arm.urdf", "sdf"), entry("arm.urdf", "mjcf"), entry("arm.urdf", "urdf", "nonpermissive"),
      entry("arm.urdf", "urdf", "unknown"), entry("arm.urdf", "urdf", "Permissive"),
      entry("arm.urdf", "urdf", "permissive", "object"), duplicate, Json{{"kind", "robot"}}});
  const FileIndexBuild build = build_file_index(f.catalog(entries), f.root, f.root / "datasets");
  // Entries dropped by the filters do not count as seen. Of the 20 entries the last 8 are filtered
  // out, which leaves 12: 4 become rows and 8 are skipped.
  EXPECT_EQ(build.seen, 12);
  EXPECT_EQ(build.skipped, 8);
  const Json& rows = build.index["robots"];
  ASSERT_EQ(build.index["n_robots"], 4);
  std::vector<std::string> paths;
  for (const Json& r : rows) paths.push_back(r["rel_path"]);
  // Rows keep the catalog's order. arm.urdf appears twice because two entries name it with a null
  // duplicate_of; the build goes by that field and does not merge equal paths.
  EXPECT_EQ(paths, (std::vector<std::string>{"bot_description/urdf/bot.urdf.xacro", "arm.urdf", "links_only.urdf",
                                             "arm.urdf"}));
  EXPECT_EQ(rows[0]["dof"]["prismatic"], 1);
  // The link name gripper_finger comes from the macro call, so finding finger shows both that the
  // names were taken after expansion and that they are split at the underscore.
  EXPECT_NE(std::find(rows[0]["tokens"].begin(), rows[0]["tokens"].end(), "finger"), rows[0]["tokens"].end());
  EXPECT_EQ(rows[1]["robot_class"], "arm");
  EXPECT_EQ(rows[1]["drive_type"], "arm");
  EXPECT_EQ(rows[1]["dims"].dump(), R"({"bbox_m":[0.2,0.2,0.1]})");
  EXPECT_EQ(rows[2]["dof"]["movable"], 0);
  EXPECT_TRUE(rows[3]["repo"].is_null());
  EXPECT_NE(index_text(build.index).find("\"license\": \"Licence caf\\u00e9\","), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
  // The order matters as well as the names: the keys are compared as a sequence, so moving a field
  // in the row changes the written index and fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "rel_path", "path", "license", "license_class", "drive_type", "dof",
                                            "type_hist", "tokens", "robot_class", "dims"}));
}

// Two builds in one process over two roots whose packages share a name: each
// resolves $(find) against its own datasets.
TEST(FileIndex, EachBuildUsesItsOwnPackageMap) {
  std::vector<std::string> seen_tokens;
  testing::TempDir a;
  testing::TempDir b;
  // Both roots use the same relative paths and the same package name; only the link name differs.
  // A package map kept from the first build would resolve shared to the first root and give alpha
  // twice.
  for (auto* dir : {&a, &b}) {
    const std::string part = dir == &a ? "alpha" : "beta";
    dir->write(std::string(kRepo) + "shared/package.xml", package_xml("shared"));
    dir->write(std::string(kRepo) + "shared/part.xacro",
               "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><link name=\"" + part + "_plate\"/></robot>");
    dir->write(std::string(kRepo) + "top.urdf.xacro",
               "<robot name=\"t\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">"
               "<xacro:include filename=\"$(find shared)/part.xacro\"/></robot>");
    const fs::path catalog = dir->write("catalog.json", Json::array({entry("top.urdf.xacro", "xacro")}).dump());
    const FileIndexBuild build = build_file_index(catalog, dir->path(), dir->path() / "datasets");
    // Fatal, because the next line reads row 0 and needs it to exist.
    ASSERT_EQ(build.index["n_robots"], 1);
    seen_tokens.push_back(build.index["robots"][0]["tokens"].dump());
  }
  EXPECT_EQ(seen_tokens, (std::vector<std::string>{R"(["acme","alpha","bots","plate"])",
                                                   R"(["acme","beta","bots","plate"])"}));
}

TEST(FileIndex, EmptyAndBrokenCatalogs) {
  testing::TempDir dir;
  const FileIndexBuild none = build_file_index(dir.write("c.json", "[]"), dir.path(), dir / "datasets");
  // Fixes the exact layout for an empty index: one space of indent, an empty array on one line and
  // no newline at the end. The datasets folder was never created here, and the build still
  // succeeds.
  EXPECT_EQ(index_text(none.index), "{\n \"version\": 1,\n \"n_robots\": 0,\n \"robots\": []\n}");
  EXPECT_EQ(none.seen, 0);
  EXPECT_THROW(build_file_index(dir.write("d.json", "{}"), dir.path(), dir / "datasets"), std::invalid_argument);
  EXPECT_THROW(build_file_index(dir.write("e.json", "[{"), dir.path(), dir / "datasets"), JsonParseError);
  // This entry has the kind, licence class and format the filters want but no paths, and it stops
  // the whole build instead of counting as skipped. Compare the entry holding only a kind in the
  // first test, which the filters drop quietly.
  EXPECT_THROW(build_file_index(dir.write("f.json", R"([{"kind": "robot", "license_class": "permissive", "fmt": "urdf"}])"),
                                dir.path(), dir / "datasets"),
               std::invalid_argument);
}

// The real corpus, catalogued by the catalog writer with absolute roots.
class CorpusFileIndex : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one catalog and one build. Without a corpus it
  // returns early and leaves dir_ and build_ null.
  static void SetUpTestSuite() {
    corpus_ = testing::corpus_dir();
    if (corpus_.empty()) return;
    // Resolved before anything is derived from it, so that the catalogued paths and corpus_ share
    // one prefix; DriveTypes later takes row paths relative to it.
    corpus_ = fs::canonical(corpus_);
    dir_ = new testing::TempDir();
    std::vector<fs::path> roots;
    for (const auto& e : fs::directory_iterator(corpus_))
      if (e.is_directory()) roots.push_back(e.path());
    // Directory iteration has no specified order; sorting makes the catalog, and with it the row
    // order, repeatable.
    std::sort(roots.begin(), roots.end());
    corpus::build(roots, dir_->path() / "catalog", std::nullopt);
    // The catalogued paths are absolute, so the project root passed here is the filesystem root.
    build_ = new FileIndexBuild(build_file_index(dir_->path() / "catalog/catalog.json", "/", corpus_));
  }
  static void TearDownTestSuite() {
    delete build_;
    delete dir_;
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, and the bodies dereference build_, which
    // is null in that case.
    if (corpus_.empty()) GTEST_SKIP() << "no corpus";
  }
  static const Json& rows() { return build_->index["robots"]; }
  static fs::path corpus_;
  static testing::TempDir* dir_;
  static FileIndexBuild* build_;
};
fs::path CorpusFileIndex::corpus_;
testing::TempDir* CorpusFileIndex::dir_ = nullptr;
FileIndexBuild* CorpusFileIndex::build_ = nullptr;

TEST_F(CorpusFileIndex, WrittenIndexIsWhatPythonWrites) {
  // Nothing here creates the deep folder, so the writer has to make missing parent folders.
  const fs::path out = dir_->path() / "deep/urdf_index.json";
  write_robot_index(build_->index, out);
  EXPECT_EQ(testing::python_json_check(out, "doc['n_robots'] == len(doc['robots'])"), "True True\n");
  // Guards against a corpus that yields few or no rows, where the per-row loops of the other tests
  // would pass without checking much.
  EXPECT_GT(rows().size(), 50u);
  EXPECT_EQ(build_->seen, static_cast<int>(rows().size()) + build_->skipped);
}

TEST_F(CorpusFileIndex, DriveTypes) {
  std::map<std::string, std::string> drive;  // stem -> drive type
  std::map<std::string, std::set<std::string>> by_source;
  for (const Json& r : rows()) {
    const std::string path = r["path"];
    // The first path component below the corpus: a file at abb/x/y.urdf under it belongs to source
    // abb.
    const std::string source = fs::path(path).lexically_relative(corpus_).begin()->string();
    by_source[source].insert(r["drive_type"].get<std::string>());
    // Keyed by file name with its extension; when two rows share a name, the later one wins.
    drive[fs::path(path).filename().string()] = r["drive_type"];
  }
  for (const char* tb : {"turtlebot3_burger.urdf", "turtlebot3_waffle.urdf", "turtlebot3_waffle_pi.urdf"})
    EXPECT_EQ(drive[tb], "diff_drive") << tb;
  for (const char* quadruped : {"a1.urdf", "go1.urdf", "aliengo.urdf", "laikago.urdf"})
    EXPECT_EQ(drive[quadruped], "legged") << quadruped;
  // Comparing whole sets requires at least one row from the source and no drive type other than
  // arm among its rows.
  for (const char* source : {"xarm_ros", "ros_kortex", "abb", "moveit_resources"})
    EXPECT_EQ(by_source[source], (std::set<std::string>{"arm"})) << source;
}

TEST_F(CorpusFileIndex, XacroWithAbsentConfigsIsSkipped) {
  const Json catalog = read_json_file(dir_->path() / "catalog/catalog.json");
  int ur_seen = 0;
  for (const Json& e : catalog)
    if (e["path"].get<std::string>().find("/universal_robot/") != std::string::npos && e["kind"] == "robot" &&
        e["license_class"] == "permissive" && e["duplicate_of"].is_null() && e["fmt"] == "xacro")
      ++ur_seen;
  EXPECT_GT(ur_seen, 0);
  for (const Json& r : rows()) EXPECT_EQ(r["path"].get<std::string>().find("/universal_robot/"), std::string::npos);
  EXPECT_GE(build_->skipped, ur_seen);
}

TEST_F(CorpusFileIndex, RowsLieInTheirRepositoryAndPassCheckUrdf) {
  const xacro::Inputs inputs{.packages = xacro::scan_package_index({corpus_}, 16), .roots = {corpus_}};
  int checked = 0;
  for (const Json& r : rows()) {
    const fs::path file = r["path"].get<std::string>();
    const std::string rel = r["rel_path"];
    const std::string text = file.string();
    ASSERT_TRUE(text.ends_with("/" + r["repo"].get<std::string>() + "/" + rel)) << text;
    // Cutting rel off the end leaves the repository folder with its trailing slash; the assertion
    // above guarantees that the text ends that way.
    const fs::path folder = text.substr(0, text.size() - rel.size());
    // Both sides are resolved, so a symlink leading out of the repository is caught. The added
    // slash stops a folder named bots from matching a sibling named bots2.
    EXPECT_TRUE(fs::canonical(file).string().starts_with(fs::canonical(folder).string() + "/")) << text;
    const xacro::ExpansionResult expanded = xacro::expand_xacro_if_needed(file, inputs);
    ASSERT_FALSE(expanded.error) << text << ": " << *expanded.error;
    // Numbered names keep robots with equal file names apart.
    const fs::path flat = dir_->write("flat/" + std::to_string(checked) + ".urdf", expanded.urdf_text);
    const std::string cmd = "check_urdf '" + flat.string() + "' >/dev/null 2>&1";
    // Only the exit status counts, as the output is discarded. If check_urdf is not installed the
    // shell returns non-zero and every row fails.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(rows().size()));
}

}  // namespace
}  // namespace kinemora::retrieval
