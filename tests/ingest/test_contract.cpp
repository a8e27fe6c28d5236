// The assembly contract reader: units and transforms, declared joints, and
// the message of every defect it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "ingest/mesh_fixtures.hpp"
#include "kinemora/ingest/contract.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ingest {
namespace {
namespace fs = std::filesystem;

// Each test gets a folder with two unit cubes, base at the origin and arm one unit higher in z,
// beside an assembly.json that write() replaces on each call. Mesh paths are relative to that
// folder, so a mesh must be on disk before a contract naming it is loaded.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("base.stl", testing::ascii_stl({{"base", {0, 0, 0}, 1.0}}));
    dir.write("meshes/arm.stl", testing::ascii_stl({{"arm", {0, 0, 1}, 1.0}}));
  }
  fs::path write(const Json& doc) const { return dir.write("assembly.json", doc.dump()); }
  std::string refusal(const Json& doc) const { return refusal_of(write(doc)); }
  // Turns a load into a string that a table can compare. A contract that loads gives <accepted>,
  // which matches no expected message; an exception of another type is not caught and fails the
  // test by itself.
  static std::string refusal_of(const fs::path& path) {
    try {
      load_contract(path);
    } catch (const ContractError& e) {
      return e.what();
    }
    return "<accepted>";
  }
  // Loads as it stands, so a test can change one thing and see the effect of that alone. base is
  // parts[0] and arm is parts[1], and the tests edit and check them by these positions.
  static Json two_parts(Json joints = Json::array()) {
    return {{"schema", "kinemora.assembly/1"},
            {"parts", {{{"name", "base"}, {"mesh", "base.stl"}}, {{"name", "arm"}, {"mesh", "meshes/arm.stl"}}}},
            {"joints", joints}};
  }
  // The axis has length 5, so a reader that kept it as written would not give (0, 0, 1). Keys in
  // extra replace those of the same name or are added, which is how a case puts in a null type or
  // a bad axis.
  static Json hinge(Json extra = Json::object()) {
    Json j = {{"parent", "base"}, {"child", "arm"}, {"type", "revolute"}, {"axis", {0, 0, 5}}};
    j.update(extra);
    return j;
  }
  testing::TempDir dir;
};

// The two joints run in opposite directions between the same parts, base->arm and arm->base. The
// reader accepts the loop, and both parts then have a parent.
TEST_F(Contract, ReadsPartsAndDeclaredJointsInTheFileUnit) {
  Json doc = two_parts({hinge({{"origin", {10, 0, 0}}, {"limits", {-1.57, 1.57}}, {"actuated", "no"}}),
                        {{"parent", "arm"}, {"child", "base"}, {"type", "PRISMATIC"}, {"axis", {1, 0, 0}},
                         {"limits", {0, 50}}, {"actuated", false}, {"source", "slider-mate"}, {"confidence", "0.5"}}});
  // Blanks and letter case do not matter in a unit, so lengths here are multiplied by 0.001. A
  // joint type may be in capitals but is stricter about blanks: ' revolute' is refused in
  // RefusalMessages.
  doc["units"] = " MM ";
  doc["source"] = "fusion";
  doc["name"] = "ignored";
  // Row-major, so the translation is the last column, and it counts in the file's unit. The arm's
  // x range 0..1 becomes 100..101 mm, or 0.100..0.101 m.
  doc["parts"][1]["transform"] = {{1, 0, 0, 100}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  doc["parts"][1]["mass"] = 0.25;
  const auto [parts, joints] = load_contract(write(doc));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].mesh.name, "arm");
  EXPECT_NEAR(parts[1].mesh.vertices.col(0).minCoeff(), 0.1, 1e-12);  // (0 + 100) mm
  EXPECT_NEAR(parts[1].mesh.vertices.col(2).maxCoeff(), 0.002, 1e-12);
  EXPECT_EQ(parts[1].mesh.is_watertight, true);
  // Mass is in kilograms whatever the length unit, so 0.25 comes through unscaled; a part that
  // declares none has no value, not zero.
  EXPECT_EQ(parts[1].mesh.mass, 0.25);
  EXPECT_FALSE(parts[0].mesh.mass);
  EXPECT_EQ(parts[0].parent_index, 1);  // the later joint names base as child
  EXPECT_EQ(parts[1].parent_index, 0);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  // (0, 0, 5) divided by its length; being a direction, the axis takes no unit scale.
  EXPECT_EQ(joints[0].axis, (Triple{0, 0, 1}));
  EXPECT_NEAR(joints[0].origin_xyz[0], 0.01, 1e-15);
  EXPECT_EQ(joints[0].limits, (std::pair{-1.57, 1.57}));  // radians are not scaled
  EXPECT_EQ(joints[0].limits_source, "contract:declared");
  EXPECT_TRUE(model::has_protected_limits(joints[0]));
  EXPECT_EQ(joints[0].actuated, true);  // any non-empty text counts as true
  // The document's source gets the prefix contract:, but a joint's own source, like slider-mate
  // below, wins over it and is kept as written.
  EXPECT_EQ(joints[0].source, "contract:fusion");
  EXPECT_EQ(joints[1].kind, JointKind::PRISMATIC);
  EXPECT_NEAR(joints[1].limits->second, 0.05, 1e-15);
  EXPECT_EQ(joints[1].actuated, false);
  EXPECT_EQ(joints[1].source, "slider-mate");
  EXPECT_EQ(joints[1].confidence, 0.5);
}

