// The exporter-package reader: finding the URDF, placeholder limits, parts,
// joints and ports from a package written in code (STL and 3DXML meshes),
// warnings for what it skips, and mesh names that would leave the package.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "ingest/package_fixtures.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/ingest/ingest_error.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/ingest/three_dxml.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ingest {
namespace {
namespace fs = std::filesystem;

// A file path given directly is returned as it is, with the extension matched in either case. A
// directory is searched first in its urdf subdirectory, then at its own top level.
TEST(ExporterPackage, ResolvesTheBuiltUrdf) {
  testing::TempDir dir;
  const fs::path direct = dir.write("robot.URDF", "<robot/>");
  EXPECT_EQ(resolve_urdf_path(direct), direct);
  dir.write("sub/urdf/b.urdf", "");
  dir.write("sub/urdf/a.urdf", "");
  dir.write("sub/urdf/Z.urdf", "");
  // Z.urdf was written last yet is the one chosen: names compare byte by byte, and 'Z' (0x5A)
  // comes before 'a' (0x61). An order that ignored case would give a.urdf, and creation order
  // b.urdf.
  EXPECT_EQ(resolve_urdf_path(dir / "sub"), dir / "sub" / "urdf" / "Z.urdf");
  dir.write("flat/robot.urdf", "");
  EXPECT_EQ(resolve_urdf_path(dir / "flat"), dir / "flat" / "robot.urdf");
  // A name starting with a dot does not count as a URDF, so a directory holding nothing else is
  // refused.
  dir.write("hidden/urdf/.hidden.urdf", "");
  // Once a urdf subdirectory exists it decides the matter: it is empty here, and the robot.urdf
  // beside it is not used as a fallback.
  fs::create_directories(dir / "emptyurdf" / "urdf");
  dir.write("emptyurdf/robot.urdf", "");
  const fs::path bak = dir.write("robot.urdf.bak", "");
  for (const fs::path& p : {dir / "hidden", dir / "emptyurdf", bak, dir / "missing"}) {
    try {
      resolve_urdf_path(p);
      // Reached only when no exception came. The failure is not fatal, so the remaining paths are
      // still tried.
      ADD_FAILURE() << p;
    } catch (const SwGraphIngestError& e) {
      EXPECT_EQ(std::string(e.what()),
                "no built URDF found under '" + p.string() + "' \u2014 run pelomark's build() (or `export`) first");
    }
  }
}

// Both ends must match the placeholder for the joint's kind: plus and minus pi for turning joints,
// plus and minus 0.05 for sliding ones. A match at one end only, or a sliding range on a turning
// joint, counts as a real limit.
TEST(ExporterPackage, PlaceholderLimits) {
  using K = JointKind;
  // The rows bracket the angular tolerance: pi - 3.1406 is about 0.00099 and still matches, while
  // pi - 3.1405 is about 0.00109 and does not. For sliding joints, ends off by 0.0005 match and
  // one off by 0.01 does not. Swapped ends do not match either, and a fixed joint keeps its limits
  // even at pi.
  const struct {
    K kind;
    double lo, hi;
    bool placeholder;
  } cases[] = {{K::REVOLUTE, -M_PI, M_PI, true},          {K::REVOLUTE, -3.14159, 3.14159, true},
               {K::REVOLUTE, -3.1406, 3.1406, true},      {K::REVOLUTE, -3.14, 3.14, false},
               {K::REVOLUTE, -3.1405, 3.1405, false},     {K::CONTINUOUS, -M_PI, M_PI, true},
               {K::FIXED, -3.141592, 3.141592, false},    {K::PRISMATIC, -0.05, 0.05, true},
               {K::PRISMATIC, -0.0495, 0.0505, true},     {K::PRISMATIC, -0.05, 0.06, false},
               {K::PRISMATIC, 0.05, -0.05, false},        {K::REVOLUTE, -0.05, 0.05, false},
               {K::REVOLUTE, -M_PI, 1.0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_placeholder_limits(c.kind, c.lo, c.hi), c.placeholder) << c.lo << " " << c.hi;
}

TEST(ExporterPackage, PartsJointsAndPortsFromAPackage) {
  testing::TempDir dir;
  const fs::path urdf = testing::write_exporter_package(dir);
  // Loaded by directory here and by URDF path at the end of the test, so both ways in are held to
  // the same result.
  const SwPackage p = load_sw_package(dir / "pkg");
  ASSERT_EQ(p.parts.size(), 4u);
  EXPECT_EQ(p.parts[0].mesh.name, "base");
  EXPECT_EQ(p.parts[1].mesh.name, "arm");
  // The 3DXML box spans 100 mm: 0.1 m, turned with the arm frame (y -> z).
  const auto& arm = p.parts[1].mesh.vertices;
  // The extent does not depend on where the box sits, so this checks the millimetre to metre scale
  // alone; the next check adds the placement.
  EXPECT_NEAR(arm.col(0).maxCoeff() - arm.col(0).minCoeff(), 0.1, 1e-12);
  // The instance shifts it by -50 mm along y, the arm frame turns y onto z and
  // sits 0.1 m up.
  EXPECT_NEAR(arm.col(2).minCoeff(), 0.05, 1e-12);
  EXPECT_EQ(p.parts[2].mesh.vertices.rows(), 16);  // two finger pieces merged
  // Parent indices point into p.parts itself, so reordering or dropping parts without renumbering
  // them would break these links.
  EXPECT_EQ(p.parts[1].parent_index, 0);
  EXPECT_EQ(p.parts[2].parent_index, 1);
  EXPECT_EQ(p.parts[3].parent_index, 0);

  // Four parts in one tree need three joints, one for each part that has a parent. The assertion
  // is fatal because the lines below index up to joints[2].
  ASSERT_EQ(p.joints.size(), 3u);
  const auto& shoulder = p.joints[0];
  EXPECT_EQ(shoulder.source, "sw:mate-revolute");
  EXPECT_EQ(shoulder.confidence, 1.0);
  EXPECT_FALSE(shoulder.limits);  // the exporter's placeholder
  // Axes are given in the turned frame: a quarter turn about x takes y onto z and z onto -y, so a
  // z axis comes out as -1 in y.
  EXPECT_NEAR((*shoulder.axis)[1], -1.0, 1e-12);
  EXPECT_NEAR(shoulder.origin_xyz[2], 0.1, 1e-12);
  const auto& slide = p.joints[1];
  EXPECT_EQ(slide.kind, JointKind::PRISMATIC);
  // The length of 2 is gone as well: the axis is scaled to unit length, otherwise this would read
  // -2.
  EXPECT_NEAR((*slide.axis)[1], -1.0, 1e-12);  // (0, 0, 2) in the turned frame
  EXPECT_EQ(slide.limits, (std::pair{0.0, 0.04}));
  // The multiplier travels with the name of what is followed, while the offset has a field of its
  // own.
  EXPECT_EQ(slide.mimic, (std::pair{std::string("arm"), 2.0}));
  // What the exporter states beside the travel is the drive's own.
  EXPECT_EQ(slide.mimic_offset, 0.1);
  EXPECT_EQ(slide.stated_effort, 12.5);
  EXPECT_EQ(slide.stated_velocity, 0.3);
  EXPECT_EQ(shoulder.stated_effort, 1.0);
  // An offset that was not stated stays empty rather than becoming 0, so the two cases can be told
  // apart.
  EXPECT_FALSE(shoulder.mimic_offset);
  const auto& free = p.joints[2];
  // A floating joint is held as FIXED without an axis. Its source string is what still records how
  // it was mated.
  EXPECT_EQ(free.kind, JointKind::FIXED);
  EXPECT_EQ(free.source, "sw:mate-floating");
  EXPECT_FALSE(free.axis);
  EXPECT_FALSE(free.stated_effort);  // a fixed joint drives nothing
  // Limits are kept even on this fixed joint, since -1 to 1 is no placeholder.
  EXPECT_EQ(free.limits, (std::pair{-1.0, 1.0}));

  ASSERT_EQ(p.ports.size(), 1u);  // tool1 hangs off a port
  EXPECT_EQ(p.ports[0].name, "tool0");
  EXPECT_EQ(p.ports[0].parent, "finger");
  // The expected rotation is the parent frame's quarter turn about x followed on the right by the
  // port's own 0.5 about z. Swapping the factors would give a different rotation.
  const Eigen::Matrix3d turned = (Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()) *
                                  Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ())).toRotationMatrix();
  // Matrices are compared rather than angles, because different roll, pitch and yaw triples can
  // describe the same rotation.
  EXPECT_LT((geometry::rpy_to_matrix(p.ports[0].rpy) - turned).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_NEAR(p.ports[0].xyz[1], -0.05, 1e-12);  // 0.05 along the finger's z, turned onto -y

  // Joined into one string so that a warning is found wherever it stands in the list, and a failed
  // check can print them all.
  const std::string all = [&] {
    std::string s;
    for (const auto& w : p.warnings) s += w + "\n";
    return s;
  }();
  EXPECT_NE(all.find("a visual of link 'arm' is not a mesh"), std::string::npos) << all;
  EXPECT_NE(all.find("link 'ghost' mesh '../meshes/none.stl' skipped"), std::string::npos) << all;
  EXPECT_NE(all.find("link 'ghost' has no loadable mesh; dropped."), std::string::npos) << all;
  // The mimic offset is carried in the joint, so nothing may warn about it as lost.
  EXPECT_EQ(all.find("offset"), std::string::npos) << all;

  // The URDF path and its package give the same result.
  const SwPackage direct = load_sw_package(urdf);
  // Exact equality, with no tolerance: both calls must take the same path through the same
  // numbers.
  EXPECT_EQ(direct.joints, p.joints);
  EXPECT_EQ(direct.parts[1].mesh.vertices, p.parts[1].mesh.vertices);
}

// A mesh named by a ROS package URI is read from the package's top, whatever
// name the URI gives the package; the same mesh by a relative name reads alike.
TEST(ExporterPackage, PackageUriMeshesAreReadFromThePackage) {
  testing::TempDir dir;
  dir.write("pkg/meshes/a.stl", testing::ascii_stl({{"a", {0, 0, 0}, 0.1}}));
  std::vector<Vertices> read;
  // The URI names arm_description while the directory is called pkg, so a lookup by package name
  // would find nothing.
  for (const std::string filename : {"package://arm_description/meshes/a.stl", "../meshes/a.stl"}) {
    dir.write("pkg/urdf/r.urdf", "<robot name=\"r\"><link name=\"a\"><visual><geometry><mesh filename=\"" +
                                     filename + "\"/></geometry></visual></link></robot>");
    const SwPackage p = load_sw_package(dir / "pkg");
    // Fatal, because the next line reads parts[0] and the comparison after the loop needs both
    // entries.
    ASSERT_EQ(p.parts.size(), 1u) << filename;
    read.push_back(p.parts[0].mesh.vertices);
  }
  EXPECT_EQ(read[0], read[1]);
}

// The mass each link states is the part's; one that is not a positive number
// leaves the part to be weighed from its volume.
TEST(ExporterPackage, StatedLinkMassesAreKept) {
  testing::TempDir dir;
  dir.write("pkg/meshes/a.stl", testing::ascii_stl({{"a", {0, 0, 0}, 0.1}}));
  std::string urdf = "<robot name=\"r\">";
  // One usable mass, then text, zero and no inertial block at all. The last three must end alike,
  // with an empty mass.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"a", "<inertial><mass value=\"6.7\"/></inertial>"},
      {"b", "<inertial><mass value=\"heavy\"/></inertial>"},
      {"c", "<inertial><mass value=\"0\"/></inertial>"},
      {"d", ""}};
  for (const auto& [name, inertial] : links) {
    urdf += "<link name=\"" + name + "\">" + inertial +
            "<visual><geometry><mesh filename=\"../meshes/a.stl\"/></geometry></visual></link>";
  }
  // The joints hang b, c and d from a, which makes a the single root and puts it first in the
  // parts.
  for (const char* child : {"b", "c", "d"}) {
    urdf += std::string("<joint name=\"j") + child + "\" type=\"fixed\"><parent link=\"a\"/><child link=\"" + child +
            "\"/></joint>";
  }
  dir.write("pkg/urdf/r.urdf", urdf + "</robot>");
  const SwPackage p = load_sw_package(dir / "pkg");
  ASSERT_EQ(p.parts.size(), 4u);
  EXPECT_EQ(p.parts[0].mesh.mass, 6.7);
  // Empty is not the same as 0: a stored 0 would be taken for a stated mass.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(p.parts[i].mesh.mass) << p.parts[i].mesh.name;
}

