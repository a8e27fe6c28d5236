#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kinemora/pipeline/licences.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

const char* kDep5 =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Source: http://example.org\n\n"
    "Files: *\nCopyright: 2020 Someone\nLicense: MPL-2\n\n"
    "Files: debian/*\nLicense: GPL-3+\n";

TEST(LicenceText, PrimaryLicenceOfAMachineReadableCopyrightFile) {
  EXPECT_EQ(license_text_from_copyright(kDep5), "MPL-2");
  // A licence in the header paragraph outranks the one for "Files: *", and the indented
  // continuation line is not part of the name.
  EXPECT_EQ(license_text_from_copyright("Format: x\nLicense: BSD-3-clause\n long text\n\nFiles: *\nLicense: GPL\n"),
            "BSD-3-clause");
  EXPECT_EQ(license_text_from_copyright("This package was debianized by someone.\nLicense: GPL\n"), "GPL");  // free-form: the licence it names
  EXPECT_EQ(license_text_from_copyright(""), "UNKNOWN");
}

TEST(LicenceClass, FirstTableWithAHitDecides) {
  // "MIT | GPL-3.0" matches both a permissive and a copyleft name, so it pins the order: copyleft
  // is decided before permissive. Names that match nothing fall to "review".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MIT | GPL-3.0", "copyleft"}, {"CC-BY-NC-4.0", "noncommercial"},
      {"LGPL-2.1", "copyleft"},      {"Apache-2.0", "permissive"},
      {"Proprietary", "review"},     {"UNKNOWN", "review"},
      {"Expat", "permissive"},       {"MPL-2", "copyleft"},
  };
  for (const auto& [text, cls] : cases) EXPECT_EQ(classify_license(text), cls) << text;
  // Case is folded and a run of '-', '_' and '.' becomes one hyphen, so "._" does not turn into
  // two.
  EXPECT_EQ(normalize_dist_name("Scikit_Learn"), "scikit-learn");
  EXPECT_EQ(normalize_dist_name("SCIKIT--learn"), "scikit-learn");
  EXPECT_EQ(normalize_dist_name("scikit._learn"), "scikit-learn");
}

TEST(LicenceAudit, FiltersDedupesFlagsAndSorts) {
  // foo_bar and Foo-Bar normalize to the same name; the first listed is kept, with its GPL-2 and
  // its empty version. Five entries therefore give four dependencies.
  const PackageSource source = [] {
    return std::vector<InstalledPackage>{
        {"zlib-dev", "1.0", "Format: x\nLicense: Zlib\n"},      {"foo_bar", "", "Format: x\nLicense: GPL-2\n"},
        {"Foo-Bar", "2", "Format: x\nLicense: MIT\n"},          {"Alpha", "3", ""},
        {"linkforge-core", "1", "Format: x\nLicense: GPL-3\n"},
    };
  };
  // An empty name list means no filter, so every package of the source is audited.
  const LicenseAudit all = audit_licenses({}, source);
  ASSERT_EQ(all.dependencies.size(), 4u);
  EXPECT_EQ(all.dependencies[1].version, "?");
  ASSERT_EQ(all.flagged().size(), 1u);
  EXPECT_EQ(all.flagged()[0].name, "foo_bar");
  EXPECT_FALSE(all.clean());
  const Json d = all.to_dict();
  EXPECT_EQ(d["schema"], "kinemora.license-audit/1");
  // Compared as text, so key order counts too, and a class without packages is left out. Copyleft
  // is 2 because linkforge-core is counted although it is not flagged.
  EXPECT_EQ(d["counts"].dump(), R"({"permissive":1,"copyleft":2,"review":1})");
  EXPECT_EQ(d["dependencies"][0]["name"], "Alpha");
  EXPECT_EQ(d["dependencies"][3]["name"], "zlib-dev");
  EXPECT_TRUE(d["dependencies"][2].contains("note"));  // linkforge-core: reviewed, not flagged
  EXPECT_FALSE(d["dependencies"][0].contains("note"));

  // The filter compares normalized names, so "FOO.BAR" finds foo_bar; a requested name that is not
  // installed is dropped without an error.
  const LicenseAudit some = audit_licenses({"FOO.BAR", "missing"}, source);
  ASSERT_EQ(some.dependencies.size(), 1u);
  EXPECT_EQ(some.dependencies[0].name, "foo_bar");
  EXPECT_TRUE(audit_licenses({"nothing"}, source).clean());
}

