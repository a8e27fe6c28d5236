// The unit registry and the twin builds over a project without CAD (no
// export): serials, records, staleness and the review documents of units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/fleet/twins.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "support/review_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::fleet {
namespace {
namespace fs = std::filesystem;

TEST(Fleet, SafeSerials) {
  // Separators and bytes that are not valid text turn into underscores, and underscores at the
  // ends are dropped while inner ones stay: "../x" ends as "x", so a serial cannot climb out of
  // the units folder. Hyphens, letters and digits survive, also outside ASCII. When nothing is
  // left the name is "unit".
  const std::pair<const char*, const char*> cases[] = {
      {"SN-17", "SN-17"}, {"A/B 7", "A_B_7"}, {"../x", "x"},     {"_a_", "a"},         {"a__b", "a__b"},
      {"-x-", "-x-"},     {"", "unit"},       {"/", "unit"},     {"..", "unit"},       {"Größe_7", "Größe_7"},
      {"42", "42"},       {"SN 7", "SN_7"},   {"a\\b\tc", "a_b_c"}, {"x\xff", "x"},    {"٣٤/Ⅻ", "٣٤_Ⅻ"},
  };
  for (const auto& [raw, safe] : cases) {
    EXPECT_EQ(safe_serial(raw), safe) << raw;
    EXPECT_EQ(safe_serial(safe), safe) << raw;  // idempotent
  }
  Fleet f{"p", "arm", {}};
  // The mapping is not one to one: serials that differ only in their separators share a folder,
  // here A_1.
  EXPECT_EQ(f.unit_dir("A/1"), f.unit_dir("A 1"));
  EXPECT_EQ(f.unit_dir("A/1"), fs::path("p") / "units" / "A_1");
}

TEST(Fleet, RegistryLoadAndSave) {
  kinemora::testing::TempDir dir;
  // A project without a registry file loads as an empty fleet; the second argument supplies the
  // master name in that case.
  EXPECT_EQ(Fleet::load(dir.path()).master_name, "");
  EXPECT_EQ(Fleet::load(dir.path(), "arm").master_name, "arm");

  // The fields of a record are the serial, the master version, the time of the update, the number
  // of calibrated joints and the notes.
  Fleet f{dir.path(), "arm", {{"A_1", 2, "2026-01-01T00:00:00Z", 3, "homed \xc3\xa9"}, {"B", 1, "", 0, ""}}};
  f.save();
  const std::string text = read_text_file(dir / "fleet.json");
  // The file stays ASCII, with the accented letter written as an escape.
  EXPECT_NE(text.find("homed \\u00e9"), std::string::npos);
  const Fleet back = Fleet::load(dir.path(), "other");
  // The name stored in the file wins over the one passed to load, which is only a fallback.
  EXPECT_EQ(back.master_name, "arm");
  EXPECT_EQ(back.units, f.units);
  EXPECT_EQ(back.get("A_1")->master_version, 2);
  EXPECT_EQ(back.get("A/1"), nullptr);  // the raw form is not made safe

  // An empty fleet still writes its list, as [] and not as null.
  Fleet{dir.path(), "arm", {}}.save();
  EXPECT_NE(read_text_file(dir / "fleet.json").find("\"units\": []"), std::string::npos);

  // Reading is lenient where a value has a clear integer or text form: serial 7 becomes "7",
  // version "3" becomes 3 and a joint count of 2.9 is cut to 2. Absent fields take their defaults,
  // with 1 as the master version.
  dir.write("fleet.json", R"({"units": [{"serial": 7}, {"serial": "x", "master_version": "3", "calibrated_joints": 2.9}]})");
  const Fleet loose = Fleet::load(dir.path(), "arm");
  EXPECT_EQ(loose.units[0], (UnitRecord{"7", 1, "", 0, ""}));
  EXPECT_EQ(loose.units[1].master_version, 3);
  EXPECT_EQ(loose.units[1].calibrated_joints, 2);

  // Refused are a root that is not an object, a unit without a serial, a null version and the text
  // "2.5": a number may lose its fraction, a string may not have one.
  const char* refused[] = {R"([])", R"({"units": [{"notes": ""}]})", R"({"units": [{"serial": "a", "master_version": null}]})",
                           R"({"units": [{"serial": "a", "calibrated_joints": "2.5"}]})"};
  for (const char* t : refused) {
    dir.write("fleet.json", t);
    EXPECT_THROW(Fleet::load(dir.path()), InvalidRegistryError) << t;
  }
  dir.write("fleet.json", "{");
  // Broken JSON keeps its own exception type, apart from a registry of the wrong shape, and its
  // message starts with the path of the file.
  try {
    Fleet::load(dir.path());
    ADD_FAILURE() << "a registry that is not JSON loaded";
  } catch (const JsonParseError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with((dir / "fleet.json").string() + ": ")) << e.what();
  }
  // Saving does not create the project folder.
  EXPECT_THROW((Fleet{dir / "nowhere", "arm", {}}.save()), OutputDirError);
}

// A project "bot" (base -> arm fixed, arm -> tip revolute) without a source.
fs::path make_project(const kinemora::testing::TempDir& dir) {
  const fs::path project = dir / "project";
  fs::create_directories(project);
  kinemora::testing::two_joint_review("").save(project / "bot.review.json");
  rodudevere::SyncProject::init(project, project / "bot.review.json");
  return project;
}

