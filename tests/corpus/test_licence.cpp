// Licence labels: classes of names, names of licence texts, the licence file
// that governs a model file, manifest entries and package.xml declarations.
#include <gtest/gtest.h>

#include "kinemora/corpus/asset_record.hpp"
#include "kinemora/corpus/licence.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Licence, ClassOfNames) {
  // Marks count as whole words, so "submitted" holds no MIT. Where a name mixes both kinds, as in
  // "BSD-3-Clause OR GPL-2.0", the restrictive one decides. Blank names are "unknown", not an
  // error.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"MIT", "permissive"},
      {"MIT licence", "permissive"},  // the "nc" inside 'licence' is no word
      {"BSD-2-Clause", "permissive"},
      {"BSD 3-Clause", "permissive"},
      {"Apache-2.0", "permissive"},
      {"Apache2", "permissive"},       // a version written straight on
      {"MPL-2.0", "permissive"},
      {"Boost Software License", "permissive"},
      {"LGPL-3.0", "nonpermissive"},
      {"GPLv3", "nonpermissive"},
      {"BSD-3-Clause OR GPL-2.0", "nonpermissive"},
      {"CC-BY-SA-4.0", "nonpermissive"},
      {"CC-BY-NC", "nonpermissive"},
      {"CC BY-NC-ND 4.0", "nonpermissive"},
      {"proprietary", "nonpermissive"},
      {"Proprietary, all rights reserved", "nonpermissive"},
      {"NetBSDish terms", "unknown"},  // "bsd" inside another word
      {"submitted by the authors", "unknown"},
      {"TODO", "unknown"},
      {"   ", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(classify_license(name), expected) << name;
}

TEST(Licence, NameOfTexts) {
  struct Case {
    std::string text;
    const char* name;
    const char* license_class;
  };
  // Here "BSD-3-Clause OR GPL-2.0" comes out permissive, unlike in the test above: only the
  // identifier found is classed, not the whole string. "Neither the name of" separates the
  // 3-clause text from the 2-clause one. The MIT sentence must stand on one line, and in
  // MIT_LICENSE the underscore makes a longer word.
  const std::vector<Case> cases = {
      {"Licensed under the Apache 2.0 license", "Apache 2.0", "permissive"},
      {"SPDX-License-Identifier: GPL-3.0-or-later", "GPL-3.0", "nonpermissive"},
      {"BSD-3-Clause OR GPL-2.0", "BSD-3-Clause", "permissive"},  // the leftmost identifier
      {"Software License Agreement (BSD License)\nNeither the name of", "BSD", "permissive"},
      {"                Apache License\n          Version 2.0, January 2004", "Apache-2.0", "permissive"},
      {"Redistribution and use in source and binary forms...\nNeither the name of X", "BSD-3-Clause", "permissive"},
      {"Redistribution and use in source and binary forms...\nRedistributions in binary form", "BSD-2-Clause",
       "permissive"},
      {"GNU Lesser General Public License ... GNU General Public License", "LGPL", "nonpermissive"},
      {"Permission is hereby granted, free of charge, to any person", "MIT", "permissive"},
      {"Permission is hereby granted,\nfree of charge", "", "unknown"},
      {"MIT_LICENSE", "", "unknown"},
      {"", "", "unknown"},
  };
  for (const Case& c : cases) {
    const LicenseLabel label = detect_license_text(c.text);
    EXPECT_EQ(label.name, c.name) << c.text;
    EXPECT_EQ(label.license_class, c.license_class) << c.text;
  }
  // The two rulers, the bullet line and the three-letter line are passed over. The next line loses
  // its indent and is cut from 80 to 60 characters.
  EXPECT_EQ(first_meaningful_line("===\n---\n* item\nabc\n    " + std::string(80, 'q') + "\n"), std::string(60, 'q'));
  // With no line that qualifies the result is empty; it is not the best of the rejected ones.
  EXPECT_EQ(first_meaningful_line("==\nab\n"), "");
}

TEST(Licence, NearestLicenceFileUpToTheRepository) {
  TempDir dir;
  // The two files in this folder have different classes, so the label shows which of them was
  // read.
  dir.write("repo/COPYING", "MIT");
  dir.write("repo/LICENSE", "GPL-3.0");
  dir.write("repo/LICENSE.rst", "Apache-2.0");  // never a licence file
  const fs::path file = dir.write("repo/pkg/urdf/r.urdf", "<robot/>");
  // COPYING sorts before LICENSE.
  EXPECT_EQ(find_license(file, dir / "repo"), (LicenseLabel{"MIT", "permissive", (dir / "repo/COPYING").generic_string()}));
  // An unrecognised file nearer the model shadows it, named by its first line.
  dir.write("repo/pkg/LICENSE", "\n  Our own terms of use, version 7\n");
  // The repository folder is given with a slash at its end here; the upward walk must still
  // recognise it.
  EXPECT_EQ(find_license(file, dir / "repo/"),
            (LicenseLabel{"Our own terms of use, version 7", "unknown", (dir / "repo/pkg/LICENSE").generic_string()}));
  dir.write("repo/pkg/LICENSE", "");
  // An empty file has no first line to take a name from, yet it still shadows COPYING in the
  // folder above; the placeholder name stands in for it.
  EXPECT_EQ(find_license(file, dir / "repo").name, "see-file");
  // The walk stops at the repository folder.
  fs::remove(dir / "repo/pkg/LICENSE");
  // The nearer LICENSE had to be removed first, or it would answer here. Now only repo has licence
  // files, above the given folder, so the label is unknown with an empty provenance.
  EXPECT_EQ(find_license(file, dir / "repo/pkg"), (LicenseLabel{"unknown", "unknown", ""}));
}

