#include <gtest/gtest.h>
#include <zip.h>

#include "kinemora/pipeline/package.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::zip_names;

TEST(PackageZip, HoldsOnlyThisRunsFilesInTheListedOrder) {
  testing::TempDir out;
  testing::TempDir outside;
  out.write("r1.urdf", "<robot name='r1'/>");
  out.write("r1.provenance.json", "{}");
  out.write("r1.sdf", "<sdf/>");          // written this run
  out.write("r1.mjcf.xml", "<mujoco/>");  // left by an earlier run
  out.write("r1.simspec.json", "{}");     // never packed
  out.write("meshes/b.stl", "b");
  out.write("meshes/a.stl", "a");
  out.write("meshes/old.stl", "old");  // earlier run
  out.write("r1_description/urdf/r1.urdf", "<robot/>");
  out.write("r1_description/launch/view.py", "x");
  out.write("r1_description/CMakeLists.txt", "x");
  out.write("r1_moveit_config/config/a.yaml", "x");  // earlier run
  const auto secret = outside.write("secret.txt", "do not pack");
  fs::create_symlink(secret, out / "r1_description" / "link.txt");
  fs::create_directory_symlink(outside.path(), out / "r1_description" / "linked_dir");

  WrittenFiles written;
  written.side_files = {out / "r1.provenance.json", out / "r1.sdf"};
  written.mesh_files = {out / "meshes" / "b.stl", out / "meshes" / "a.stl"};
  written.package_dirs = {out / "r1_description"};
  const fs::path zip = write_package_zip(out.path(), out / "r1.urdf", out / "meshes", "r1", written);
  EXPECT_EQ(zip, out / "r1.zip");
  const std::vector<std::string> expected = {"r1.urdf",
                                             "r1.sdf",
                                             "r1.provenance.json",
                                             "meshes/a.stl",
                                             "meshes/b.stl",
                                             "r1_description/CMakeLists.txt",
                                             "r1_description/launch/view.py",
                                             "r1_description/urdf/r1.urdf"};
  EXPECT_EQ(zip_names(zip), expected);
  // A second run replaces the archive and never packs itself.
  write_package_zip(out.path(), out / "r1.urdf", out / "meshes", "r1", written);
  EXPECT_EQ(zip_names(zip), expected);
}

TEST(PackageZip, AFailureLeavesNoHalfArchive) {
  testing::TempDir out;
  EXPECT_THROW(write_package_zip(out.path(), out / "missing.urdf", out / "meshes", "r", {}), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace kinemora::pipeline