TEST_F(Contract, FlatAndNestedTransformsAndDefaults) {
  // A two-number axis would be refused on a revolute joint. A fixed joint needs no axis, so here
  // the value is neither refused nor kept.
  Json doc = two_parts({{{"parent", "base"}, {"child", "arm"}, {"axis", {0, 0}}}});  // no type: fixed
  // A quarter turn about z that sends (x, y) to (-y, x). Its matrix is not symmetric, so reading
  // the sixteen numbers column by column would turn the arm the other way and the two vertex sets
  // would differ.
  doc["parts"][1]["transform"] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto [flat_parts, flat_joints] = load_contract(write(doc));
  doc["parts"][1]["transform"] = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const auto [nested_parts, joints] = load_contract(write(doc));
  EXPECT_EQ(flat_parts[1].mesh.vertices, nested_parts[1].mesh.vertices);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  EXPECT_FALSE(joints[0].axis);
  EXPECT_FALSE(joints[0].limits_source);
  // Without a source in the document the label falls back to cad, and without a unit (null) the
  // scale is 1.
  EXPECT_EQ(joints[0].source, "contract:cad");
  EXPECT_EQ(contract_unit_scale(Json()), 1.0);
  EXPECT_EQ(contract_unit_scale("inch"), 0.0254);
}

