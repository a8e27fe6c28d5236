// The generated pin and slider STEP assemblies, read back by OpenCASCADE
// itself and by the project's reader.
#include <cmath>

#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Lin.hxx>

#include "kinemora/benchmark/step_cases.hpp"
#include "kinemora/fs.hpp"
#include "step_joint_assemblies.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::bench {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::TempDir;

// What the tests need from a STEP file: how many solids it holds and where the bore of the moving
// part lies. It relies on the fixed part being written first.
struct Read {
  int solids = 0;
  std::vector<gp_Ax1> moving_cylinders;  // axes of the second solid's cylindrical faces
};

// Reads a file with OpenCASCADE alone, so a mistake shared by the project's writer and reader
// cannot hide. A failed read is only recorded, because a function that returns a value cannot use
// a fatal assertion; the caller then sees too few solids.
Read read_back(const fs::path& path) {
  STEPControl_Reader reader;
  EXPECT_EQ(reader.ReadFile(path.string().c_str()), IFSelect_RetDone);
  // Reading only parses the file. The shapes exist after this transfer, and OneShape() would have
  // nothing to give without it.
  reader.TransferRoots();
  Read out;
  for (TopExp_Explorer s(reader.OneShape(), TopAbs_SOLID); s.More(); s.Next()) {
    // Every solid is counted, but only the second has its faces examined, so the pin's own
    // cylinders do not mix with the bore.
    if (++out.solids != 2) continue;
    for (TopExp_Explorer f(s.Current(), TopAbs_FACE); f.More(); f.Next()) {
      // The adaptor applies the face's placement, so the axis comes out in the coordinates of the
      // assembly and can be compared with the known one.
      BRepAdaptor_Surface surface(TopoDS::Face(f.Current()));
      if (surface.GetType() == GeomAbs_Cylinder) out.moving_cylinders.push_back(surface.Cylinder().Axis());
    }
  }
  return out;
}

TEST(StepAssemblies, EveryRowReadsBackAsTwoSolidsAboutTheKnownAxis) {
  TempDir dir;
  for (std::size_t i = 0; i < kPinGrid.size(); ++i) {
    const fs::path path = dir / ("pin_" + std::to_string(i) + ".step");
    const Triple axis = pin_assembly(path, kPinGrid[i]);
    EXPECT_NEAR(std::hypot(axis[0], axis[1], axis[2]), 1.0, 1e-12);
    const Read read = read_back(path);
    // The lever is one solid with a closed bore: its one cylindrical face
    // turns about the known axis through the origin.
    EXPECT_EQ(read.solids, 2) << "row " << i;
    // Fatal, because the axis is taken from element 0 next. A bore split into two half cylinders
    // would give two faces and stop here.
    ASSERT_EQ(read.moving_cylinders.size(), 1u) << "row " << i;
    const gp_Ax1 bore = read.moving_cylinders[0];
    const gp_Dir known(axis[0], axis[1], axis[2]);
    // Parallel accepts either sense of the axis. Direction alone would also accept a bore set off
    // to the side, so the next check asks that its line pass through the origin.
    EXPECT_TRUE(bore.Direction().IsParallel(known, 1e-9)) << "row " << i;
    EXPECT_LT(gp_Lin(bore).Distance(gp_Pnt(0, 0, 0)), 1e-6) << "row " << i;
  }
  for (std::size_t i = 0; i < kSliderGrid.size(); ++i) {
    const fs::path path = dir / ("sld_" + std::to_string(i) + ".step");
    const Triple slide = slider_assembly(path, kSliderGrid[i]);
    // Indexed by the slider row, so the pin grid must have at least as many rows. The file is
    // overwritten on each round, as only the returned axis is used.
    const Triple pin = pin_assembly(dir / "same.step", kPinGrid[i]);
    EXPECT_EQ(slide, pin);  // the two grids share their orientations
    EXPECT_EQ(read_back(path).solids, 2);
  }
  EXPECT_EQ(pin_assembly(dir / "r0.step", kPinGrid[0]), (Triple{0.0, 0.0, 1.0}));
  // The second row is z turned by 30 degrees about x: (0, -sin 30, cos 30) = (0, -0.5, 0.866).
  const Triple r1 = pin_assembly(dir / "r1.step", kPinGrid[1]);
  EXPECT_NEAR(r1[0], 0.0, 1e-12);
  EXPECT_NEAR(r1[1], -0.5, 1e-12);
  EXPECT_NEAR(r1[2], std::sqrt(3.0) / 2, 1e-12);
}

