#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/safe_path.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

namespace fs = std::filesystem;

TEST(JoinUnder, JoinsByComponentsAndRefusesEscapes) {
  const fs::path root = "/data/out";
  EXPECT_EQ(join_under(root, "meshes/arm.stl"), "/data/out/meshes/arm.stl");
  EXPECT_EQ(join_under(root, "./meshes//arm.stl/"), "/data/out/meshes/arm.stl");
  EXPECT_EQ(join_under(root, "..foo/a..b"), "/data/out/..foo/a..b");
  EXPECT_EQ(join_under(root, "a\\..\\b"), "/data/out/a\\..\\b");  // one name on this platform
  for (const std::string& bad : std::vector<std::string>{"", ".", "./", "..", "../x", "a/../../x", "a/..", "/etc/passwd", "//x",
                                std::string("a\0b", 3)}) {
    EXPECT_THROW(join_under(root, bad), UnsafePathError) << bad;
  }
}

// A tree with links planted by someone else: inside/ -> a sibling folder,
// out -> a folder outside the root, abs -> an absolute path outside.
struct Planted {
  testing::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  Planted() {
    fs::create_directories(root / "real");
    fs::create_directories(outside);
    dir.write("root/real/a.txt", "inside");
    dir.write("outside/secret.txt", "secret");
    fs::create_directory_symlink("real", root / "inside");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_symlink(outside / "secret.txt", root / "abs");
  }
};

std::string read_fd(const UniqueFd& fd) {
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(OpenUnder, LinksLeavingTheRootAreRefusedInBothResolvers) {
  Planted t;
  EXPECT_EQ(read_fd(open_under(t.root, "real/a.txt", O_RDONLY)), "inside");
  EXPECT_EQ(read_fd(detail::open_under_by_walk(t.root, "real/a.txt", O_RDONLY)), "inside");
  for (const std::string rel : {"out/secret.txt", "abs"}) {
    EXPECT_THROW(open_under(t.root, rel, O_RDONLY), UnsafePathError) << rel;
    EXPECT_THROW(detail::open_under_by_walk(t.root, rel, O_RDONLY), UnsafePathError) << rel;
    // Creating through the link is refused too, and nothing appears outside.
    EXPECT_THROW(open_under(t.root, rel == "abs" ? rel : "out/new.txt", O_WRONLY | O_CREAT | O_TRUNC),
                 UnsafePathError);
    EXPECT_THROW(detail::open_under_by_walk(t.root, rel == "abs" ? rel : "out/new.txt", O_WRONLY | O_CREAT | O_TRUNC),
                 UnsafePathError);
  }
  EXPECT_FALSE(fs::exists(t.outside / "new.txt"));
  EXPECT_EQ(read_text_file(t.outside / "secret.txt"), "secret");
  // A link that stays inside: followed by the kernel resolver, refused by the walk.
  EXPECT_EQ(read_fd(open_under(t.root, "inside/a.txt", O_RDONLY)), "inside");
  EXPECT_THROW(detail::open_under_by_walk(t.root, "inside/a.txt", O_RDONLY), UnsafePathError);
  // Ordinary failures stay ordinary errors.
  try {
    open_under(t.root, "real/missing.txt", O_RDONLY);
    FAIL() << "no error";
  } catch (const UnsafePathError&) {
    FAIL() << "a missing file is not an escape";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos);
  }
  EXPECT_THROW(open_under(t.root, "../outside/secret.txt", O_RDONLY), UnsafePathError);
}