TEST(ExporterPackage, MeshNamesLeavingThePackageAreRefused) {
  testing::TempDir dir;
  // The mesh exists and is well formed, so a refusal below can only come from how it is named, not
  // from a failed read.
  dir.write("secret.stl", testing::ascii_stl({{"s", {0, 0, 0}, 1.0}}));
  fs::create_directories(dir / "pkg" / "meshes");
  // The link's own name is relative and lies inside the package, so only following it to its
  // target shows that it leads out.
  fs::create_symlink(dir / "secret.stl", dir / "pkg" / "meshes" / "link.stl");
  // Each case throws and gives up the whole package, unlike a missing mesh, which is skipped with
  // a warning.
  const struct {
    std::string filename, message;
  } cases[] = {{"../../secret.stl", "link 'a' mesh '../../secret.stl' must be relative and stay inside the package"},
               {(dir / "secret.stl").string(), "link 'a' mesh '" + (dir / "secret.stl").string() + "' must be relative"},
               {"../meshes/link.stl", "link 'a' mesh '../meshes/link.stl' leads outside the package"},
               {"package://pkg/../secret.stl", "link 'a' mesh 'package://pkg/../secret.stl' must be relative"}};
  for (const auto& c : cases) {
    dir.write("pkg/urdf/r.urdf", "<robot name=\"r\"><link name=\"a\"><visual><geometry><mesh filename=\"" +
                                     c.filename + "\"/></geometry></visual></link></robot>");
    try {
      load_sw_package(dir / "pkg");
      ADD_FAILURE() << c.filename;
    } catch (const SwGraphIngestError& e) {
      // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
      // the message is left open.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Link names are written as cleaned, refused before any mesh is read when no
// file could be named after them; a joint written many times is one joint.
TEST(ExporterPackage, LinkNamesAreCleanedAndRepeatedJointsMerged) {
  testing::TempDir dir;
  dir.write("pkg/meshes/box.stl", testing::ascii_stl({{"b", {0, 0, 0}, 1.0}}));
  const auto link = [](const std::string& name) {
    return "<link name=\"" + name + "\"><visual><geometry><mesh filename=\"../meshes/box.stl\"/></geometry></visual></link>";
  };
  // Every joint links the same two links and differs only by name, except that j1 can be given
  // another type to create a conflict.
  const auto urdf = [&](const std::string& arm, int joints, const std::string& second_type = "revolute") {
    std::string text = "<robot name=\"r\">" + link("base") + link(arm);
    for (int i = 0; i < joints; ++i)
      text += "<joint name=\"j" + std::to_string(i) + "\" type=\"" + (i == 1 ? second_type : "revolute") +
              "\"><parent link=\"base\"/><child link=\"" + arm + "\"/><axis xyz=\"0 0 1\"/></joint>";
    return text + "</robot>";
  };
  // The reference &#27; is decimal, so the name holds character 0x1b, which the warning shows
  // escaped and the cleaned name replaces with an underscore.
  dir.write("pkg/urdf/r.urdf", urdf("arm&#27;x", 500));
  const SwPackage p = load_sw_package(dir / "pkg");
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[1].mesh.name, "arm_x");
  ASSERT_EQ(p.joints.size(), 1u);
  // Joints must use the cleaned name too, or they would no longer refer to the part.
  EXPECT_EQ(p.joints[0].child, "arm_x");
  // The whole list is compared, so the 500 copies must give a single warning, and in this order.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "[WARNING] link name 'arm\\x1bx' holds characters a URDF cannot hold; written as 'arm_x'.",
                            "[WARNING] joint base->arm_x is written 500 times; merged into one."}));
  // The 201-character name is quoted by its first 60 characters only, which keeps the message
  // short. In the second case j0 is revolute and j1 prismatic, so the two cannot be merged into
  // one joint.
  const struct {
    std::string urdf, message;
  } refused[] = {
      {urdf(std::string(201, 'n'), 1), "link '" + std::string(60, 'n') + "'... of '"},
      {urdf("arm", 2, "prismatic"), "' joins links 'base' and 'arm' by more than one joint with different values"},
  };
  for (const auto& c : refused) {
    dir.write("pkg/urdf/r.urdf", c.urdf);
    try {
      load_sw_package(dir / "pkg");
      ADD_FAILURE() << c.message;
    } catch (const SwGraphIngestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ExporterPackage, UnparsableAndGeometrylessUrdfs) {
  testing::TempDir dir;
  // The link and robot elements are never closed. Only the start of the message is compared, since
  // what follows is the parser's own reason.
  const fs::path bad = dir.write("a/r.urdf", "<robot><link name=\"x\">");
  try {
    load_sw_package(bad);
    ADD_FAILURE();
  } catch (const SwGraphIngestError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to parse pelomark URDF '" + bad.string() + "': ", 0), 0u);
  }
  const fs::path boxes = dir.write(
      "b/r.urdf", "<robot name=\"r\"><link name=\"x\"><visual><geometry><box size=\"1 1 1\"/></geometry></visual></link></robot>");
  try {
    load_sw_package(boxes);
    ADD_FAILURE();
  } catch (const SwGraphIngestError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + boxes.string() +
                                         "' yielded no parts with geometry:\n  1 link(s) with only box, cylinder or "
                                         "sphere visuals (a part needs a mesh) (first: 'x')");
  }
  // The refusal says why each link gave no part, one line per reason with
  // its count: the warnings that said it are lost with the package.
  dir.write("m/meshes/empty.obj", "# nothing\n");
  dir.write("m/meshes/junk.stl", "not a mesh at all");
  // The joints hang every link from frame, so there is one root and the refusal can only be about
  // geometry. The six links fall under four reasons: one without a visual, two with missing files,
  // two with files that hold no mesh, and one with a box.
  const fs::path mixed = dir.write("m/r.urdf", R"(<robot name="r">
  <link name="frame"/>
  <link name="gone"><visual><geometry><mesh filename="meshes/gone.stl"/></geometry></visual></link>
  <link name="also_gone"><visual><geometry><mesh filename="meshes/also_gone.stl"/></geometry></visual></link>
  <link name="junk"><visual><geometry><mesh filename="meshes/junk.stl"/></geometry></visual></link>
  <link name="empty"><visual><geometry><mesh filename="meshes/empty.obj"/></geometry></visual></link>
  <link name="box"><visual><geometry><box size="1 1 1"/></geometry></visual></link>
  <joint name="a" type="fixed"><parent link="frame"/><child link="gone"/></joint>
  <joint name="b" type="fixed"><parent link="frame"/><child link="also_gone"/></joint>
  <joint name="c" type="fixed"><parent link="frame"/><child link="junk"/></joint>
  <joint name="d" type="fixed"><parent link="frame"/><child link="empty"/></joint>
  <joint name="e" type="fixed"><parent link="frame"/><child link="box"/></joint>
</robot>)");
  try {
    load_sw_package(mixed);
    ADD_FAILURE();
  } catch (const SwGraphIngestError& e) {
    std::vector<std::string> lines;
    std::string text = e.what();
    // The bound is <= so that the text after the last newline is kept: for "a\nb" the pieces start
    // at 0 and 2, then at becomes 4 and the loop ends. A trailing newline would add an empty line
    // and break the count below.
    for (std::size_t at = 0, nl; at <= text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
    }
    // One heading and four reasons. It is fatal because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "'" + mixed.string() + "' yielded no parts with geometry:");
    EXPECT_EQ(lines[1], "  1 link(s) without a visual (frames, not parts) (first: 'frame')");
    // Both missing files share one line, which names the first link in document order.
    EXPECT_EQ(lines[2].rfind("  2 mesh file(s) missing, unreadable or over the size limit (first: link 'gone' mesh "
                             "'meshes/gone.stl': ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("  2 mesh file(s) that do not read as a mesh (first: link 'junk' mesh 'meshes/junk.stl': ", 0),
              0u) << lines[3];
    EXPECT_EQ(lines[4], "  1 link(s) with only box, cylinder or sphere visuals (a part needs a mesh) (first: 'box')");
  }
  // With no link there are no reasons to list, so the message stays on one line.
  const fs::path none = dir.write("n/r.urdf", "<robot name=\"r\"/>");
  try {
    load_sw_package(none);
    ADD_FAILURE();
  } catch (const SwGraphIngestError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + none.string() + "' yielded no parts with geometry: the URDF declares no link");
  }
  // Two meshed links each the other's child: no root, so the refusal names
  // the cycle rather than missing geometry.
  dir.write("c/a.stl", testing::ascii_stl({{"a", {0, 0, 0}, 0.1}}));
  const fs::path cycle = dir.write("c/r.urdf", R"(<robot name="r">
  <link name="x"><visual><geometry><mesh filename="a.stl"/></geometry></visual></link>
  <link name="y"><visual><geometry><mesh filename="a.stl"/></geometry></visual></link>
  <joint name="p" type="fixed"><parent link="x"/><child link="y"/></joint>
  <joint name="q" type="fixed"><parent link="y"/><child link="x"/></joint>
</robot>)");
  try {
    load_sw_package(cycle);
    ADD_FAILURE();
  } catch (const SwGraphIngestError& e) {
    EXPECT_NE(std::string(e.what()).find("2 link(s) with meshes are reached from no root link"), std::string::npos)
        << e.what();
  }
}

TEST(ThreeDxml, BinaryRepresentationIsAbsentWithAWarning) {
  testing::TempDir dir;
  // The length of 10 is needed because the data holds a zero byte: built from the literal alone,
  // the string would stop after the 7 characters before it.
  testing::write_zip(dir / "bin.3dxml", testing::box_3dxml(std::string("V5_CFV2\0\x01\x02", 10), "0 0 0"));
  const std::string bytes = read_text_file(dir / "bin.3dxml");
  const ThreeDxmlMesh read = read_3dxml(bytes, "bin.3dxml");
  // A representation that cannot be read gives an empty mesh and a warning, while bytes that are
  // no archive at all throw, as checked below.
  EXPECT_FALSE(read.mesh);
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_EQ(read.warnings[0],
            "[WARNING] 3DXML 'bin.3dxml': representation 'part.3DRep' is a binary 3DRep, which this reader does not "
            "read; skipped.");
  EXPECT_THROW(read_3dxml("not a zip", "x.3dxml"), IngestError);
  // In a package the link is then dropped with the warning, not an error.
  dir.write("pkg/a.stl", testing::ascii_stl({{"a", {0, 0, 0}, 0.1}}));
  fs::copy_file(dir / "bin.3dxml", dir / "pkg" / "b.3dxml");
  dir.write("pkg/r.urdf", R"(<robot name="r">
    <link name="a"><visual><geometry><mesh filename="a.stl"/></geometry></visual></link>
    <link name="b"><visual><geometry><mesh filename="b.3dxml"/></geometry></visual></link>
    <joint name="j" type="fixed"><parent link="a"/><child link="b"/></joint></robot>)");
  const SwPackage p = load_sw_package(dir / "pkg");
  EXPECT_EQ(p.parts.size(), 1u);
  // The joint goes with its dropped child; kept, it would refer to a part that does not exist.
  EXPECT_TRUE(p.joints.empty());
  // The warning names the file as the package knows it, b.3dxml, and comes before any about the
  // dropped link.
  EXPECT_EQ(p.warnings.front(),
            "[WARNING] 3DXML 'b.3dxml': representation 'part.3DRep' is a binary 3DRep, which this reader does not "
            "read; skipped.");
}

}  // namespace
}  // namespace kinemora::ingest
