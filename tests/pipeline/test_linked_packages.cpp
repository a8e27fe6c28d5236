// What the binaries link: the ELF dynamic section read directly, followed
// through the libraries, and the owning Debian packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/linked_packages.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

bool has_name(const std::vector<fs::path>& paths, const std::string& name) {
  return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return p.filename() == name; });
}

TEST(LinkedPackages, ReadsTheDynamicSectionAndFollowsTheLibraries) {
  const ElfDynamic dyn = elf_dynamic(self());
  EXPECT_NE(std::find(dyn.needed.begin(), dyn.needed.end(), "libc.so.6"), dyn.needed.end());
  const auto libs = linked_libraries({self()});
  EXPECT_TRUE(has_name(libs, "libc.so.6"));
  EXPECT_TRUE(has_name(libs, "libzip.so.4"));
  // Reached only through another library: the dynamic loader, needed by libc.
  EXPECT_TRUE(has_name(libs, "ld-linux-x86-64.so.2"));
  for (const auto& l : libs) EXPECT_TRUE(fs::is_regular_file(l)) << l;
}

TEST(LinkedPackages, AnythingButAWholeElfFileGivesNothing) {
  testing::TempDir dir;
  write_text_atomic(dir / "text.so", "not an ELF file at all, but long enough to hold a header ............");
  std::string head(200, '\0');  // the header and part of the tables
  std::ifstream(self(), std::ios::binary).read(head.data(), 200);
  std::ofstream(dir / "cut.so", std::ios::binary) << head;
  for (const char* name : {"text.so", "cut.so", "missing.so"}) {
    const ElfDynamic d = elf_dynamic(dir / name);
    EXPECT_TRUE(d.needed.empty() && d.run_paths.empty()) << name;
  }
  EXPECT_TRUE(linked_libraries({dir / "text.so", dir / "missing.so"}).empty());
}

TEST(LinkedPackages, OwnersUnderEveryNameAPathMayBeRecordedBy) {
  std::vector<std::string> asked;
  const PackageQuery query = [&](const std::vector<std::string>& paths) {
    asked = paths;
    return std::string(
        "libfoo1:amd64: /lib/x86_64-linux-gnu/libfoo.so.1\n"  // dpkg knows the /lib name only
        "diversion by dash from: /bin/sh\n"
        "libbar2, libbar-extra: /usr/lib/libbar.so.2\n");
  };
  const std::vector<fs::path> paths = {"/usr/lib/x86_64-linux-gnu/libfoo.so.1", "/usr/lib/libbar.so.2",
                                       "/opt/none/libnone.so", "/lib/x86_64-linux-gnu/libfoo.so.1"};
  EXPECT_EQ(owning_packages(paths, query), (std::vector<std::string>{"libfoo1", "libbar2", "libbar-extra"}));
  // Each name once, its /usr-merged twin among them.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/lib/x86_64-linux-gnu/libfoo.so.1"), asked.end());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/lib/x86_64-linux-gnu/libfoo.so.1"), 1);
}

// dpkg-query is run without a shell: each path reaches it as one argument,
// whatever it holds; without the program there is no answer.
TEST(LinkedPackages, DpkgQueryGetsEachPathAsItsOwnArgument) {
  testing::TempDir dir;
  const fs::path fake = dir.write("bin/dpkg-query",
                                  "#!/bin/sh\n"
                                  "[ \"$1 $2\" = '-S --' ] || exit 2\n"
                                  "shift 2\n"
                                  "for p in \"$@\"; do printf 'fake: %s\\n' \"$p\"; done\n"
                                  "exit 1\n");  // as when some path has no owner
  fs::permissions(fake, fs::perms::owner_all);
  const std::vector<std::string> paths = {"/a b/libx.so", "/x/$(echo >" + (dir / "ran").string() + ")", "/q/'\";|"};
  {
    const testing::ScopedEnv path("PATH", (dir / "bin").string());
    EXPECT_EQ(dpkg_search(paths), "fake: /a b/libx.so\nfake: " + paths[1] + "\nfake: /q/'\";|\n");
  }
  EXPECT_FALSE(fs::exists(dir / "ran"));
  const testing::ScopedEnv path("PATH", (dir / "none").string());
  EXPECT_EQ(dpkg_search(paths), "");
}

TEST(LinkedPackages, TheRealHostMapsTheC_Library) {
  const auto libs = linked_libraries({self()});
  const auto pkgs = owning_packages(libs);
  EXPECT_NE(std::find(pkgs.begin(), pkgs.end(), "libc6"), pkgs.end());
}

}  // namespace
}  // namespace kinemora::pipeline
