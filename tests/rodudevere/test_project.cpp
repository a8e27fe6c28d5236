// The project store: the metadata file as python3 writes it, loading with
// its defaults and refusals, registration, history and snapshots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "rodudevere/project_fixtures.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rodudevere {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::TempDir;

using testing::python_dumps;

TEST(ProjectStore, MetadataIsWhatPythonWritesWithNonAsciiNamesEscaped) {
  TempDir dir;
  const std::string name = "Gelenkarm_\xc3\xa4";                      // ä
  // The emoji takes four bytes in UTF-8 and lies beyond U+FFFF, so it needs two escapes in JSON,
  // while ä needs one.
  const std::string source = "/cad/Gelenk \xc3\xa4 \xf0\x9f\x98\x80.stl";  // ä and an emoji
  testing::write_converted(dir.path(), name, source);
  SyncProject p = SyncProject::init(dir.path(), dir / (name + ".review.json"));
  // An empty source keeps the one the project already has, as the second history entry shows
  // below.
  p.record_sync("", "0 added, 0 removed, 1 modified joint(s)", 1, 0);

  ASSERT_TRUE(fs::exists(dir / (name + ".rodudevere.json")));
  const std::string text = read_text_file(p.meta_path());
  EXPECT_EQ(text, python_dumps(p.meta_path()));
  // ä is U+00E4. The emoji is U+1F600: less 0x10000 that leaves 0xF600, whose upper bits give d800
  // + 3d = d83d and whose lower ten give dc00 + 200 = de00.
  EXPECT_NE(text.find("Gelenk \\u00e4 \\ud83d\\ude00.stl"), std::string::npos);
  // unsigned char matters: where plain char is signed, bytes from 0x80 up are negative and would
  // pass the comparison.
  for (unsigned char c : text) ASSERT_LT(c, 0x80);
  // The file ends at the closing brace with no newline after it.
  EXPECT_EQ(text.back(), '}');

  const Json meta = parse_json(text);
  EXPECT_EQ(meta["schema"], "kinemora.rodudevere.project/1");
  EXPECT_EQ(meta["version"], 2);
  ASSERT_EQ(meta["history"].size(), 2u);
  EXPECT_EQ(meta["history"][0]["diff_summary"], "initial import");
  EXPECT_EQ(meta["history"][1]["source_input"], source);
  EXPECT_EQ(meta["history"][1]["carried"], 1);

  // An empty history is written as python3 writes it too.
  p.history.clear();
  // Clearing the history changes the object in memory alone until save_meta writes it.
  p.save_meta();
  EXPECT_EQ(read_text_file(p.meta_path()), python_dumps(p.meta_path()));
}

TEST(ProjectStore, InitRefusesAnExistingProjectAndKeepsItsHistory) {
  TempDir dir;
  testing::write_converted(dir.path(), "bot", "/cad/bot.stl");
  // init stores v1 at once, the review together with the project's URDF.
  SyncProject p = SyncProject::init(dir.path(), dir / "bot.review.json");
  EXPECT_EQ(p.versions(), std::vector<std::int64_t>{1});
  EXPECT_TRUE(fs::exists(p.version_dir(1) / "review.json"));
  EXPECT_TRUE(fs::exists(p.version_dir(1) / "robot.urdf"));
  // Adds a second entry, so that an init that started over would show as a lost version and a
  // shorter history.
  p.record_sync("/cad/bot2.stl", "1 added, 0 removed, 0 modified joint(s)", 0, 0);
  const std::string before = read_text_file(p.meta_path());

  EXPECT_THROW(SyncProject::init(dir.path(), dir / "bot.review.json"), ProjectExistsError);
  // The refusal must come before anything is written, so the metadata is compared byte for byte.
  EXPECT_EQ(read_text_file(p.meta_path()), before);
  const SyncProject loaded = SyncProject::load(dir.path());
  EXPECT_EQ(loaded.version, 2);
  EXPECT_EQ(loaded.history.size(), 2u);
  // A source that is not empty replaces the project's own, and record_sync has saved it, since
  // this object was loaded from disk.
  EXPECT_EQ(loaded.source_input, "/cad/bot2.stl");
}

