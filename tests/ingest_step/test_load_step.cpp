/*
 * Writes small STEP and IGES files into a temporary directory, loads them back and compares names,
 * placements, colours, densities, meshes and error texts with the numbers the shapes were built
 * from. Shapes are built in millimetres while loaded parts are checked in metres, so expected
 * values are the drawn ones divided by 1000. Most checks call load_step_assembly directly, which
 * reports failures as StepIngestError. Others go through load_assembly, which reads STEP in a
 * separate process and has to give the same parts, drop records and messages. The later tests
 * cover the limits on time, part count and number range.
 */
#include <cmath>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kinemora/errors.hpp"
#include "kinemora/features/brep_features.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/ingest/triage.hpp"
#include "step_fixtures.hpp"
#include "support/part_equality.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::Json;
using kinemora::PartMesh;
using kinemora::ingest::load_step_assembly;
using kinemora::ingest::StepIngestError;
using kinemora::testing::TempDir;
namespace fx = kinemora::testing::step;

// Returns a reference into the given vector, so the vector must outlive the result; do not pass a
// temporary. The first match wins, and a missing name throws, which fails the calling test.
const PartMesh& part_named(const std::vector<AssemblyPart>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.mesh.name == name) return p.mesh;
  throw std::runtime_error("no part " + name);
}

// Keeps the order of the parts, so comparing the result checks load order as well as naming.
std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  return names;
}

kinemora::geometry::Bounds bounds_of(const PartMesh& m) { return kinemora::geometry::bounds({m.vertices, m.faces}); }

// Turns a failed load into its message. A load that succeeds gives the marker "<no error>", which
// none of the expected texts match, and exceptions other than StepIngestError pass through to the
// test.
std::string error_of(const std::filesystem::path& path, std::vector<Json>* dropped = nullptr) {
  try {
    load_step_assembly(path, std::nullopt, dropped);
  } catch (const StepIngestError& e) {
    return e.what();
  }
  return "<no error>";
}

// base (60 x 60 x 20 mm with a 5.2 mm bore at x = y = 30), a rotor
// sub-assembly (a 5 mm shaft standing in the bore and an arm on top of it)
// and two bolts of one definition; millimetres.
void write_hinge(const std::filesystem::path& path, const std::string& unit = "MM") {
  fx::Doc d;
  const TDF_Label top = d.assembly("hinge");
  const TDF_Label base = d.part(fx::cut(fx::box(0, 0, 0, 60, 60, 20), fx::cylinder(30, 30, -1, 5.2, 22)), "base");
  const TDF_Label rotor = d.assembly("rotor");
  const TDF_Label shaft = d.part(fx::cylinder(0, 0, 0, 5, 40), "shaft");
  const TDF_Label arm = d.part(fx::box(-6, -6, 0, 80, 12, 6), "arm");
  const TDF_Label bolt = d.part(fx::cylinder(0, 0, 0, 1.5, 8), "Bolt M3");
  // Given as linear light; the loader returns sRGB, so 0.05 is expected back as 1.055 *
  // 0.05^(1/2.4) - 0.055 = 0.2478.
  d.color(base, fx::linear_rgb(0.05, 0.05, 0.05));
  d.color(shaft, fx::linear_rgb(1, 0, 0));
  // The two densities are written on different scales on purpose: 2.7 has to load as 2700 kg/m^3,
  // while 7850 has to stay as it is.
  d.density(base, 2.7);      // g/cm^3
  d.density(shaft, 7850.0);  // kg/m^3
  d.place(rotor, shaft);
  d.place(rotor, arm, fx::shift(0, 0, 40));
  // The colour sits on the placed instance, not on the rotor's definition. The shaft has its own
  // red and keeps it; the arm has none and takes the blue.
  d.color(d.place(top, rotor, fx::shift(30, 30, -5)), fx::linear_rgb(0, 0, 1));  // arm inherits blue
  // Placed after the rotor, which is why shaft and arm come before base in the loaded list.
  d.place(top, base);
  d.place(top, bolt, fx::shift(5, 5, 20));
  d.place(top, bolt, fx::shift(55, 5, 20));
  d.write_step(path, unit);
}