TEST(WriteFileUnder, CreatesFoldersAndReplacesLinksWithoutFollowing) {
  Planted t;
  write_file_under(t.root, "meshes/visual/arm.stl", "solid");
  EXPECT_EQ(read_text_file(t.root / "meshes/visual/arm.stl"), "solid");
  write_file_under(t.root, "meshes/visual/arm.stl", "solid v2");
  EXPECT_EQ(read_text_file(t.root / "meshes/visual/arm.stl"), "solid v2");
  // A link at the target name is replaced by the file; its target is untouched.
  write_file_under(t.root, "abs", "mine");
  EXPECT_FALSE(fs::is_symlink(t.root / "abs"));
  EXPECT_EQ(read_text_file(t.root / "abs"), "mine");
  EXPECT_EQ(read_text_file(t.outside / "secret.txt"), "secret");
  // Folders are never created or written through a link out of the root.
  EXPECT_THROW(write_file_under(t.root, "out/x/y.txt", "no"), UnsafePathError);
  EXPECT_THROW(make_directories_under(t.root, "out/x"), UnsafePathError);
  EXPECT_FALSE(fs::exists(t.outside / "x"));
  EXPECT_FALSE(fs::exists(t.outside / "y.txt"));
  // No temporary files are left behind.
  for (const auto& e : fs::recursive_directory_iterator(t.root)) {
    EXPECT_EQ(e.path().filename().string().find(".kinemora-tmp"), std::string::npos) << e.path();
  }
  EXPECT_THROW(write_file_under(t.root, "a/../../x", "no"), UnsafePathError);
  // A private file is private from its first byte: created with the mode asked.
  write_file_under(t.root, "private.bin", "key", 0600);
  EXPECT_EQ(fs::status(t.root / "private.bin").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(GuardedFolder, WritesBelowItResolveInsideIt) {
  Planted t;
  {
    const GuardedFolder guard(t.root);
    const GuardedFolder inner(t.root / "real");
    const GuardedFolder again(t.root);  // guards repeat and nest
    EXPECT_EQ(guarded_location(t.root / "real/./a.txt")->root, t.root / "real");
    EXPECT_EQ(guarded_location(t.root / "meshes/x.stl")->relative, "meshes/x.stl");
    EXPECT_FALSE(guarded_location(t.root).has_value());
    EXPECT_FALSE(guarded_location(t.outside / "secret.txt").has_value());
    EXPECT_THROW(write_text_atomic(t.root / "out/new.txt", "no"), UnsafePathError);
    EXPECT_THROW(make_directories(t.root / "out/sub"), UnsafePathError);
    write_text_atomic(t.root / "abs", "mine");  // a link at the name is replaced
    make_directories(t.root / "meshes/visual");
    EXPECT_TRUE(fs::is_directory(t.root / "meshes/visual"));
  }
  EXPECT_FALSE(guarded_location(t.root / "meshes/x.stl").has_value());
  EXPECT_EQ(read_text_file(t.outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(t.outside / "new.txt"));
  EXPECT_FALSE(fs::exists(t.outside / "sub"));
  EXPECT_FALSE(fs::is_symlink(t.root / "abs"));
}

// Files written under a deferred flush are whole at once and flushed
// together; a file removed since is skipped, a link planted at a written
// name is reported, never followed.
TEST(DeferredFlush, WritesAreWholeAndFlushedTogether) {
  testing::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out / "meshes");
  const GuardedFolder guard(out);
  {
    DeferredFlush deferred(out);
    const DeferredFlush nested(out);  // holders nest, as guards do
    write_text_atomic(out / "robot.urdf", "<robot/>");
    write_text_atomic(out / "meshes/a.stl", "solid a");
    write_text_atomic(out / "meshes/gone.stl", "solid gone");
    EXPECT_EQ(read_text_file(out / "robot.urdf"), "<robot/>");
    fs::remove(out / "meshes/gone.stl");
    deferred.flush();
    deferred.flush();  // nothing left: nothing to do

    write_text_atomic(out / "meshes/b.stl", "solid b");
    fs::remove(out / "meshes/b.stl");
    fs::create_symlink(dir / "elsewhere", out / "meshes/b.stl");
    try {
      deferred.flush();
      ADD_FAILURE() << "a link planted at a written name was flushed through";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("meshes/b.stl"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(read_text_file(out / "meshes/a.stl"), "solid a");
}

// A package's flush runs its fsyncs on many threads at once; whatever the
// thread limit, every file is flushed, a file removed since is skipped, and
// the failure told is that of the first file written, not the first to fail.
TEST(DeferredFlush, ManyFilesTellTheFirstFailureInTheOrderWritten) {
  for (const char* threads : {"1", "3", "64"}) {
    SCOPED_TRACE(threads);
    const testing::ScopedEnv limit("KINEMORA_THREADS", threads);
    testing::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out / "meshes");
    const GuardedFolder guard(out);
    DeferredFlush deferred(out);
    const int files = 150;  // several times the flush's threads
    for (int i = 0; i < files; ++i)
      write_text_atomic(out / "meshes" / ("m" + std::to_string(i) + ".stl"), "solid " + std::to_string(i));
    for (int i = 0; i < files; i += 7) fs::remove(out / "meshes" / ("m" + std::to_string(i) + ".stl"));
    deferred.flush();
    for (int i = 1; i < files; i += 7)
      EXPECT_EQ(read_text_file(out / "meshes" / ("m" + std::to_string(i) + ".stl")), "solid " + std::to_string(i));

    for (int i = 0; i < files; ++i) write_text_atomic(out / "meshes" / ("n" + std::to_string(i) + ".stl"), "n");
    for (const int planted : {140, 61, 97}) {
      const std::string name = "n" + std::to_string(planted) + ".stl";
      fs::remove(out / "meshes" / name);
      fs::create_symlink(dir / "elsewhere", out / "meshes" / name);
    }
    try {
      deferred.flush();
      ADD_FAILURE() << "links planted at written names were flushed through";
    } catch (const std::runtime_error& e) {
      const std::string told = e.what();
      EXPECT_NE(told.find("meshes/n61.stl"), std::string::npos) << told;
      EXPECT_EQ(told.find("n97"), std::string::npos) << told;
      EXPECT_EQ(told.find("n140"), std::string::npos) << told;
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  }
}

// Temporary names do not grow with the target's: a name of 250 bytes (255 is
// the limit) is written whole, guarded or not.
TEST(GuardedFolder, LongNamesAreWritable) {
  testing::TempDir dir;
  const std::string name = std::string(245, 'n') + ".urdf";
  write_text_atomic(dir / name, "plain");
  EXPECT_EQ(read_text_file(dir / name), "plain");
  const GuardedFolder guard(dir.path());
  write_text_atomic(dir / name, "guarded");
  EXPECT_EQ(read_text_file(dir / name), "guarded");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CopyFileUnder, KeepsModeAndTimeAndReplacesALink) {
  Planted t;
  const fs::path from = t.dir.write("source.sh", "#!/bin/sh\n");
  fs::permissions(from, fs::perms::owner_all | fs::perms::group_read);
  const auto when = fs::last_write_time(from) - std::chrono::hours(24);
  fs::last_write_time(from, when);
  copy_file_under(t.root, "abs", from);
  EXPECT_FALSE(fs::is_symlink(t.root / "abs"));
  EXPECT_EQ(read_text_file(t.root / "abs"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(t.root / "abs").permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(fs::last_write_time(t.root / "abs"), when);
  EXPECT_EQ(read_text_file(t.outside / "secret.txt"), "secret");
  EXPECT_THROW(copy_file_under(t.root, "out/copy.sh", from), UnsafePathError);
  EXPECT_THROW(copy_file_under(t.root, "x.sh", t.root / "real"), std::runtime_error);  // a folder is no source
}

}  // namespace
}  // namespace kinemora
