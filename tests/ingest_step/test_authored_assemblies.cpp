// Assemblies as CAD programs write them: a sub-assembly placed more than once
// around one part instanced under several names, names in other scripts,
// lengths in other units, multi-file exports and IGES of surfaces alone.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::ingest::load_step_assembly;
using kinemora::testing::TempDir;
namespace fx = kinemora::testing::step;
namespace fs = std::filesystem;

std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  return names;
}

Eigen::Vector3d centre_of(const AssemblyPart& part) {
  const auto b = kinemora::geometry::bounds({part.mesh.vertices, part.mesh.faces});
  return (b.min + b.max) / 2;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string error_of(const fs::path& path) {
  try {
    load_step_assembly(path);
  } catch (const kinemora::ingest::StepIngestError& e) {
    return e.what();
  }
  return "<no error>";
}

// A rover: an axle sub-assembly with one wheel part placed left and right,
// the axle placed front and rear, a chassis and a sensor named in Japanese.
fx::Doc rover() {
  fx::Doc d;
  const TDF_Label top = d.assembly("Rover");
  const TDF_Label axle = d.assembly("Axle");
  const TDF_Label wheel = d.part(fx::cylinder(0, 0, 0, 10, 5), "Wheel");
  d.color(wheel, fx::linear_rgb(0, 0, 1));
  d.place(axle, wheel, fx::shift(0, -20, 0), std::string("Wheel_L"));
  d.place(axle, wheel, fx::shift(0, 20, 0), std::string("Wheel_R"));
  d.place(top, axle, fx::shift(100, 0, 0), std::string("FrontAxle"));
  d.place(top, axle, fx::shift(-100, 0, 0), std::string("RearAxle"));
  d.place(top, d.part(fx::box(-120, -15, 5, 240, 30, 10), "Chassis"));
  d.place(top, d.part(fx::box(0, 0, 20, 10, 10, 10), "\xe3\x82\xbb\xe3\x83\xb3\xe3\x82\xb5"));  // "sensor"
  return d;
}

TEST(AuthoredAssemblies, EachPlacementOfAReusedPartIsAPartOfItsOwnInEveryUnit) {
  TempDir dir;
  fx::Doc d = rover();
  for (const char* unit : {"MM", "INCH", "M"}) {
    SCOPED_TRACE(unit);
    const fs::path path = dir / (std::string(unit) + ".step");
    d.write_step(path, unit);
    const auto parts = load_step_assembly(path);
    ASSERT_EQ(names_of(parts), (std::vector<std::string>{"Wheel", "Wheel_1", "Wheel_2", "Wheel_3", "Chassis", "part_005"}));
    const std::vector<Eigen::Vector3d> wheels = {{0.1, -0.02, 0.0025}, {0.1, 0.02, 0.0025},
                                                 {-0.1, -0.02, 0.0025}, {-0.1, 0.02, 0.0025}};
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      EXPECT_LT((centre_of(parts[i]) - wheels[i]).norm(), 1e-4) << parts[i].mesh.name;
      EXPECT_EQ(parts[i].mesh.assembly_path, (std::vector<std::string>{"Rover", "Axle"}));
      ASSERT_TRUE(parts[i].mesh.color);
      EXPECT_NEAR((*parts[i].mesh.color)[2], 1.0, 1e-9);
    }
    EXPECT_LT((centre_of(parts[4]) - Eigen::Vector3d(0, 0, 0.01)).norm(), 1e-9);
  }
}

// A multi-file export names each part's file in the assembly file; only
// files beside the assembly are read, and one that is not there is an error
// rather than a robot without that part.
TEST(AuthoredAssemblies, PartFilesAreReadOnlyFromBesideTheAssemblyAndAMissingOneIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "export");
  const fs::path assembly = dir / "export" / "rover.step";
  rover().write_step_with_part_files(assembly, "part_");
  ASSERT_TRUE(fs::exists(dir / "export" / "part_Wheel.stp"));
  const auto whole = load_step_assembly(assembly);
  EXPECT_EQ(whole.size(), 6u);

  // The same assembly with one reference changed, its part file kept.
  const std::string text = read_text(assembly);
  fx::Doc outside;
  outside.part(fx::box(0, 0, 0, 1, 1, 1), "secret");
  outside.write_step(dir / "secret.stp");
  const auto naming = [&](const std::string& file, const std::string& reference) {
    std::string changed = text;
    for (auto at = changed.find("'part_Chassis.stp'"); at != std::string::npos;
         at = changed.find("'part_Chassis.stp'", at))
      changed.replace(at, 18, "'" + reference + "'");
    const fs::path path = dir / "export" / file;
    std::ofstream(path, std::ios::binary) << changed;
    return path;
  };
  using testing::HasSubstr;
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {naming("missing.step", "part_Lost.stp"), "names the part file 'part_Lost.stp', which is not beside it"},
      {naming("up.step", "../secret.stp"), "names the part file '../secret.stp' outside the assembly's folder"},
      {naming("absolute.step", (dir / "secret.stp").string()), "outside the assembly's folder"},
      {naming("itself.step", "itself.step"), "names the part file 'itself.step', which includes the file that names it"},
  };
  for (const auto& [path, expected] : cases) {
    const std::string message = error_of(path);
    EXPECT_THAT(message, HasSubstr(expected)) << path;
    EXPECT_THAT(message, testing::StartsWith("'" + path.filename().string() + "' names the part file")) << path;
    // The reader process hands the same message back as a read failure.
    try {
      kinemora::ingest::load_assembly(path, {}, nullptr);
      ADD_FAILURE() << "loaded " << path;
    } catch (const kinemora::ingest::IngestError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// IGES of trimmed surfaces holds no solid: the faces of each body, sewn, are
// that body's part with that body's colour, never the whole model one part.
// The second block rests on the first face to face, as assembled parts do.
TEST(AuthoredAssemblies, AnIgesOfSurfacesGivesOnePartPerBodyInItsColour) {
  TempDir dir;
  fx::Doc d;
  const TDF_Label red = d.part(fx::box(0, 0, 0, 10, 10, 10));
  const TDF_Label green = d.part(fx::box(10, 2, 2, 10, 6, 6));
  const TDF_Label blue = d.part(fx::cylinder(50, 0, 0, 4, 10));
  d.color(red, fx::linear_rgb(1, 0, 0));
  d.color(green, fx::linear_rgb(0, 1, 0));
  d.color(blue, fx::linear_rgb(0, 0, 1));
  d.write_iges_surfaces(dir / "arm.igs");
  const auto parts = load_step_assembly(dir / "arm.igs");
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"arm_part_000", "arm_part_001", "arm_part_002"}));
  const std::vector<Eigen::Vector3d> centres = {{0.005, 0.005, 0.005}, {0.015, 0.005, 0.005}, {0.05, 0, 0.005}};
  for (std::size_t i = 0; i < centres.size(); ++i) {
    EXPECT_LT((centre_of(parts[i]) - centres[i]).norm(), 1e-5) << parts[i].mesh.name;
    EXPECT_TRUE(*parts[i].mesh.is_watertight) << parts[i].mesh.name;
    ASSERT_TRUE(parts[i].mesh.color) << parts[i].mesh.name;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR((*parts[i].mesh.color)[c], c == i ? 1.0 : 0.0, 1e-4);
  }
}

}  // namespace