TEST(StepAssemblies, FailedWriteIsAnError) {
  TempDir dir;
  // Writing one assembly does not create missing folders: the call throws and leaves nothing
  // behind. build_step_cases below does create its folder, even a nested one.
  EXPECT_THROW(pin_assembly(dir / "missing/pin.step", kPinGrid[0]), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // A zero axis has no direction to normalise. The error must come before anything is written, so
  // no file may remain.
  EXPECT_THROW(slider_assembly(dir / "x.step", {{0, 0, 0}, 10.0, 10, 6}), std::runtime_error);  // zero axis
  EXPECT_FALSE(fs::exists(dir / "x.step"));
}

TEST(StepCases, LabelledCasesFromTheReader) {
  TempDir dir;
  const auto cases = build_step_cases(dir / "a/b");
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pin_00", "pin_01", "pin_02", "pin_03", "sld_00", "sld_01", "sld_02",
                                             "sld_03"}));
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::exists(dir / "a/b" / (c.name + ".step")));
    ASSERT_EQ(c.parts.size(), 2u) << c.name;
    ASSERT_EQ(c.gt_joints.size(), 1u);
    const auto& j = c.gt_joints[0];
    // The label names the parts in reading order, the fixed one as parent and the moving one as
    // child. Swapping the solids in the file would swap the roles.
    EXPECT_EQ(j.parent, c.parts[0].mesh.name);
    EXPECT_EQ(j.child, c.parts[1].mesh.name);
    EXPECT_EQ(j.joint_type, c.name.starts_with("pin") ? "revolute" : "prismatic");
    // The labels give a direction but no point on the axis. A hinge error needs a true origin, so
    // these cases add samples for the axis only.
    EXPECT_FALSE(j.world_origin);
    EXPECT_TRUE(c.parts[0].mesh.brep);
  }
  EXPECT_EQ(*cases[0].gt_joints[0].world_axis, Eigen::Vector3d(0, 0, 1));
  // Case 5 is sld_01, the second slider row, which has the orientation of the second pin row.
  EXPECT_TRUE(cases[5].gt_joints[0].world_axis->isApprox(Eigen::Vector3d(0, -0.5, std::sqrt(3.0) / 2), 1e-12));

  // A count of 0 writes no cases, yet the folder is still created.
  EXPECT_TRUE(build_step_cases(dir / "none", 0).empty());
  EXPECT_TRUE(fs::is_directory(dir / "none"));
  // A negative count is not treated like 0: with -7 one case of each grid remains.
  EXPECT_EQ(build_step_cases(dir / "neg", -7).size(), 2u);  // the first row of each grid
}

// The scorecard's shipped case set is what the generator writes today: the
// same labels byte for byte and the same geometry read back (the STEP text
// itself carries the writer's per-process product counter).
TEST(StepCases, ShippedCaseSetMatchesTheGenerator) {
  // Writes a fresh set into a temporary folder and compares it with the shipped one, so a change
  // to the generator or the reader that alters the cases shows up until the shipped files are
  // written anew.
  TempDir dir;
  write_step_case_set(dir.path());
  const fs::path shipped = fs::path(KINEMORA_SOURCE_DIR) / "data/benchmark/step_cases";
  EXPECT_EQ(read_text_file(dir / "cases.json"), read_text_file(shipped / "cases.json"))
      << "rerun kinemora_bench_step_joints --write-cases data/benchmark/step_cases";
  const auto cases = benchmark::load_step_cases(shipped / "cases.json");
  const auto fresh = benchmark::load_step_cases(dir / "cases.json");
  // Both sizes are fatal checks because the loop indexes the two lists together.
  ASSERT_EQ(cases.size(), 8u);
  ASSERT_EQ(fresh.size(), 8u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].name, fresh[i].name);
    EXPECT_EQ(cases[i].input_type, "step");
    EXPECT_EQ(cases[i].license_spdx, "synthetic");
    EXPECT_EQ(cases[i].gt_joints, fresh[i].gt_joints) << cases[i].name;
    ASSERT_EQ(cases[i].parts.size(), 2u);
    for (int p = 0; p < 2; ++p) {
      // Vertices and faces are compared exactly, without a tolerance: both sets go through the
      // same reader in the same run, so equal geometry must give equal meshes.
      EXPECT_EQ(cases[i].parts[p].mesh.vertices, fresh[i].parts[p].mesh.vertices) << cases[i].name;
      EXPECT_EQ(cases[i].parts[p].mesh.faces, fresh[i].parts[p].mesh.faces) << cases[i].name;
    }
  }
  // A missing list means no cases and is no error, while a case that is listed but whose STEP file
  // is gone must throw, or it would silently drop out of the score.
  EXPECT_TRUE(benchmark::load_step_cases(dir / "no/cases.json").empty());
  fs::remove(dir / "pin_02.step");
  EXPECT_THROW(benchmark::load_step_cases(dir / "cases.json"), std::runtime_error);
}

}  // namespace
}  // namespace kinemora::bench