TEST(LoadStepAssembly, ReadsAnAssemblyWithNamesColoursDensitiesAndPlacements) {
  TempDir dir;
  write_hinge(dir / "hinge.step");
  // Capturing has to start before the load, and fetching the text ends it, so both streams are
  // back to normal for the checks that follow.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto parts = load_step_assembly(dir / "hinge.step");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the kernel prints nothing
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The space in "Bolt M3" becomes an underscore, and the second instance of the same definition
  // gets the suffix _1 to keep names unique.
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"shaft", "arm", "base", "Bolt_M3", "Bolt_M3_1"}));
  const PartMesh& shaft = part_named(parts, "shaft");
  const PartMesh& arm = part_named(parts, "arm");
  const PartMesh& base = part_named(parts, "base");
  // The path runs from the root assembly down to the direct parent and leaves out the part itself.
  EXPECT_EQ(shaft.assembly_path, (std::vector<std::string>{"hinge", "rotor"}));
  EXPECT_EQ(base.assembly_path, (std::vector<std::string>{"hinge"}));
  EXPECT_NEAR((*base.color)[0], 0.2478, 1e-3);
  EXPECT_NEAR((*shaft.color)[0], 1.0, 1e-9);
  EXPECT_NEAR((*arm.color)[2], 1.0, 1e-9);
  EXPECT_EQ(part_named(parts, "Bolt_M3").color, std::nullopt);
  EXPECT_NEAR(*base.density, 2700.0, 1e-6);
  EXPECT_NEAR(*shaft.density, 7850.0, 1e-6);
  EXPECT_EQ(arm.density, std::nullopt);

  // World placement in metres: the shaft stands in the bore, the arm on top.
  const auto sb = bounds_of(shaft);
  // 30 - 5 = 25 mm. The round side is meshed with flat facets, so x gets a tolerance of 1e-4; the
  // flat ends in z are held to 1e-9.
  EXPECT_NEAR(sb.min.x(), 0.025, 1e-4);
  EXPECT_NEAR(sb.min.z(), -0.005, 1e-9);
  EXPECT_NEAR(sb.max.z(), 0.035, 1e-9);
  // The arm starts at -6 and is 80 long, inside a rotor shifted by 30: 30 - 6 + 80 = 104 mm.
  EXPECT_NEAR(bounds_of(arm).max.x(), 0.104, 1e-9);
  // The second bolt stands at x = 55 with radius 1.5, so its edge is at 53.5 mm.
  EXPECT_NEAR(bounds_of(part_named(parts, "Bolt_M3_1")).min.x(), 0.0535, 1e-4);
  for (const auto& p : parts) {
    EXPECT_TRUE(*p.mesh.is_watertight) << p.mesh.name;
    // A positive signed volume means the triangles of the closed mesh are wound to face outwards.
    EXPECT_GT(kinemora::geometry::signed_volume(p.mesh.vertices, p.mesh.faces), 0.0) << p.mesh.name;
    // Nesting shows only in assembly_path; even the parts inside the rotor have no parent index.
    EXPECT_EQ(p.parent_index, -1);
  }

  // The shaft's and the bore's cylinders share the bore axis (x = y = 0.03 m, along z).
  const auto shaft_axis = kinemora::features::dominant_cylinder_axis(*shaft.brep);
  ASSERT_TRUE(shaft_axis);
  // The bore is the base's only round face, so cylinders[0] below is certain to be the bore.
  ASSERT_EQ(base.brep->cylinders.size(), 1u);
  EXPECT_TRUE(kinemora::features::axes_are_coaxial(*shaft_axis, base.brep->cylinders[0], 1.0, 1e-6));
  EXPECT_NEAR(std::abs(shaft_axis->axis_dir[2]), 1.0, 1e-9);
  EXPECT_NEAR(shaft_axis->axis_origin[0], 0.03, 1e-9);
}

TEST(LoadStepAssembly, AnInchFileLoadsInMetresLikeAMillimetreFile) {
  TempDir dir;
  write_hinge(dir / "mm.step", "MM");
  write_hinge(dir / "inch.step", "INCH");
  const auto mm = load_step_assembly(dir / "mm.step");
  const auto inch = load_step_assembly(dir / "inch.step");
  // Must hold before the loop, which pairs the parts of both files by index.
  ASSERT_EQ(names_of(mm), names_of(inch));
  for (std::size_t i = 0; i < mm.size(); ++i) {
    const auto a = bounds_of(mm[i].mesh), b = bounds_of(inch[i].mesh);
    EXPECT_LT((a.min - b.min).norm(), 1e-6) << mm[i].mesh.name;
    EXPECT_LT((a.max - b.max).norm(), 1e-6) << mm[i].mesh.name;
  }
}

