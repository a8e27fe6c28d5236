// Finding URDF files, resolving mesh references near a URDF (and never
// outside the dataset), the README metadata table, and corpus statistics.
#include <gtest/gtest.h>

#include "kinemora/corpus/corpus_stats.hpp"
#include "kinemora/corpus/discovery.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The returned list is compared whole, so this pins the suffix rule, the sort order and the
// handling of links together; a missing or extra path fails as much as a misplaced one.
TEST(FindUrdfFiles, SuffixRulesAndOrder) {
  TempDir dir;
  // Four of these names must not be found: robot.urdf.xacro ends in another suffix, .urdf is a
  // bare dot name without a stem, dot.urdf. ends in an empty suffix, and x.urdf is a folder that
  // only holds inner.txt. The suffix itself matches in any case, so robot.URDF is kept, and hidden
  // folders are searched.
  for (const char* name : {"r/a/b.urdf", "r/a-b.urdf", "r/B.urdf", "r/a.urdf", "r/robot.URDF", "r/a.b.urdf",
                           "r/.hidden/c.urdf", "r/robot.urdf.xacro", "r/.urdf", "r/dot.urdf.", "r/x.urdf/inner.txt"}) {
    dir.write(name, "<robot/>");
  }
  fs::create_directory_symlink(dir / "r/a", dir / "r/linked.urdf");    // a link to a folder is no file
  fs::create_directory_symlink(dir / "r/a", dir / "r/linked_dir");     // and is not descended into
  fs::create_symlink(dir / "r/a.urdf", dir / "r/file_link.urdf");      // a link to a file counts
  std::vector<std::string> found;
  // Paths are made relative to the searched folder, so the expected list does not depend on where
  // the temporary folder lies.
  for (const auto& p : find_urdf_files(dir / "r")) found.push_back(p.lexically_relative(dir / "r").string());
  // Sorting goes by path component, not by the whole string: as text "a-b.urdf" comes before
  // "a/b.urdf", because '-' is below '/', but the component "a" is a prefix of "a-b.urdf" and so
  // comes first. Capitals sort before small letters, which puts B.urdf ahead of the folder a.
  EXPECT_EQ(found, (std::vector<std::string>{".hidden/c.urdf", "B.urdf", "a/b.urdf", "a-b.urdf", "a.b.urdf",
                                             "a.urdf", "file_link.urdf", "robot.URDF"}));
  // A root that does not exist, or that is itself a URDF file, gives an empty list and no
  // exception.
  EXPECT_TRUE(find_urdf_files(dir / "missing").empty());
  EXPECT_TRUE(find_urdf_files(dir / "r/a.urdf").empty());
}

TEST(ResolveMesh, SearchesNearTheUrdfInOrder) {
  TempDir dir;
  // The URDF lies one folder below D, so candidates can come from its own folder and from the
  // parent. Beside the URDF the path without the package name is tried first; in D the path with
  // the package name goes first.
  const fs::path urdf = dir.write("D/urdf/r.urdf", "<robot/>");
  // Each candidate in turn: the first existing one wins.
  const std::vector<std::string> order = {"D/urdf/meshes/a.stl", "D/urdf/pkg/meshes/a.stl", "D/pkg/meshes/a.stl",
                                          "D/meshes/a.stl"};
  // The files are created from the lowest rank to the highest, so each new one has to win over all
  // those already there. In forward order the first file would win each round and the ranks below
  // it would go unchecked.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    dir.write(*it, "solid");
    EXPECT_EQ(resolve_mesh(urdf, "package://pkg/meshes/a.stl"), dir / *it);
    // A doubled slash after the package name has to give the same path as a single one.
    EXPECT_EQ(resolve_mesh(urdf, "package://pkg//meshes/a.stl"), dir / *it);
  }
  {  // A relative URDF path gives relative candidates, the working folder last.
    testing::ScopedCwd cwd(dir / "D");
    EXPECT_EQ(resolve_mesh("urdf/r.urdf", "package://pkg/meshes/a.stl"), fs::path("urdf/meshes/a.stl"));
    // Paths compare element by element, so a result of "./meshes/a.stl" would fail here: the
    // leading dot and the doubled slash must be gone from the returned path.
    EXPECT_EQ(resolve_mesh("r.urdf", "./meshes//a.stl"), fs::path("meshes/a.stl"));
  }
  // Absolute references are searched as relative ones, never at their place.
  dir.write("D/abs/m.stl", "solid");
  // The leading slash is dropped and the rest is tried folder by folder: D/urdf/abs/m.stl does not
  // exist, D/abs/m.stl does.
  EXPECT_EQ(resolve_mesh(urdf, "/abs/m.stl"), dir / "D/abs/m.stl");
  // A backslash in front of the slash is dropped as well, so the reference still ends up as
  // abs/m.stl.
  EXPECT_EQ(resolve_mesh(urdf, "\\/abs/m.stl"), dir / "D/abs/m.stl");
  // Only up to six folders: the URDF's own and five ancestors.
  const fs::path deep = dir.write("D/1/2/3/4/5/6/r.urdf", "<robot/>");
  dir.write("D/far.stl", "solid");
  dir.write("D/1/near.stl", "solid");
  // Counting from the URDF, the folders are 6, 5, 4, 3, 2 and 1, so D/1 is the sixth and last one
  // searched. D would be the seventh, which is why far.stl stays unfound although it exists.
  EXPECT_EQ(resolve_mesh(deep, "near.stl"), dir / "D/1/near.stl");
  EXPECT_EQ(resolve_mesh(deep, "far.stl"), std::nullopt);
  // No package name, a folder, nothing given.
  fs::create_directories(dir / "D/urdf/folder.stl");
  for (const char* ref : {"model://robot/meshes/a.stl", "file:///m.stl", "package://pkg\\meshes\\a.stl",
                          "folder.stl", ""}) {
    EXPECT_EQ(resolve_mesh(urdf, ref), std::nullopt) << ref;
  }
  // A missing reference is a separate input from the empty string above and gives the same empty
  // result.
  EXPECT_EQ(resolve_mesh(urdf, std::nullopt), std::nullopt);
}