TEST(ProjectStore, InitCopiesAReviewFromElsewhereAndNeedsTheFolder) {
  TempDir dir;
  testing::write_converted(dir / "elsewhere", "bot", "/cad/bot.stl");
  // The new file name has neither the project's name nor the usual suffix, so init may not depend
  // on either.
  fs::rename(dir / "elsewhere" / "bot.review.json", dir / "elsewhere" / "any name.json");
  // The folder has to exist beforehand, as init does not create it. The missing folder below is
  // refused and must not appear as a side effect.
  fs::create_directories(dir / "project");
  const SyncProject p = SyncProject::init(dir / "project", dir / "elsewhere" / "any name.json");
  EXPECT_EQ(read_text_file(p.review_path()), read_text_file(dir / "elsewhere" / "any name.json"));
  // The project's directory is the folder passed in, not the one the review came from.
  EXPECT_EQ(p.directory, dir / "project");
  EXPECT_FALSE(fs::exists(p.version_dir(1) / "robot.urdf"));  // no bot.urdf in the project

  EXPECT_THROW(SyncProject::init(dir / "missing", dir / "elsewhere" / "any name.json"), OutputDirError);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ProjectStore, LoadReadsDefaultsAndTheFirstFileByName) {
  TempDir dir;
  // The file that sorts last is written first, so picking by creation order would load the wrong
  // project.
  dir.write("b.rodudevere.json", R"({"name": "second"})");
  // Numbers are read leniently: the string "4" becomes 4 and 1.0 becomes 1.
  dir.write("a.rodudevere.json",
            R"({"name": "first", "version": "4", "history": [{"version": 1.0}, {"version": 2, "carried": 3}]})");
  const SyncProject p = SyncProject::load(dir.path());
  EXPECT_EQ(p.name, "first");
  EXPECT_EQ(p.version, 4);
  EXPECT_EQ(p.source_input, "");
  ASSERT_EQ(p.history.size(), 2u);
  // An entry needs just its version; the texts default to empty and the counts to 0.
  EXPECT_EQ(p.history[0], (SyncEntry{1, "", "", "", 0, 0}));
  EXPECT_EQ(p.history[1].carried, 3);

  TempDir only_name;
  only_name.write("x.rodudevere.json", R"({"name": "x"})");
  const SyncProject q = SyncProject::load(only_name.path());
  EXPECT_EQ(q.version, 1);
  EXPECT_TRUE(q.history.empty());
}

TEST(ProjectStore, LoadRefusesWhatIsNoProject) {
  TempDir empty;
  try {
    SyncProject::load(empty.path());
    FAIL();
  } catch (const ProjectNotFoundError& e) {
    EXPECT_EQ(e.message(), "no RodudeVere project (*.rodudevere.json) in " + empty.path().string());
  }
  // A folder that does not exist gives the same error as one without a project, not a filesystem
  // error.
  EXPECT_THROW(SyncProject::load(empty / "nowhere"), ProjectNotFoundError);

  struct Case {
    const char* text;
    const char* why;
  };
  // The name becomes part of file names in the folder, so separators, parent steps, spaces and an
  // empty name are refused. "4" is read as a version but "two" is not, and a history entry may
  // lack other fields but not its version.
  for (const Case& c : {Case{R"({"name": "../x"})", "a name that leaves the folder"},
                        Case{R"({"name": "a/b"})", "a name with a separator"},
                        Case{R"({"name": ""})", "an empty name"},
                        Case{R"({"name": "bad name"})", "a name no conversion makes"},
                        Case{R"({"source_input": "x"})", "no name"},
                        Case{R"({"name": "x", "version": "two"})", "a version that is no integer"},
                        Case{R"({"name": "x", "history": [{"carried": 1}]})", "an entry without version"}}) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    dir.write("p.rodudevere.json", c.text);
    EXPECT_THROW(SyncProject::load(dir.path()), InvalidProjectError);
  }
  TempDir broken;
  // Text that does not parse keeps the parser's own error type, apart from JSON that parses but
  // describes no project.
  broken.write("p.rodudevere.json", "{not json");
  EXPECT_THROW(SyncProject::load(broken.path()), JsonParseError);
}

TEST(ProjectStore, VersionsRecordAndSnapshots) {
  TempDir dir;
  testing::write_converted(dir.path(), "bot", "/cad/bot.stl");
  SyncProject p = SyncProject::init(dir.path(), dir / "bot.review.json");
  // v07 counts as 7, while vx and a bare v have no number and are skipped, as is the plain file v3
  // below. The result is sorted by number, so 2 comes before 10; v1 is from init.
  for (const char* d : {"versions/v10", "versions/v2", "versions/v07", "versions/vx", "versions/v"})
    fs::create_directories(dir / d);
  dir.write("versions/v3", "a file");
  EXPECT_EQ(p.versions(), (std::vector<std::int64_t>{1, 2, 7, 10}));
  // version_dir only forms the path and does not look at the disk, where v3 is a file here.
  EXPECT_EQ(p.version_dir(3), dir / "versions" / "v3");

  // record_sync counts on from the version in the object, 5 to 6, although a folder v10 exists.
  p.version = 5;
  p.record_sync("", "x", 0, 2);
  EXPECT_EQ(p.version, 6);
  EXPECT_EQ(p.history.back().source_input, "/cad/bot.stl");
  EXPECT_EQ(p.history.back().dropped, 2);

  // A snapshot of an older version leaves the version; a missing URDF keeps
  // the one an earlier snapshot left; CR LF becomes LF.
  dir.write("other.urdf", "<robot name=\"bot\">\r\n</robot>\r\n");
  EXPECT_EQ(p.snapshot(2, dir / "other.urdf"), dir / "versions" / "v2");
  EXPECT_EQ(read_text_file(dir / "versions" / "v2" / "robot.urdf"), "<robot name=\"bot\">\n</robot>\n");
  // Without a second argument snapshot takes the project's own URDF. With that removed there is
  // nothing to copy, and the robot.urdf already in v2 has to survive.
  fs::remove(dir / "bot.urdf");
  p.snapshot(2);
  EXPECT_EQ(read_text_file(dir / "versions" / "v2" / "robot.urdf"), "<robot name=\"bot\">\n</robot>\n");
  EXPECT_EQ(p.version, 6);

  dir.write("bad.urdf", std::string("\xff\xfe", 2));
  EXPECT_THROW(p.snapshot(3, dir / "bad.urdf"), std::runtime_error);
}

}  // namespace
}  // namespace kinemora::rodudevere