TEST(LoadStepAssembly, LoadsOnSeveralThreadsGiveTheSameParts) {
  // The translators keep global state; loads are serialised inside.
  TempDir dir;
  write_hinge(dir / "hinge.step");
  fx::write_iges(dir / "box.igs", fx::box(0, 0, 0, 5, 5, 5));
  const auto expected = load_step_assembly(dir / "hinge.step");
  // Sized before the threads start, so each thread writes to its own slot without a lock and the
  // vector never reallocates.
  std::vector<std::vector<AssemblyPart>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      // Threads 1 and 3 read an IGES file first, so loads of both formats compete with each other.
      if (t % 2) load_step_assembly(dir / "box.igs");
      results[t] = load_step_assembly(dir / "hinge.step");
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(names_of(r), names_of(expected));
    // Compared without a tolerance: a load among other threads has to give exactly the vertices of
    // the one made alone.
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].mesh.vertices, expected[i].mesh.vertices);
  }
}

TEST(LoadStepAssembly, IgesAndFlatReadsNameSolidsAfterTheFile) {
  TempDir dir;
  const TopoDS_Shape three =
      fx::compound({fx::box(0, 0, 0, 10, 10, 10), fx::box(20, 0, 0, 10, 10, 10), fx::cylinder(50, 0, 0, 4, 10)});
  fx::write_iges(dir / "arm.igs", three);
  // The upper-case suffix checks that the file type is recognised regardless of case.
  fx::write_iges(dir / "gripper.IGS", fx::box(0, 0, 0, 5, 5, 5));
  const auto arm = load_step_assembly(dir / "arm.igs");
  // Names are the file's stem plus a three-digit index counted from 000, in the order of the
  // solids in the compound.
  EXPECT_EQ(names_of(arm), (std::vector<std::string>{"arm_part_000", "arm_part_001", "arm_part_002"}));
  for (const auto& p : arm) {
    EXPECT_EQ(p.mesh.color, std::nullopt);
    EXPECT_EQ(p.mesh.density, std::nullopt);
    EXPECT_TRUE(p.mesh.assembly_path.empty());
    EXPECT_TRUE(*p.mesh.is_watertight);
  }
  // The third solid is the cylinder at x = 50 with radius 4, so it ends at 54 mm.
  EXPECT_NEAR(bounds_of(arm[2].mesh).max.x(), 0.054, 1e-6);
  EXPECT_EQ(names_of(load_step_assembly(dir / "gripper.IGS")), std::vector<std::string>{"gripper_part_000"});

  // Surfaces without a solid are read as one open part.
  fx::write_iges(dir / "skin.igs", fx::sheet());
  const auto skin = load_step_assembly(dir / "skin.igs");
  ASSERT_EQ(names_of(skin), std::vector<std::string>{"skin_part_000"});
  EXPECT_FALSE(*skin[0].mesh.is_watertight);

  // One STEP product holding two bodies is one part on the assembly road.
  fx::Doc d;
  d.part(fx::compound({fx::box(0, 0, 0, 1, 1, 1), fx::box(3, 0, 0, 1, 1, 1)}), "pair");
  d.write_step(dir / "Pair.STEP");
  EXPECT_EQ(names_of(load_step_assembly(dir / "Pair.STEP")), std::vector<std::string>{"pair"});
}

TEST(LoadStepAssembly, ShapesWithoutTrianglesAreDroppedAndReported) {
  TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("top");
  const TDF_Label bolt = d.part(fx::box(0, 0, 0, 2, 2, 2), "bolt");
  d.place(top, bolt);
  // The wire shares the name "bolt" and sits between the two real bolts. Since it is dropped, it
  // must not use up a suffix: the next bolt is bolt_1, not bolt_2.
  d.place(top, d.part(fx::edge_only(), "bolt"));  // a wire: no faces to mesh
  d.place(top, bolt, fx::shift(10, 0, 0));
  d.place(top, d.part(fx::box(0, 0, 0, 3, 3, 3), "nut"), fx::shift(20, 0, 0));
  d.write_step(dir / "fasteners.step");

  // Entries already in the list must survive, so the new record is expected third, at index 2.
  std::vector<Json> dropped = {Json("earlier 1"), Json("earlier 2")};
  const auto parts = load_step_assembly(dir / "fasteners.step", std::nullopt, &dropped);
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"bolt", "bolt_1", "nut"}));
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0], Json("earlier 1"));
  EXPECT_EQ(dropped[2].dump(), R"({"name":"bolt","reason":"solid produced no triangles after tessellation"})");
  EXPECT_EQ(names_of(load_step_assembly(dir / "fasteners.step")), names_of(parts));  // no list: same parts

  fx::Doc wires;
  wires.part(fx::edge_only(), "wire");
  std::filesystem::create_directories(dir / "data");
  wires.write_step(dir / "data" / "part.step");
  std::vector<Json> records;
  // With nothing left to return, the load fails, but the record of the dropped wire still reaches
  // the caller's list. The message gives part.step without its data directory.
  EXPECT_EQ(error_of(dir / "data" / "part.step", &records), "No usable solids in 'part.step'");
  EXPECT_EQ(records.size(), 1u);
}