TEST(ResolveMesh, NeverLeavesTheDataset) {
  TempDir dir;
  // The folders searched for this URDF are data/robot/urdf, data/robot, data and then the
  // temporary folder itself, which holds secret.stl. That is four, within the limit of six, so
  // only a root can keep the last one out.
  const fs::path urdf = dir.write("data/robot/urdf/r.urdf", "<robot/>");
  dir.write("data/robot/meshes/a.stl", "solid");
  dir.write("secret.stl", "solid");
  dir.write("data/other/b.stl", "solid");
  // The mesh these references point at exists, and inside the dataset: from the urdf folder
  // ../meshes/a.stl is exactly data/robot/meshes/a.stl. They are refused for the ".." part itself,
  // even where it cancels out as in meshes/../meshes.
  for (const char* ref : {"../meshes/a.stl", "package://../meshes/a.stl", "package://robot/../meshes/a.stl",
                          "meshes/../meshes/a.stl"}) {
    EXPECT_EQ(resolve_mesh(urdf, ref), std::nullopt) << ref;
  }
  // Without a root the ancestors are searched; with one, nothing above it.
  EXPECT_EQ(resolve_mesh(urdf, "secret.stl"), dir / "secret.stl");
  // With data as the root the search ends there, one folder short of secret.stl.
  EXPECT_EQ(resolve_mesh(urdf, "secret.stl", dir / "data"), std::nullopt);
  EXPECT_EQ(resolve_mesh(urdf, "meshes/a.stl", dir / "data"), dir / "data/robot/meshes/a.stl");
  // The file exists in data/other, but the root data/robot ends the search before data is reached.
  EXPECT_EQ(resolve_mesh(urdf, "other/b.stl", dir / "data/robot"), std::nullopt);
  // A link inside the root that leads out of it is not followed.
  fs::create_symlink(dir / "secret.stl", dir / "data/robot/meshes/escape.stl");
  // The link lies inside the root and its target does not, so comparing only the link's own path
  // would let it through; the place it resolves to has to count.
  EXPECT_EQ(resolve_mesh(urdf, "meshes/escape.stl", dir / "data"), std::nullopt);
  fs::create_symlink(dir / "data/robot/meshes/a.stl", dir / "data/robot/meshes/inside.stl");
  // A link whose target stays inside the root is accepted, and the result is the link's path, not
  // that of its target.
  EXPECT_EQ(resolve_mesh(urdf, "meshes/inside.stl", dir / "data"), dir / "data/robot/meshes/inside.stl");
}