TEST(Fleet, BuildWithoutExportRegistersTheUnit) {
  kinemora::testing::TempDir dir;
  const fs::path project = make_project(dir);
  // The calibration names the joint by its child link, "tip". That is the second joint of the
  // project, so joints[1] is the one that changes below.
  UnitCalibration cal{"SN 7", "homed", {{"tip", JointCalibration{0.1}}}, {}};
  // The last argument switches the export off, so a project without a source can be built and no
  // URDF path comes back.
  const UnitBuild b = build_unit(project, &cal, std::nullopt, std::nullopt, false);
  EXPECT_EQ(b.serial, "SN_7");
  EXPECT_EQ(b.directory, project / "units" / "SN_7");
  EXPECT_EQ(b.review_path, project / "units" / "SN_7" / "bot_SN_7.review.json");
  EXPECT_EQ(b.urdf_path, std::nullopt);
  EXPECT_EQ(b.summary(), "unit SN_7: 1 calibrated joint(s) -> (no urdf)");
  // The calibration file and the limits_source mark keep the identifier as given, "SN 7", while
  // folder, file names and record use the safe form.
  EXPECT_EQ(UnitCalibration::load(b.directory / "calibration.json").unit_id, "SN 7");
  EXPECT_FALSE(fs::exists(b.directory / ".build"));
  const review::ReviewDocument twin = load_unit_review(project, "SN 7");
  EXPECT_EQ(twin.robot_name, "bot_SN_7");
  EXPECT_EQ(twin.joints[1].limits_source, "calibration:SN 7");
  // A joint without a calibration entry must stay equal to the master's.
  EXPECT_EQ(twin.joints[0], review::ReviewDocument::load(project / "bot.review.json").joints[0]);

  // Another unit named by its given serial, an empty identifier filled in.
  UnitCalibration other{"other", "", {}, {}};
  // A serial passed by the caller decides the folder and the record, but it does not overwrite the
  // identifier inside the calibration.
  EXPECT_EQ(build_unit(project, &other, "x/y", std::nullopt, false).serial, "x_y");
  EXPECT_EQ(UnitCalibration::load(project / "units" / "x_y" / "calibration.json").unit_id, "other");
  UnitCalibration blank{"", "", {}, {}};
  const UnitBuild u = build_unit(project, &blank, std::nullopt, std::nullopt, false);
  EXPECT_EQ(u.serial, "unit");
  // build_unit writes through the pointer: an empty identifier is filled in on the caller's own
  // object as well.
  EXPECT_EQ(blank.unit_id, "unit");
  EXPECT_TRUE(u.applied.empty());
  review::ReviewDocument same = load_unit_review(project, "unit");
  // With nothing calibrated the robot name is the only difference from the master, so after
  // resetting it the whole documents must be equal.
  same.robot_name = "bot";
  EXPECT_EQ(same, review::ReviewDocument::load(project / "bot.review.json"));

  Fleet f = Fleet::load(project);
  ASSERT_EQ(f.units.size(), 3u);
  EXPECT_EQ(f.master_name, "bot");
  EXPECT_EQ(f.units[0].serial, "SN_7");
  EXPECT_EQ(f.units[0].calibrated_joints, 1);
  EXPECT_EQ(f.units[0].notes, "homed");
  // The time changes from run to run, so only the length of the stamp is compared.
  EXPECT_EQ(f.units[0].updated.size(), std::string("2026-01-01T00:00:00Z").size());
  EXPECT_TRUE(stale_units(project).empty());

  // The project records version 3: every unit is stale until rebuilt, and a
  // rebuild from the unit's own calibration file keeps its place.
  rodudevere::SyncProject p = rodudevere::SyncProject::load(project);
  p.version = 3;
  p.save_meta();
  EXPECT_EQ(stale_units(project).size(), 3u);
  // Without its calibration file x_y cannot be rebuilt. The rebuild passes over it and returns two
  // builds instead of failing.
  fs::remove(project / "units" / "x_y" / "calibration.json");
  const std::vector<UnitBuild> rebuilt = rebuild_units(project, std::nullopt, false);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0].serial, "SN_7");
  EXPECT_EQ(rebuilt[0].applied, b.applied);
  EXPECT_EQ(rebuilt[1].serial, "unit");
  f = Fleet::load(project);
  // The skipped unit keeps its record with the old master version, which is why it is the one left
  // stale at the end.
  EXPECT_EQ(f.units.size(), 3u);
  EXPECT_EQ(f.units[0].master_version, 3);
  const std::vector<UnitRecord> stale = stale_units(project);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].serial, "x_y");
}

TEST(Fleet, UnitReviewLookup) {
  kinemora::testing::TempDir dir;
  const fs::path project = make_project(dir);
  EXPECT_THROW(load_unit_review(project, "never"), UnitNotFoundError);
  UnitCalibration cal{"A/1", "", {}, {}};
  build_unit(project, &cal, std::nullopt, std::nullopt, false);
  review::ReviewDocument first = load_unit_review(project, "A/1");
  first.robot_name = "aaa";
  // Two review documents now lie in the folder. The lookup returns a.review.json, whose name sorts
  // ahead of bot_A_1.review.json, so an extra document there can take the place of the built one.
  first.save(project / "units" / "A_1" / "a.review.json");
  EXPECT_EQ(load_unit_review(project, "A/1").robot_name, "aaa");
  EXPECT_THROW(build_unit(dir / "none", &cal), rodudevere::ProjectNotFoundError);
  // The temporary TempDir lives until the end of the full expression, so its folder is still there
  // while rebuild_units reads it. A project without units gives an empty list.
  EXPECT_EQ(rebuild_units(make_project(kinemora::testing::TempDir{})).size(), 0u);
}

}  // namespace
}  // namespace kinemora::fleet
