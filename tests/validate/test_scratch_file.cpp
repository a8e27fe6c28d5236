// The files MuJoCo reads and saves by path: no name in the folder they live
// in, gone with their owner, and never placed through a link out of a
// guarded folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "kinemora/fs.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/validate/scratch_file.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::validate {
namespace {
namespace fs = std::filesystem;

TEST(ScratchFile, HasNoNameAndGoesWithItsOwner) {
  testing::TempDir dir;
  {
    ScratchFile file(dir.path(), "model.urdf");
    file.write("first, longer");
    EXPECT_EQ(read_text_file(file.path()), "first, longer");  // what another library opening the path reads
    file.write("second");
    EXPECT_EQ(file.read(), "second");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScratchFile, RefusesAFolderLinkedOutOfItsGuard) {
  testing::TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "linked");
  const GuardedFolder guard(dir / "out");
  EXPECT_THROW(ScratchFile(dir / "out" / "linked", "model.urdf"), UnsafePathError);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace kinemora::validate