TEST(ReadmeMetadata, RowsByLinkedPath) {
  TempDir dir;
  // The first row has two links and gives two entries with the same cells. The row without a link
  // gives none, and neither does the one opened with "<tr >". The last row links alpha2.urdf
  // again, so five links and rows end as two entries.
  const fs::path readme = dir.write(
      "README.md",
      "<table>\r\n<tr><td><b>Alpha</b></td><td>mk2</td><td>7 <a href=\"urdf_files\\alpha\\alpha.urdf\">x</a>"
      "<a href=\"urdf_files/alpha/alpha2.urdf\">y</a></td><td>arm</td><td> Maker\r\nA </td></tr>\n"
      "<tr><td>NoLink</td><td>v</td><td>8</td><td>arm</td><td>m</td></tr>\n"
      "<tr ><td>Spaced</td><td>v</td><td><a href=\"s.urdf\">s</a></td><td>arm</td><td>m</td></tr>\n"
      "<tr><td>Beta</td><td></td><td><a href=\"urdf_files/alpha/alpha2.urdf\">z</a></td><td>mobile</td>"
      "<td>B &amp; co</td></tr>\n");
  const auto meta = parse_readme_metadata(readme);
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta.entries()[1].first, "urdf_files/alpha/alpha2.urdf");  // replaced in place
  // The README writes this link with backslashes; the key uses forward slashes, so lookups need
  // only one spelling.
  const ReadmeEntry& alpha = *meta.find("urdf_files/alpha/alpha.urdf");
  EXPECT_EQ(alpha.robot_name, "Alpha");
  EXPECT_EQ(alpha.variant, "mk2");
  EXPECT_EQ(alpha.type, "arm");
  // The cell is " Maker\r\nA ": the outer spaces are trimmed and the line break inside is kept, as
  // a plain newline.
  EXPECT_EQ(alpha.manufacturer, "Maker\nA");
  EXPECT_EQ(meta.find("urdf_files/alpha/alpha2.urdf")->robot_name, "Beta");  // a later row replaces
  // Entities are left as written; only tags are removed from a cell.
  EXPECT_EQ(meta.find("urdf_files/alpha/alpha2.urdf")->manufacturer, "B &amp; co");
  EXPECT_TRUE(parse_readme_metadata(dir / "missing.md").empty());
  EXPECT_TRUE(parse_readme_metadata(dir.path()).empty());
}

TEST(ReadmeMetadata, TagsAndMeshFormats) {
  EXPECT_EQ(strip_tags(" <a>Kit</a> &amp; <i>co</i> "), "Kit &amp; co");
  EXPECT_EQ(strip_tags("<b><i></i></b>"), "");
  // A tag may run over a line break; it is removed whole and leaves no space behind.
  EXPECT_EQ(strip_tags("a<br\n/>b"), "ab");
  // The format is the lowercase text after the last dot of the last path part, with both slash and
  // backslash as separators. In "dir.v2/mesh" the dot belongs to the folder, ".hidden" only starts
  // with one, and "mesh." has nothing after it, so these give no format.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string>>> formats = {
      {"meshes/base.STL", "stl"}, {"package://pkg/m.dae", "dae"}, {"a.tar.gz", "gz"},
      {"meshes\\Base.OBJ", "obj"}, {"dir.v2/mesh", std::nullopt}, {"mesh", std::nullopt},
      {"mesh.", std::nullopt},    {".hidden", std::nullopt},      {"", std::nullopt},
      {std::nullopt, std::nullopt}};
  for (const auto& [name, format] : formats) EXPECT_EQ(mesh_format(name), format) << name.value_or("(none)");
}

using Entries = Counts::Entries;

// Builds a joint with only its type set, so that each test joint shows just the fields whose
// counting matters.
Joint joint(std::string type) {
  Joint j;
  j.type = std::move(type);
  return j;
}