TEST(Licence, ManifestEntries) {
  TempDir dir;
  // Only a and f survive. An entry needs a non-empty dest, a non-empty licence string and a known
  // class; b, c, d, e and the one with the empty dest each lack one of these. A nonpermissive
  // class is as good as a permissive one here.
  dir.write("root/manifest.json", R"({"repos": [
    {"dest": "a", "license": "MIT", "license_class": "permissive"},
    {"dest": "a", "license": "BSD", "license_class": "permissive"},
    {"dest": "b", "license": "X", "license_class": "unknown"},
    {"dest": "c", "license": "X"},
    {"dest": "", "license": "MIT", "license_class": "permissive"},
    {"dest": "d", "license": "", "license_class": "permissive"},
    {"dest": "e", "license": null, "license_class": "permissive"},
    "not an entry",
    {"dest": "f", "license": "GPL", "license_class": "nonpermissive"}]})");
  const auto manifest = load_license_manifest(dir / "root");
  ASSERT_EQ(manifest.size(), 2u);
  // For a dest listed twice the later entry wins.
  EXPECT_EQ(manifest.at("a").name, "BSD");
  EXPECT_EQ(manifest.at("f").license_class, "nonpermissive");
  // Text that is not JSON, a list at the top and a "repos" that is no list all give an empty
  // result without an exception.
  for (const char* broken : {"{not json", "[1, 2]", "{\"repos\": 3}"}) {
    dir.write("root/manifest.json", broken);
    EXPECT_TRUE(load_license_manifest(dir / "root").empty()) << broken;
  }
  EXPECT_TRUE(load_license_manifest(dir / "nowhere").empty());
}

TEST(Licence, PackageDeclarations) {
  TempDir dir;
  dir.write("repo/package.xml", "<package><name>outer</name><license>Apache 2.0</license></package>");
  dir.write("repo/broken/package.xml", "<package><license>MIT</license>");  // not well-formed: passed over
  dir.write("repo/broken/todo/package.xml", "<package><license>TODO</license></package>");
  const fs::path file = dir.write("repo/broken/todo/urdf/r.urdf", "<robot/>");
  const auto declared = declared_package_license(file, dir / "repo");
  ASSERT_TRUE(declared);
  EXPECT_EQ(*declared, (LicenseLabel{"Apache 2.0", "permissive", (dir / "repo/package.xml").generic_string()}));
  // With broken as the limit the outer package is out of reach, and no declaration is left.
  EXPECT_FALSE(declared_package_license(file, dir / "repo/broken"));
}

TEST(Licence, PackagesVerifiedByPermissiveRobots) {
  TempDir dir;
  const fs::path datasets = dir / "datasets";
  // The spaces around the name are trimmed, since the lookup below uses the bare name.
  dir.write("datasets/src/husky/husky_description/package.xml", "<package><name> husky_description </name></package>");
  dir.write("datasets/src/husky/z/package.xml", "<package><name>husky_description</name></package>");
  dir.write("datasets/src/husky/broken/package.xml", "<package><name>x</name>");
  // The package file is fine, but its repository's record is nonpermissive, so the package must
  // not be listed.
  dir.write("datasets/src/gpl_repo/p/package.xml", "<package><name>gpl_pkg</name></package>");
  // This source has a permissive record too, yet flat_pkg is left out of the result; the package
  // file directly under datasets belongs to no repository at all.
  dir.write("datasets/urdf_files_dataset/r/p/package.xml", "<package><name>flat_pkg</name></package>");
  dir.write("datasets/package.xml", "<package><name>top</name></package>");
  const auto record = [](std::string source, std::string repo, std::string cls) {
    AssetRecord r;
    r.source = std::move(source);
    r.repo = std::move(repo);
    r.kind = "robot";
    // The class is read here and moved away in the next statement, so the two cannot change
    // places.
    r.license = cls == "permissive" ? "BSD" : "GPL";
    r.license_class = std::move(cls);
    return r;
  };
  const std::vector<AssetRecord> existing = {record("src", "husky", "permissive"),
                                             record("src", "gpl_repo", "nonpermissive"),
                                             record("urdf_files_dataset", "r", "permissive")};
  const auto known = known_package_licenses(datasets, existing);
  // Five of the six package files must fall away or merge: the second husky_description shares its
  // name with the first, and the other four give nothing.
  ASSERT_EQ(known.size(), 1u);
  // The provenance is the repository as source/repo, not the path of a package.xml.
  EXPECT_EQ(known.at("husky_description").provenance, "src/husky");
  EXPECT_EQ(known.at("husky_description").name, "BSD");
  EXPECT_TRUE(known_package_licenses(dir / "missing", existing).empty());
}

}  // namespace
}  // namespace kinemora::corpus
