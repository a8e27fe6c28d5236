/*
 * Builds small output folders by hand, packs them with write_package_zip and reads the archive
 * back. The WrittenFiles record decides what belongs in the package, so a test can leave a file on
 * disk and expect it to stay out. One test checks names and order, one checks what a failed run
 * leaves behind, and the last compares the archive member by member with one that libzip deflates
 * itself. Both archives in that comparison are made from the same files on disk, so names, times,
 * sizes and stored bytes can be compared exactly.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/pipeline/package.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::zip_names;

// The files on disk outnumber those in the WrittenFiles record, and the difference has to stay out
// of the archive. The symlinks sit inside a folder that is packed whole, so they show that neither
// a linked file nor the contents of a linked folder is followed into the package.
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

  // The lists are deliberately not in archive order: provenance comes before sdf and b.stl before
  // a.stl, while the expected names have both pairs the other way round. The order must therefore
  // come from the packer and not from the caller.
  WrittenFiles written;
  written.side_files = {out / "r1.provenance.json", out / "r1.sdf"};
  written.mesh_files = {out / "meshes" / "b.stl", out / "meshes" / "a.stl"};
  written.package_dirs = {out / "r1_description"};
  const fs::path zip = write_package_zip(out.path(), out / "r1.urdf", out / "meshes", "r1", written);
  EXPECT_EQ(zip, out / "r1.zip");
  // The URDF leads, then side files, meshes and package folders. Within the description folder the
  // order is by byte value, so the capital C of CMakeLists.txt sorts before launch and urdf.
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

// The URDF named here does not exist, so packing has to throw. Checking that the whole folder is
// empty, and not just that r.zip is absent, also catches a temporary file left under another name.
TEST(PackageZip, AFailureLeavesNoHalfArchive) {
  testing::TempDir out;
  EXPECT_THROW(write_package_zip(out.path(), out / "missing.urdf", out / "meshes", "r", {}), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// What the archive records of each member: name, method, sizes, CRC,
// modification time and the raw local-header flags and stored bytes.
std::vector<std::string> member_records(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << path;
  std::vector<std::string> out;
  // EXPECT_NE records the failure but does not stop, and ASSERT cannot be used in a function that
  // returns a value, so this return keeps the null handle from the calls below.
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    // ZIP_FL_COMPRESSED reads the member without inflating it. Two archives with equal contents
    // but different deflate streams therefore give different records.
    std::string stored;
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
      char buf[4096];
      for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) stored.append(buf, static_cast<std::size_t>(n));
      zip_fclose(f);
    }
    // The stored bytes go in as a hash to keep a failing comparison readable. std::hash is only
    // guaranteed to repeat within one run of a program, which is enough because both record lists
    // are made in the same process.
    out.push_back(std::string(st.name) + " " + std::to_string(st.comp_method) + " " + std::to_string(st.size) + " " +
                  std::to_string(st.comp_size) + " " + std::to_string(st.crc) + " " + std::to_string(st.mtime) +
                  " " + std::to_string(system) + " " + std::to_string(attributes) + " " +
                  std::to_string(std::hash<std::string>{}(stored)));
  }
  zip_close(z);
  return out;
}

// The members are deflated ahead on several threads and stored as they are:
// the archive must be the one the zip library writes when it deflates the
// files itself, and Python's reader must take it.
TEST(PackageZip, MembersDeflatedAheadMatchTheLibrarysOwnDeflate) {
  // The members cover very different sizes: a sphere mesh, a repetitive URDF of 400 links, an
  // empty file and a single byte. The last two gain nothing from deflate but must still be stored
  // with that method.
  testing::TempDir out;
  const std::string mesh = geometry::stl_binary_bytes(geometry::shapes::uv_sphere(0.1, 64, 128));
  std::string urdf = "<robot name='r'>\n";
  for (int i = 0; i < 400; ++i) urdf += "  <link name='link_" + std::to_string(i) + "'/>\n";
  urdf += "</robot>\n";
  out.write("r.urdf", urdf);
  out.write("r.provenance.json", "");
  out.write("meshes/a.stl", mesh);
  out.write("meshes/b.stl", "b");
  // Takes the owner's write permission from one member, so its mode differs from the others when
  // the external attributes are compared.
  fs::permissions(out / "meshes" / "b.stl", fs::perms::owner_write, fs::perm_options::remove);
  WrittenFiles written;
  written.side_files = {out / "r.provenance.json"};
  written.mesh_files = {out / "meshes" / "a.stl", out / "meshes" / "b.stl"};
  const fs::path zip = write_package_zip(out.path(), out / "r.urdf", out / "meshes", "r", written);

  const fs::path reference = out / "reference.zip";
  int err = 0;
  zip_t* z = zip_open(reference.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  ASSERT_NE(z, nullptr);
  // The reference takes its names and order from package_members, so a mismatch points to how
  // members are stored and not to which ones were chosen. Length -1 means up to the end of the
  // file, and level 1 is the fastest deflate.
  for (const auto& [name, path] : package_members(out.path(), out / "r.urdf", out / "meshes", "r", written)) {
    const zip_int64_t idx = zip_file_add(z, name.c_str(), zip_source_file(z, path.c_str(), 0, -1), ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // libzip reads and compresses the added files only when the archive is closed, so they must
  // still exist here and the result of the close has to be checked.
  ASSERT_EQ(zip_close(z), 0);
  EXPECT_EQ(member_records(zip), member_records(reference));

  // testzip reads each member against its CRC and returns None when all match. The mask 6 keeps
  // flag bits 1 and 2, where the zip format notes the deflate option used.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, i.flag_bits & 6, len(z.read(i)))\n";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, zip.string()});
  EXPECT_EQ(r.exit_code, 0);
  // Each line reads name, method, flags, size: 8 is deflate, and 4 means only bit 2 is set, the
  // mark for fast deflate. The empty member carries the same two values with size 0.
  EXPECT_EQ(r.out, "r.urdf 8 4 " + std::to_string(urdf.size()) + "\nr.provenance.json 8 4 0\nmeshes/a.stl 8 4 " + std::to_string(mesh.size()) +
                       "\nmeshes/b.stl 8 4 1\n");
}

}  // namespace
}  // namespace kinemora::pipeline