TEST(CorpusStats, FoldsRobotsIn) {
  TempDir dir;
  const fs::path urdf = dir.write("d/r.urdf", "<robot/>");
  dir.write("d/meshes/a.stl", "solid");
  CorpusStats stats;

  ParsedRobot failed{"x", "x.urdf", {}, {}, "unexpanded-xacro"};
  // This link would raise links_total to 1 if a robot with an error were folded in like a parsed
  // one.
  failed.links.push_back(Link{"ignored", std::nullopt, std::nullopt, std::nullopt});
  accumulate(stats, failed, "src", urdf);
  // An error that is present but empty still marks a failure, and it is counted under "unknown".
  accumulate(stats, ParsedRobot{"y", "y.urdf", {}, {}, ""}, "src", urdf);
  EXPECT_EQ(stats.parse_errors.entries(), (Entries{{"unexpanded-xacro", 1}, {"unknown", 1}}));
  EXPECT_EQ(stats.n_parsed, 0);
  EXPECT_TRUE(stats.dof_per_robot.empty());
  EXPECT_EQ(stats.links_total, 0);

  ParsedRobot robot{"r", urdf.string(), {}, {}, std::nullopt};
  // This fixed joint has a mimic, an axis, a rotated origin and a limit. The mimic is counted,
  // while "+Z" must stay out of the axis counts and no "fixed" span may appear.
  Joint fixed = joint("fixed");
  fixed.mimic = JointMimic{"j", std::nullopt, std::nullopt};
  fixed.axis_canonical = "+Z";
  fixed.origin_rpy = {1, 0, 0};
  fixed.limit = JointLimit{-1, 1, 1, 1};
  Joint rev = joint("revolute");
  rev.axis_canonical = "zero";
  rev.origin_rpy = {0, 1e-9, 0};
  // Lower above upper is not corrected or dropped: the span is -1.0 - 1.0 = -2.0. The missing
  // effort and velocity add no values.
  rev.limit = JointLimit{1.0, -1.0, std::nullopt, std::nullopt};
  rev.dynamics = JointDynamics{};
  Joint rotated = joint("revolute");
  rotated.origin_rpy = {0, -2e-9, 0};
  Joint cont = joint("continuous");
  cont.axis_canonical = "+X";
  // Without bounds there is no span to record, but effort and velocity are still taken, and an
  // effort of 0.0 counts as a value.
  cont.limit = JointLimit{std::nullopt, std::nullopt, 0.0, 3.0};
  Joint pri = joint("prismatic");
  pri.limit = JointLimit{};
  // Types are counted exactly as spelled, so "Revolute" gets its own entry and is not articulated.
  // That leaves rev, rotated, cont and pri for the total of 4.
  robot.joints = {fixed, rev, rotated, cont, pri, joint("Revolute")};

  // Entries 1, 2 and 4 of the six are the products of inertia. Here they are at most 1e-12 in
  // size, which still passes as diagonal; the next one has -2e-12 and counts as full, so the sign
  // is ignored.
  Inertial diagonal{1.0, {}, {}, std::array<double, 6>{1, 1e-12, -1e-12, 1, 0, 1}};
  Inertial full{1.0, {}, {}, std::array<double, 6>{1, 0, 0, 1, -2e-12, 1}};
  Inertial bare{1.0, {}, {}, std::nullopt};
  // Three geometries are meshes: both of link b and the collision one of link a. The visual mesh
  // of b has no file name, so it adds to mesh_total but has no format.
  robot.links = {
      Link{"a", diagonal, Geometry{"box"}, Geometry{"mesh", "package://p/meshes/a.STL"}},
      Link{"b", full, Geometry{"mesh"}, Geometry{"mesh", "meshes/a.stl"}},
      Link{"c", bare, std::nullopt, std::nullopt},
      Link{"d", std::nullopt, std::nullopt, std::nullopt},
  };
  accumulate(stats, robot, "src", urdf);
  accumulate(stats, ParsedRobot{"e", "e.urdf", {}, {}, std::nullopt}, "other", urdf);

  EXPECT_EQ(stats.n_parsed, 2);
  // The two failed robots also came from "src", yet it stands at 1: sources are counted for parsed
  // robots only.
  EXPECT_EQ(stats.source_counts.entries(), (Entries{{"src", 1}, {"other", 1}}));
  EXPECT_EQ(stats.joint_types.entries(),
            (Entries{{"fixed", 1}, {"revolute", 2}, {"continuous", 1}, {"prismatic", 1}, {"Revolute", 1}}));
  EXPECT_EQ(stats.articulated_total, 4);
  // A robot without joints still adds its 0, so the list has one value for each parsed robot.
  EXPECT_EQ(stats.dof_per_robot, (std::vector<std::int64_t>{4, 0}));
  EXPECT_EQ(stats.axis_canonical.entries(), (Entries{{"zero", 1}, {"+X", 1}}));
  EXPECT_EQ(stats.axis_by_type["revolute"].entries(), (Entries{{"zero", 1}}));
  EXPECT_EQ(stats.nonzero_origin_rpy, 1);
  EXPECT_EQ(stats.limit_span_by_type.size(), 1u);
  EXPECT_EQ(stats.limit_span_by_type["revolute"], (std::vector<double>{-2.0}));
  EXPECT_EQ(stats.effort_by_type["continuous"], (std::vector<double>{0.0}));
  EXPECT_EQ(stats.velocity_by_type["continuous"], (std::vector<double>{3.0}));
  EXPECT_EQ(stats.has_dynamics, 1);
  EXPECT_EQ(stats.has_mimic, 1);
  EXPECT_EQ(stats.links_total, 4);
  EXPECT_EQ(stats.links_with_inertial, 3);
  EXPECT_EQ(stats.links_with_full_inertia, 1);
  EXPECT_EQ(stats.geom_kinds_visual.entries(), (Entries{{"box", 1}, {"mesh", 1}}));
  EXPECT_EQ(stats.geom_kinds_collision.entries(), (Entries{{"mesh", 2}}));
  EXPECT_EQ(stats.mesh_total, 3);
  EXPECT_EQ(stats.mesh_formats.entries(), (Entries{{"stl", 2}}));
  // Of the two named meshes only meshes/a.stl exists; a.STL differs in case, which counts on a
  // case-sensitive file system.
  EXPECT_EQ(stats.mesh_resolved, 1);
}

}  // namespace
}  // namespace kinemora::corpus