TEST(LoadStepAssembly, UnreadableFilesGiveAClearErrorNamingOnlyTheFile) {
  TempDir dir;
  write_hinge(dir / "good.step");
  std::ifstream in(dir / "good.step", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using testing::HasSubstr;
  using testing::StartsWith;
  // The suffix is judged before the content: the .stl file is refused for its name, and a file
  // without a suffix is reported with an empty one.
  const std::vector<std::pair<std::filesystem::path, testing::Matcher<std::string>>> cases = {
      {dir.write("empty.step", ""), "OCCT failed to read 'empty.step' (status IFSelect_RetFail)"},
      {dir.write("notes.stp", "these are not the droids\n"), StartsWith("OCCT failed to read 'notes.stp' (status ")},
      {dir / "missing.step", StartsWith("OCCT failed to read 'missing.step' (status ")},
      {dir.write("cut.step", text.substr(0, text.size() / 3)), HasSubstr("'cut.step'")},
      {dir.write("junk.igs", "garbage"), HasSubstr("'junk.igs'")},
      {dir.write("part.brep", "x"), "Unsupported B-Rep suffix '.brep'"},
      {dir.write("part", "x"), "Unsupported B-Rep suffix ''"},
      {dir.write("mesh.stl", "solid x\nendsolid x\n"), "Unsupported B-Rep suffix '.stl'"},
  };
  for (const auto& [path, expected] : cases) {
    const std::string message = error_of(path);
    EXPECT_THAT(message, expected) << path;
    EXPECT_THAT(message, testing::Not(HasSubstr(dir.path().string())));
  }

  // load_assembly reports the same text as an IngestError.
  try {
    kinemora::ingest::load_assembly(dir / "empty.step", {}, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const kinemora::ingest::IngestError& e) {
    EXPECT_STREQ(e.what(), "OCCT failed to read 'empty.step' (status IFSelect_RetFail)");
  }
}

// A conversion reads STEP in the reader process: the parts, the records of
// the solids left out and the errors are those of a read here.
TEST(LoadStepAssembly, TheReaderProcessGivesTheSamePartsDropsAndErrors) {
  TempDir dir;
  write_hinge(dir / "hinge.step");
  fx::Doc d;
  const TDF_Label top = d.assembly("top");
  d.place(top, d.part(fx::box(0, 0, 0, 2, 2, 2), "bolt"));
  d.place(top, d.part(fx::edge_only(), "wire"));  // no faces to mesh
  d.write_step(dir / "fasteners.step");
  for (const char* file : {"hinge.step", "fasteners.step"}) {
    SCOPED_TRACE(file);
    // The list for the reader process starts with an entry, to show that records are added to it
    // and not written over it. The same entry is put in front of the local list before the two are
    // compared.
    std::vector<Json> dropped_here, dropped_there = {Json("earlier")};
    const auto here = load_step_assembly(dir / file, std::nullopt, &dropped_here);
    const auto there = kinemora::ingest::load_assembly(dir / file, {}, &dropped_there);
    ASSERT_EQ(there.size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i) kinemora::testing::expect_same_part(there[i], here[i]);
    dropped_here.insert(dropped_here.begin(), Json("earlier"));
    EXPECT_EQ(dropped_there, dropped_here);
  }

  fx::Doc wires;
  wires.part(fx::edge_only(), "wire");
  wires.write_step(dir / "wires.step");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loop reads it. The file opens like STEP but holds no valid content.
  std::ofstream(dir / "junk.step") << "ISO-10303-21;\nnot a step file\n";
  for (const char* file : {"wires.step", "junk.step", "missing.step"}) {
    SCOPED_TRACE(file);
    const std::string here = error_of(dir / file);
    // Without this, a file that loads here would have its marker text compared with a real
    // message.
    ASSERT_NE(here, "<no error>");
    try {
      kinemora::ingest::load_assembly(dir / file, {}, nullptr);
      ADD_FAILURE() << "loaded";
    } catch (const kinemora::ingest::IngestError& e) {
      EXPECT_EQ(std::string(e.what()), here);
    }
  }

  // A reader past its time is stopped, and the file is reported too large.
  kinemora::ingest::LoadOptions hurried;
  // The read has to take longer than these 0.02 s for the check to work, so the hinge file must
  // not become trivially quick to load.
  hurried.budget = kinemora::ingest::ReadBudget{0.02, 8192};
  try {
    kinemora::ingest::load_assembly(dir / "hinge.step", hurried, nullptr);
    ADD_FAILURE() << "loaded";
  } catch (const kinemora::InputTooLargeError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("took longer than its budget of 0.02 s"));
  }
}

TEST(LoadStepAssembly, RefusesANestedInstanceBombBeforeMeshing) {
  // 14 levels of a sub-assembly placed twice: 16384 leaves from a 45 kB file.
  TempDir dir;
  fx::Doc d;
  TDF_Label level = d.part(fx::box(0, 0, 0, 1, 1, 1), "cell");
  // Each level adds one assembly and two placements to the file but doubles the leaves: 2^14 =
  // 16384, over the limit of 10000. With 13 levels it would be 8192 and pass the limit check.
  for (int i = 0; i < 14; ++i) {
    const TDF_Label up = d.assembly("level" + std::to_string(i));
    d.place(up, level);
    // The shift runs from 2 up to 1024 over ten levels and then starts again at 2, so some cells
    // coincide. That does not matter here, as instances are counted and not positions.
    d.place(up, level, fx::shift(2 << (i % 10), 0, 0));
    level = up;
  }
  d.write_step(dir / "bomb.step");
  const std::string message = error_of(dir / "bomb.step");
  EXPECT_THAT(message, testing::StartsWith("'bomb.step' is too large to read: the assembly expands to more than 10000 parts"));
  // Through the ingest entry it is an input over a size ceiling (413), not a
  // reading failure.
  EXPECT_THROW(kinemora::ingest::load_assembly(dir / "bomb.step", {}, nullptr), kinemora::InputTooLargeError);
}

}  // namespace

