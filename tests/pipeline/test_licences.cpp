#include <gtest/gtest.h>

#include "kinemora/pipeline/licences.hpp"

namespace kinemora::pipeline {
namespace {

const char* kDep5 =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Source: http://example.org\n\n"
    "Files: *\nCopyright: 2020 Someone\nLicense: MPL-2\n\n"
    "Files: debian/*\nLicense: GPL-3+\n";

TEST(LicenceText, PrimaryLicenceOfAMachineReadableCopyrightFile) {
  EXPECT_EQ(license_text_from_copyright(kDep5), "MPL-2");
  EXPECT_EQ(license_text_from_copyright("Format: x\nLicense: BSD-3-clause\n long text\n\nFiles: *\nLicense: GPL\n"),
            "BSD-3-clause");
  EXPECT_EQ(license_text_from_copyright("This package was debianized by someone.\nLicense: GPL\n"), "UNKNOWN");
  EXPECT_EQ(license_text_from_copyright(""), "UNKNOWN");
}

TEST(LicenceClass, FirstTableWithAHitDecides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MIT | GPL-3.0", "copyleft"}, {"CC-BY-NC-4.0", "noncommercial"},
      {"LGPL-2.1", "copyleft"},      {"Apache-2.0", "permissive"},
      {"Proprietary", "review"},     {"UNKNOWN", "review"},
      {"Expat", "permissive"},       {"MPL-2", "copyleft"},
  };
  for (const auto& [text, cls] : cases) EXPECT_EQ(classify_license(text), cls) << text;
  EXPECT_EQ(normalize_dist_name("Scikit_Learn"), "scikit-learn");
  EXPECT_EQ(normalize_dist_name("SCIKIT--learn"), "scikit-learn");
  EXPECT_EQ(normalize_dist_name("scikit._learn"), "scikit-learn");
}

TEST(LicenceAudit, FiltersDedupesFlagsAndSorts) {
  const PackageSource source = [] {
    return std::vector<InstalledPackage>{
        {"zlib-dev", "1.0", "Format: x\nLicense: Zlib\n"},      {"foo_bar", "", "Format: x\nLicense: GPL-2\n"},
        {"Foo-Bar", "2", "Format: x\nLicense: MIT\n"},          {"Alpha", "3", ""},
        {"linkforge-core", "1", "Format: x\nLicense: GPL-3\n"},
    };
  };
  const LicenseAudit all = audit_licenses({}, source);
  ASSERT_EQ(all.dependencies.size(), 4u);
  EXPECT_EQ(all.dependencies[1].version, "?");
  ASSERT_EQ(all.flagged().size(), 1u);
  EXPECT_EQ(all.flagged()[0].name, "foo_bar");
  EXPECT_FALSE(all.clean());
  const Json d = all.to_dict();
  EXPECT_EQ(d["schema"], "kinemora.license-audit/1");
  EXPECT_EQ(d["counts"].dump(), R"({"permissive":1,"copyleft":2,"review":1})");
  EXPECT_EQ(d["dependencies"][0]["name"], "Alpha");
  EXPECT_EQ(d["dependencies"][3]["name"], "zlib-dev");
  EXPECT_TRUE(d["dependencies"][2].contains("note"));  // linkforge-core: reviewed, not flagged
  EXPECT_FALSE(d["dependencies"][0].contains("note"));

  const LicenseAudit some = audit_licenses({"FOO.BAR", "missing"}, source);
  ASSERT_EQ(some.dependencies.size(), 1u);
  EXPECT_EQ(some.dependencies[0].name, "foo_bar");
  EXPECT_TRUE(audit_licenses({"nothing"}, source).clean());
}

TEST(LicenceAudit, ReadsTheInstalledBuildDependencies) {
  const LicenseAudit audit = audit_licenses(runtime_deps());
  // scripts/install-deps installs these; each must be found with a version.
  bool zip = false;
  for (const auto& d : audit.dependencies) {
    EXPECT_NE(d.version, "?") << d.name;
    if (d.name == "libzip-dev") zip = true;
  }
  EXPECT_TRUE(zip);
}

}  // namespace
}  // namespace kinemora::pipeline