// Declared travel along a line is a length in the file's unit; an angle is not.
TEST_F(Contract, LinearTravelLimitsAreScaledAnglesAreNot) {
  const struct {
    const char* type;
    // Upper limit expected from a declared 50 with mm as the unit: 50 * 0.001 = 0.05 for linear
    // travel, 50 untouched for an angle. The lower limit is 0, which no scale changes, so it is
    // not checked.
    double hi;
  } cases[] = {{"prismatic", 0.05}, {"screw", 0.05}, {"planar", 0.05}, {"revolute", 50}, {"continuous", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Json doc = two_parts({hinge({{"type", c.type}, {"limits", {0, 50}}})});
    doc["units"] = "mm";
    const auto [parts, joints] = load_contract(write(doc));
    ASSERT_TRUE(joints.at(0).limits);
    EXPECT_NEAR(joints[0].limits->second, c.hi, 1e-12);
  }
}

// A 3MF or COLLADA mesh that states its unit is read in metres: the
// contract's unit sizes the placement, never those coordinates a second time.
// A COLLADA file without a unit is in the contract's unit, like an STL.
TEST_F(Contract, MeshThatStatesItsUnitIsScaledOnce) {
  const std::string plain_dae = testing::dae_file({{"arm", {0, 0, 1}, 1.0}});  // its node moves it +10 in x
  const std::string metre_unit = "<unit name=\"meter\" meter=\"1\"/>";
  // Both variants come from the same text by finding its unit element. If the fixture stopped
  // writing exactly that element, find would give npos and replace or erase would throw, so the
  // test cannot run on unchanged files.
  std::string dae = plain_dae, unitless_dae = plain_dae;
  dae.replace(dae.find(metre_unit), metre_unit.size(), "<unit name=\"millimeter\" meter=\"0.001\"/>");
  unitless_dae.erase(unitless_dae.find(metre_unit), metre_unit.size());
  const struct {
    std::string file, bytes;
    // Lowest x expected, in metres. The STL and 3MF arm starts at x = 0 and moves by 100 mm to
    // 0.1; in the COLLADA files the node's own 10 comes on top, (10 + 100) mm = 0.11.
    double x_min;
  } cases[] = {{"arm.stl", testing::ascii_stl({{"arm", {0, 0, 1}, 1.0}}), 0.1},
               {"arm.3mf", testing::three_mf_file({{"arm", {0, 0, 1}, 1.0}}, "millimeter"), 0.1},
               {"arm.DAE", dae, 0.11},
               {"unitless.dae", unitless_dae, 0.11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write(c.file, c.bytes);
    Json doc = two_parts();
    doc["units"] = "mm";
    doc["parts"][1]["mesh"] = c.file;
    doc["parts"][1]["transform"] = {{1, 0, 0, 100}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const auto [parts, joints] = load_contract(write(doc));
    EXPECT_NEAR(parts[1].mesh.vertices.col(0).minCoeff(), c.x_min, 1e-9);
    // This catches a second scaling where x cannot: the STL and 3MF arm starts at x = 0, which
    // stays 0 under any scale, while its top of 2 mm scaled again would be 0.000002.
    EXPECT_NEAR(parts[1].mesh.vertices.col(2).maxCoeff(), 0.002, 1e-9);
  }
}

TEST_F(Contract, RefusalMessages) {
  // Both lists are part of the messages, so a new unit or joint type, or another order, has to be
  // repeated here.
  const std::string names = "['centimeter', 'centimetre', 'cm', 'in', 'inch', 'm', 'meter', 'metre', 'millimeter', "
                            "'millimetre', 'mm']";
  const std::string kinds = "['fixed', 'revolute', 'continuous', 'prismatic', 'spherical', 'planar', 'screw']";
  const fs::path root = fs::absolute(dir.path());
  // doc is taken by value, so an edit changes a copy and cannot carry over into another case.
  auto with = [](Json doc, const std::function<void(Json&)>& edit) {
    edit(doc);
    return doc;
  };
  // Replaces the whole arm entry, so keys not given are really absent. base stays as parts[0],
  // which is what the duplicate-name case collides with.
  auto part = [&](const Json& p) { return with(two_parts(), [&](Json& d) { d["parts"][1] = p; }); };
  // message is the beginning of the expected text; what follows it, such as the mesh loader's own
  // words about junk.stl, may vary. An absent value and a null both read None.
  const struct {
    Json doc;
    std::string message;
  } cases[] = {
      {with(two_parts(), [](Json& d) { d.erase("schema"); }), "Unsupported schema None (expected 'kinemora.assembly/1')"},
      {with(two_parts(), [](Json& d) { d["schema"] = "Kinemora.assembly/1"; }),
       "Unsupported schema 'Kinemora.assembly/1' (expected 'kinemora.assembly/1')"},
      {with(two_parts(), [](Json& d) { d["units"] = "feet"; }), "Unknown units 'feet' (expected one of " + names + ")"},
      {with(two_parts(), [](Json& d) { d["units"] = "mm."; }), "Unknown units 'mm.' (expected one of " + names + ")"},
      {with(two_parts(), [](Json& d) { d["parts"] = Json::array(); }), "Contract has no 'parts'"},
      {part({{"name", ""}, {"mesh", "base.stl"}}), "Each part needs a non-empty 'name'"},
      {part({{"name", "arm"}}), "Part 'arm' is missing 'mesh'"},
      {part({{"name", "arm"}, {"mesh", "gone.stl"}}), "Part 'arm' mesh not found: " + (root / "gone.stl").string()},
      {part({{"name", "arm"}, {"mesh", "meshes"}}), "Part 'arm' mesh not found: " + (root / "meshes").string()},
      {part({{"name", "arm"}, {"mesh", "junk.stl"}}),
       "Part 'arm' mesh failed to load (" + (root / "junk.stl").string() + "): "},
      {part({{"name", "arm"}, {"mesh", "base.stl"}, {"transform", std::vector<int>(12, 0)}}),
       "Part 'arm' transform must be 16 numbers (row-major 4x4)"},
      {part({{"name", "arm"}, {"mesh", "base.stl"}, {"mass", -1}}),
       "Part 'arm' mass must be a positive number of kilograms, not -1"},
      {part({{"name", "arm"}, {"mesh", "base.stl"}, {"density", 0}}),
       "Part 'arm' density must be a positive number of kilograms per cubic metre, not 0"},
      {part({{"name", "base"}, {"mesh", "base.stl"}}), "Duplicate part name 'base'"},
      {part({{"name", "arm"}, {"mesh", "../base.stl"}}),
       "Part 'arm' mesh path '../base.stl' must be relative and stay inside the contract's folder " + root.string()},
      {part({{"name", "arm"}, {"mesh", (root / "base.stl").string()}}),
       "Part 'arm' mesh path '" + (root / "base.stl").string() + "' must be relative and stay inside"},
      {two_parts({{{"child", "arm"}}}), "Joint references unknown parent None"},
      {two_parts({{{"parent", "base"}, {"child", 7}}}), "Joint references unknown child 7"},
      {two_parts({{{"parent", "base"}, {"child", "base"}}}), "Joint parent and child are the same part 'base'"},
      {two_parts({hinge({{"type", nullptr}})}), "Joint base->arm has unknown type None (expected one of " + kinds + ")"},
      {two_parts({hinge({{"type", " revolute"}})}),
       "Joint base->arm has unknown type ' revolute' (expected one of " + kinds + ")"},
      {two_parts({hinge({{"axis", {1, 0}}})}), "Joint base->arm (revolute) needs a 3-vector 'axis'"},
      {two_parts({{{"parent", "base"}, {"child", "arm"}, {"type", "spherical"}}}),
       "Joint base->arm (spherical) needs a 3-vector 'axis'"},
      {two_parts({hinge({{"axis", {0, 0, 0}}})}), "Joint base->arm has a zero-length axis"},
      {two_parts({hinge({{"limits", {1}}})}), "Joint base->arm 'limits' must be [lo, hi]"},
      {two_parts({hinge({{"limits", {0, 1, 2}}})}), "Joint base->arm 'limits' must be [lo, hi]"},
      {two_parts({hinge({{"origin", {1, 2}}})}), "Joint base->arm 'origin' must be [x, y, z]"},
      {two_parts({hinge({{"axis", {0, 0, "up"}}})}), "Joint base->arm 'axis' must be a number, not 'up'"},
      // A name no file could be named after is refused before its mesh is read.
      {part({{"name", std::string(201, 'x')}, {"mesh", "gone.stl"}}),
       "Part '" + std::string(60, 'x') + "'... has a name of 201 bytes; a part name may hold at most 200 bytes"},
      {with(two_parts(), [](Json& d) { d["parts"] = {{{"name", "a\x01"}, {"mesh", "base.stl"}},
                                                     {{"name", "a\x02"}, {"mesh", "base.stl"}}}; }),
       "Part names 'a\\x01' and 'a\\x02' are the same name 'a_' once their control characters are replaced"},
      {two_parts({hinge(), hinge({{"limits", {0, 1}}})}),
       "Joint base->arm is declared more than once with different values; declare each joint once"},
  };
  // Needed before the loop, or the junk.stl case would end as mesh not found. gone.stl is left
  // unwritten, and meshes is a real folder that must still be reported as not found.
  dir.write("junk.stl", "this is not a mesh");
  for (const auto& c : cases) {
    const std::string got = refusal(c.doc);
    // A got shorter than the expected text is kept whole by substr and compares unequal. EXPECT
    // lets the loop go on, and the printed document tells which case failed.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.doc.dump();
  }
  // A broken file names the path it was given.
  const fs::path bad = dir.write("bad.json", "{\"schema\": ");
  try {
    load_contract(bad);
    FAIL();
  } catch (const IngestFailedError& e) {  // contract errors are ingest failures
    // rfind from position 0 is a starts-with test; what the parser says after the colon is left
    // open here.
    EXPECT_EQ(std::string(e.what()).rfind(bad.string() + " is not valid JSON: ", 0), 0u) << e.what();
  }
  // The position in the file, without the parser's internal tag.
  const fs::path comma = dir.write("comma.json", "{\n  \"schema\": \"kinemora.assembly/1\",\n  \"parts\": [,]\n}");
  // The third line has two blanks, the quoted key (7 characters), a colon, a blank and the
  // bracket, 12 characters in all, so the stray comma is in column 13.
  EXPECT_EQ(refusal_of(comma), comma.string() + " is not valid JSON: parse error at line 3, column 13: syntax error "
                                                "while parsing value - unexpected ','; expected '[', '{', or a literal");
}

// What the URDF and the review document will hold is settled at the read:
// a name with control characters is written cleanly (xmllint refuses a
// character reference to one), and one joint declared many times is one row.
TEST_F(Contract, NamesAreCleanedAndRepeatedJointsMerged) {
  Json doc = two_parts(Json::array());
  // The hex escape ends at the bracket, which is no hex digit, so this is one control character
  // followed by [31m, and it becomes one underscore.
  doc["parts"][1]["name"] = "arm\x1b[31m";
  // The joints spell the child as the file does, uncleaned, and must still reach the part that is
  // written under its cleaned name. They merge because they are equal; a copy with other values
  // would be refused.
  for (int i = 0; i < 1000; ++i) doc["joints"].push_back(hinge({{"child", "arm\x1b[31m"}}));
  std::vector<std::string> warnings;
  const auto [parts, joints] = load_contract(write(doc), &warnings);
  EXPECT_EQ(parts[1].mesh.name, "arm_[31m");
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].child, "arm_[31m");
  EXPECT_EQ(parts[1].parent_index, 0);
  // The part name is reported before the joint. The first warning shows the raw name with its
  // control character escaped, the second already uses the cleaned one.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[WARNING] contract part name 'arm\\x1b[31m' holds characters a URDF cannot hold; written "
                          "as 'arm_[31m'.",
                          "[WARNING] contract joint base->arm_[31m is declared 1000 times; merged into one."}));
  // The accented letter is kept. DEL (7F) and the two-byte control U+0085 (C2 85) become one
  // underscore each, and FF, which is not valid UTF-8, becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(clean_declared_name("Gear \xC3\xA9 2\x7F\xC2\x85\xFF"), "Gear \xC3\xA9 2__\xEF\xBF\xBD");
}

TEST_F(Contract, SymbolicLinkOutOfTheFolderIsRefused) {
  testing::TempDir outside;
  outside.write("secret.stl", testing::ascii_stl({{"s", {0, 0, 0}, 1.0}}));
  // As text, link.stl is a plain name inside the folder, unlike the absolute and .. paths in
  // RefusalMessages; only following the link shows where the file lies.
  fs::create_symlink(outside.path() / "secret.stl", dir.path() / "link.stl");
  Json doc = two_parts();
  doc["parts"][1] = {{"name", "arm"}, {"mesh", "link.stl"}};
  EXPECT_EQ(refusal(doc).rfind("Part 'arm' mesh path 'link.stl' leads outside the contract's folder", 0), 0u)
      << refusal(doc);
  // The link is still in the folder but no part names it, so this contract loads: the refusal
  // concerns the meshes used, not what else the folder holds.
  Json same = two_parts({{{"parent", "base"}, {"child", "arm"}, {"type", "fixed"}}});
  EXPECT_EQ(load_contract(write(same)).second.size(), 1u);
}

}  // namespace
}  // namespace kinemora::ingest