TEST(LicenceAudit, ReadsWhatTheBuildLinks) {
  const std::vector<std::string>& deps = runtime_deps();
  const auto has = [&](const std::string& prefix) {
    // A prefix match, since Debian library packages often carry a version suffix in their name.
    return std::any_of(deps.begin(), deps.end(), [&](const std::string& d) { return d.rfind(prefix, 0) == 0; });
  };
  // Linked directly, linked through Assimp, compiled in from headers.
  EXPECT_TRUE(has("libc6") && has("libassimp") && has("libzip") && has("libeigen3-dev")) << deps.size();
  const LicenseAudit audit = audit_licenses(deps);
  // Equal sizes mean that each linked package was found among the installed ones and none merged
  // with another as a duplicate.
  EXPECT_EQ(audit.dependencies.size(), deps.size());
  for (const auto& d : audit.dependencies) {
    EXPECT_NE(d.version, "?") << d.name;
    EXPECT_NE(d.license, "UNKNOWN") << d.name;
  }
}

// The installed packages as dpkg-query lists them, its format passed as is;
// without the program the enumeration fails rather than listing nothing.
TEST(LicenceAudit, SystemPackagesFromDpkgQuery) {
  testing::TempDir dir;
  // The script exits with 2 unless the arguments match exactly. Of its three rows only the first
  // survives: "rc" marks a removed package, and Not_Debian is no valid package name. The ":amd64"
  // suffix is cut from the name that remains.
  const fs::path fake = dir.write("bin/dpkg-query",
                                  "#!/bin/sh\n"
                                  "[ \"$1\" = -W ] && [ \"$2\" = '-f=${Package}\\t${Version}\\t${db:Status-Abbrev}\\n' ] "
                                  "|| exit 2\n"
                                  "printf 'kinemora-fake:amd64\\t1.2-3\\tii \\n'\n"
                                  "printf 'removed\\t1\\trc \\n'\n"
                                  "printf 'Not_Debian\\t1\\tii \\n'\n");
  fs::permissions(fake, fs::perms::owner_all);
  {
    const testing::ScopedEnv path("PATH", (dir / "bin").string());
    const std::vector<InstalledPackage> found = system_packages();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "kinemora-fake");
    EXPECT_EQ(found[0].version, "1.2-3");
    EXPECT_EQ(found[0].copyright_text, "");
  }
  const testing::ScopedEnv path("PATH", (dir / "none").string());
  EXPECT_THROW(audit_licenses(), std::runtime_error);
}

TEST(LicenceText, FreeFormCopyrightFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MPFR is free software under the terms of the GNU Lesser General Public License; see\n"
       "/usr/share/common-licenses/GFDL-1.2 and /usr/share/common-licenses/LGPL-3.\n",
       "LGPL-3"},
      {"Licensed under the GNU General Public License, see /usr/share/common-licenses/GPL.\n", "GPL"},
      {"License:\n  Redistribution and use in source and binary forms ... under the GPL for the packaging.",
       "BSD"},
      {"Permission to use, copy, modify, distribute, and sell this software", "MIT-style"},
      {"The LGPL license, version 2.1 (/usr/share/common-licenses/LGPL-2.1)", "LGPL-2.1"},
      {"This package was debianized by someone.\n", "UNKNOWN"},
  };
  // The cases cover a GFDL path skipped for the LGPL one, sentence punctuation cut from "LGPL-3."
  // while the dot in "2.1" stays, and BSD wording winning over a later mention of the GPL.
  for (const auto& [text, expected] : cases) EXPECT_EQ(license_text_from_copyright(text), expected) << text;
  // Machine-readable, but no header licence and no paragraph for every
  // file: the first licence any paragraph states.
  EXPECT_EQ(license_text_from_copyright("Format: x\n\nFiles:\n *\nLicense: BSD-3-clause\n"), "BSD-3-clause");
  EXPECT_EQ(license_text_from_copyright("Format: x\n\nFiles: a.c\nLicense: BSD-2\n\nFiles: b.c\nLicense: MIT\n"),
            "BSD-2");
}

}  // namespace
}  // namespace kinemora::pipeline