TEST(TriageStep, AReadableFileIsClassifiedByItsSolids) {
  TempDir dir;
  fx::write_iges(dir / "arm.igs",
                 fx::compound({fx::box(0, 0, 0, 10, 10, 10), fx::box(20, 0, 0, 10, 10, 10)}));
  // The two boxes stand 10 mm apart, so they count as two components.
  const auto r = kinemora::ingest::triage_path(dir / "arm.igs");
  EXPECT_EQ(r.kind, "multi_solid");
  EXPECT_EQ(r.n_components, 2);
}

TEST(LoadStepAssembly, ACoordinatePastTheRangeOfADoubleIsRefusedBeforeReading) {
  TempDir dir;
  fx::Doc d;
  d.part(fx::box(0, 0, 0, 10, 10, 10), "cube");
  const auto path = dir / "cube.step";
  d.write_step(path);
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto at = text.find("CARTESIAN_POINT('',(");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 20 characters long, so the number lands right after the opening bracket
  // of the first point's coordinates. A double ends near 1.8e308, so 1.E999 cannot be held.
  text.insert(at + 20, "1.E999,");
  text.erase(text.find(',', at + 27), 0);
  // Names and strings may hold such text; only numbers count.
  const std::string named = "#999999=PRODUCT('1.E999','1.E999','',());\n";
  std::ofstream(dir / "odd.step", std::ios::binary) << text;
  try {
    load_step_assembly(dir / "odd.step");
    ADD_FAILURE() << "loaded";
  } catch (const StepIngestError& e) {
    // The message quotes the number as it is written in the file, which helps the user to find it.
    EXPECT_NE(std::string(e.what()).find("holds the number 1.E999"), std::string::npos) << e.what();
  }
  std::string fine;
  {
    std::ifstream in(path, std::ios::binary);
    fine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // "DATA;" has five characters; the sixth steps over the line break, so the extra entity becomes
  // the first line of the data section.
  fine.insert(fine.find("DATA;") + 6, named);
  std::ofstream(dir / "named.step", std::ios::binary) << fine;
  EXPECT_FALSE(load_step_assembly(dir / "named.step").empty());
}
