/*
 * Writes small mesh files into a temporary directory, runs them through load_assembly and checks
 * the parts, warnings, dropped entries or error text that come back. The fixture builders in fx
 * make boxes of known position and size, so the expected counts and corners follow from the
 * numbers in each test; one box is 8 vertices and 12 triangles. names_of, min_corner and error_of
 * reduce a result to a value that one assertion can compare. Many messages are compared word for
 * word, so new wording in the loader has to be matched here.
 */
#include "kinemora/ingest/loader.hpp"

#include <cstring>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::Json;
using kinemora::geometry::TriMesh;
using kinemora::ingest::IngestError;
using kinemora::ingest::load_assembly;
using kinemora::ingest::LoadOptions;
using kinemora::ingest::read_combined_mesh_bytes;
using kinemora::testing::Box;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
namespace fx = kinemora::testing;

// Keeps the order of the parts, so comparing the result checks numbering and sort order as well as
// the names.
std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

// Minimum corner of a part's vertices.
std::array<double, 3> min_corner(const AssemblyPart& p) {
  // Each column is reduced by itself, so the three minima may come from different vertices. The
  // mesh needs at least one vertex, because Eigen has no minimum for an empty column.
  const auto m = p.mesh.vertices.colwise().minCoeff();
  return {m(0), m(1), m(2)};
}

// Turns a refusal into its text. A load that succeeds gives the marker string, which matches no
// expected message, and an exception of another type passes through and fails the test.
std::string error_of(const std::filesystem::path& path, const LoadOptions& options = {}) {
  try {
    load_assembly(path, options);
  } catch (const IngestError& e) {
    return e.what();
  }
  return "<no IngestError>";
}

// Spliced into the expected messages exactly as printed: lower case, sorted and in quotes.
// Accepting another suffix changes this text.
const std::string kSupported =
    "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', '.stl', '.stp']";

TEST(LoadAssembly, RefusesSuffixesOutsideBothSetsWithTheExportHintForNativeCad) {
  TempDir dir;
  // Starts with a space because it is joined directly to the quoted suffix.
  const std::string hint_tail =
      " is a native CAD format no open reader supports; export it to STEP (.step) from your CAD tool "
      "(preserves B-Rep so joint axes are recovered), or to STL/OBJ for the mesh path.";
  struct Case {
    std::string file;
    std::string message;
  };
  // Only the last suffix counts, in lower case: 'Part.SLDPRT' is reported as '.sldprt' and
  // 'model.step.zip' as '.zip', although '.step' is supported. A name without a dot gives the
  // empty suffix ''. Only the native CAD suffixes get the export hint.
  const std::vector<Case> cases = {
      {"Part.SLDPRT", "Unsupported input '.sldprt'. Supported: " + kSupported + ". '.sldprt'" + hint_tail},
      {"a.prt", "Unsupported input '.prt'. Supported: " + kSupported + ". '.prt'" + hint_tail},
      {"a.f3d", "Unsupported input '.f3d'. Supported: " + kSupported + ". '.f3d'" + hint_tail},
      {"model.3ds", "Unsupported input '.3ds'. Supported: " + kSupported + "."},
      {"README", "Unsupported input ''. Supported: " + kSupported + "."},
      {"model.step.zip", "Unsupported input '.zip'. Supported: " + kSupported + "."},
  };
  for (const auto& c : cases) {
    // The content is the same for each case, so the different answers can come from the file name
    // alone.
    const auto path = dir.write(c.file, "solid x\nendsolid x\n");
    EXPECT_EQ(error_of(path), c.message) << c.file;
  }
}

TEST(LoadAssembly, StepInputWithoutAReaderIsAnIngestErrorThatNamesOnlyTheFile) {
  TempDir dir;
  const auto path = dir.write("robot.STEP", "ISO-10303-21;");
  std::vector<Json> dropped;
  try {
    load_assembly(path, {}, &dropped);
    FAIL() << "no error";
  } catch (const IngestError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("'robot.STEP'"), std::string::npos) << msg;
    // The message may quote the file name but not the directory it lies in.
    EXPECT_EQ(msg.find(dir.path().string()), std::string::npos) << msg;
  }
}

TEST(LoadAssembly, BadFilesGiveAnIngestErrorNamingTheFile) {
  TempDir dir;
  std::string truncated = fx::binary_stl({{"a", {0, 0, 0}, 1.0}});
  // One box is 84 + 12 * 50 = 684 bytes. Cutting 30 leaves 654, which ends inside the twelfth
  // triangle record while the header still announces twelve.
  truncated.resize(truncated.size() - 30);
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir.write("truncated.stl", truncated), "truncated.stl"},
      {dir.write("empty.obj", ""), "empty.obj"},
      {dir.write("garbage.ply", "this is not a ply file\n"), "garbage.ply"},
      {dir.path() / "missing.stl", "missing.stl"},
      {dir.path() / "folder.glb", "folder.glb"},
  };
  // A directory with a supported suffix. It has to exist before the loop runs, or this case would
  // only repeat the missing file.
  std::filesystem::create_directory(dir.path() / "folder.glb");
  for (const auto& [path, name] : cases) {
    const auto msg = error_of(path);
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason
    // after the colon differs from case to case and is left open.
    EXPECT_EQ(msg.rfind("Cannot read '" + name + "': ", 0), 0u) << msg;
  }
}

TEST(LoadAssembly, OffCornersPastTheVertexListAreRefusedNotClampedToTheLastVertex) {
  // The mesh library would read corner 8 of an 8-vertex box as vertex 7 and
  // convert another triangle than the file holds.
  TempDir dir;
  const std::string box = fx::off_file({{"a", {0, 0, 0}, 1.0}});
  // Finds the start of the last face line so that only this line is replaced. The box has vertices
  // 0 to 7, so corner 8 is the first index out of range. The message counts faces from one, which
  // makes the last of the 12 triangles 'face 12', but gives the vertex index as the file writes
  // it.
  const auto last_face = box.rfind("\n3 ") + 1;
  const std::string past = box.substr(0, last_face) + "3 0 1 8\n";
  const std::string msg = error_of(dir.write("past.off", past));
  EXPECT_EQ(msg, "Cannot read 'past.off': its face 12 names vertex 8, but the file has 8 vertices; the file is "
                 "truncated or malformed");
  // Colours after the corners are no corners.
  std::string coloured = box;
  // Inserts before the final newline, so the numbers land on the last face line. Read as corners,
  // 255 would be out of range; the leading 3 limits the corners to the first three numbers.
  coloured.insert(coloured.size() - 1, " 255 0 0");
  EXPECT_EQ(load_assembly(dir.write("coloured.off", coloured)).size(), 1u);
}

TEST(LoadAssembly, BinaryStlWithTwoShellsSplitsLargestFirstOrStaysWholeWithoutSegmenting) {
  TempDir dir;
  // The small box is written first, so the expected order can only come from size. The upper-case
  // suffix is accepted, and the stem keeps its case in the part names.
  const auto path = dir.write("ROBOT.STL", fx::binary_stl({{"small", {5, 0, 0}, 1.0}, {"big", {0, 0, 0}, 2.0}}));
  const auto parts = load_assembly(path);
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"ROBOT_part_0", "ROBOT_part_1"}));
  EXPECT_EQ(parts[0].mesh.vertices.rows(), 8);  // welded: 36 corners -> 8 vertices
  EXPECT_EQ(parts[0].mesh.faces.rows(), 12);
  EXPECT_DOUBLE_EQ(parts[0].mesh.vertices.maxCoeff(), 2.0);  // the 2 m box comes first
  // The flag is optional; value_or(false) makes an unset flag fail like a false one.
  EXPECT_TRUE(parts[0].mesh.is_watertight.value_or(false));
  EXPECT_EQ(parts[0].parent_index, -1);

  const auto whole = load_assembly(path, {.segment = false});
  ASSERT_EQ(names_of(whole), std::vector<std::string>{"ROBOT"});
  EXPECT_EQ(whole[0].mesh.faces.rows(), 24);
  // Two boxes of 8 vertices each: corners are welded even when the shells are not split.
  EXPECT_EQ(whole[0].mesh.vertices.rows(), 16);
}

TEST(LoadAssembly, ManyShellsAreNumberedWithZeroPaddedIndices) {
  TempDir dir;
  std::vector<Box> boxes;
  // The boxes start 3 apart and are at most 1.11 wide, so none touch and each stays a shell of its
  // own. The sizes all differ, which leaves no ties in the order by size. Twelve parts need two
  // digits, hence '00' to '11', where two parts got '0' and '1'.
  for (int i = 0; i < 12; ++i) boxes.push_back({"b", {3.0 * i, 0, 0}, 1.0 + 0.01 * i});
  const auto parts = load_assembly(dir.write("chain.stl", fx::binary_stl(boxes)));
  ASSERT_EQ(parts.size(), 12u);
  EXPECT_EQ(parts.front().mesh.name, "chain_part_00");
  EXPECT_EQ(parts.back().mesh.name, "chain_part_11");
}

TEST(LoadAssembly, AsciiStlSolidsArePartsNamedAfterTheSolids) {
  // An assembly saved as one ASCII STL names a solid per part: the parts are
  // those solids, split by neither shells nor segmentation.
  TempDir dir;
  const auto path = dir.write("two.stl", fx::ascii_stl({{"left", {0, 0, 0}, 1.0}, {"right", {3, 0, 0}, 1.0}}));
  for (const bool segment : {false, true}) {
    const auto parts = load_assembly(path, {.segment = segment});
    ASSERT_EQ(names_of(parts), (std::vector<std::string>{"left", "right"})) << segment;
    EXPECT_EQ(parts[1].mesh.faces.rows(), 12);
    EXPECT_DOUBLE_EQ(min_corner(parts[1])[0], 3.0);
  }
  // With a single solid there is nothing to tell apart, so the part takes the file stem 'one' and
  // not the solid's name 'only'.
  const auto single = load_assembly(dir.write("one.stl", fx::ascii_stl({{"only", {0, 0, 0}, 1.0}})));
  EXPECT_EQ(names_of(single), std::vector<std::string>{"one"});
}

TEST(LoadAssembly, ObjWithThreeObjectsIsASceneOfThreePartsNamedAfterTheObjects) {
  TempDir dir;
  const auto path = dir.write("arm.obj", fx::obj_file({{"base", {0, 0, 0}, 1.0},
                                                       {"link", {2, 0, 0}, 1.0},
                                                       {"tool", {4, 0, 0}, 1.0}}));
  // Segmentation is asked for, yet the objects stay whole and in file order.
  const auto parts = load_assembly(path, {.segment = true});
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"base", "link", "tool"}));
  EXPECT_DOUBLE_EQ(min_corner(parts[2])[0], 4.0);

  // As with ASCII STL, a lone object is named after the file.
  const auto single = load_assembly(dir.write("one.obj", fx::obj_file({{"only", {0, 0, 0}, 1.0}})));
  EXPECT_EQ(names_of(single), std::vector<std::string>{"one"});
}

TEST(LoadAssembly, PlyAndOffAreBareMeshes) {
  TempDir dir;
  const std::vector<Box> boxes = {{"a", {0, 0, 0}, 1.0}, {"b", {3, 0, 0}, 2.0}};
  // The box names 'a' and 'b' do not come through in these formats, so the parts are numbered from
  // the file stem. Box 'b' has edge 2 and starts at x = 3, so it becomes part 0.
  for (const auto& [file, text] : {std::pair{std::string("body.ply"), fx::ply_file(boxes)},
                                   std::pair{std::string("body.off"), fx::off_file(boxes)}}) {
    const auto parts = load_assembly(dir.write(file, text));
    ASSERT_EQ(names_of(parts), (std::vector<std::string>{"body_part_0", "body_part_1"})) << file;
    EXPECT_DOUBLE_EQ(min_corner(parts[0])[0], 3.0) << file;  // the larger box first
  }
}

TEST(LoadAssembly, FilesWithoutSurfacesAreRefusedByKind) {
  TempDir dir;
  const std::string need =
      ", so there is no surface to convert. Give a mesh with faces (triangles or polygons): export the surface "
      "from the CAD or scanning tool, or build one from the points first.";
  EXPECT_EQ(error_of(dir.write("cloud.ply", fx::ply_file({{"a", {0, 0, 0}, 1.0}}, false))),
            "Cannot read 'cloud.ply': it holds points but no faces (a point cloud)" + need);
  // Three vertices and no 'f' or 'l' line count as a point cloud. The next case adds one 'l' line
  // and is reported as a wireframe instead.
  EXPECT_EQ(error_of(dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n")),
            "Cannot read 'points.obj': it holds points but no faces (a point cloud)" + need);
  EXPECT_EQ(error_of(dir.write("wire.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n")),
            "Cannot read 'wire.obj': it holds only lines (a path or wireframe) and no faces" + need);
  // The only node carries no mesh, so there are neither points nor lines to name, and the message
  // speaks of the scene instead.
  EXPECT_EQ(error_of(dir.write(
                "empty.gltf",
                R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"lonely"}]})")),
            "No geometry found in scene 'empty.gltf'");
}

TEST(LoadAssembly, GltfInstancesGiveOnePartPerNodeAndLineNodesAreSkippedWithAWarning) {
  TempDir dir;
  const std::vector<std::array<double, 3>> at = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  const auto files = fx::gltf_instanced_cubes(at);
  // The binary and the embedded JSON form have to give the same parts and the same warning.
  for (const auto& path : {dir.write("robot.glb", files.glb), dir.write("robot.gltf", files.json_embedded)}) {
    // Declared inside the loop so that each file starts with an empty list and the count of one
    // holds for both.
    std::vector<std::string> warnings;
    const auto parts = load_assembly(path, {.segment = true, .warnings = &warnings});
    ASSERT_EQ(names_of(parts), (std::vector<std::string>{"inst_0", "inst_1", "inst_2", "inst_3"})) << path;
    for (std::size_t i = 0; i < at.size(); ++i) {
      // The same table places the cubes and gives the expected corners, so a lost or swapped node
      // transform shows up as a wrong coordinate.
      const auto c = min_corner(parts[i]);
      EXPECT_DOUBLE_EQ(c[0], at[i][0]);
      EXPECT_DOUBLE_EQ(c[1], at[i][1]);
      EXPECT_DOUBLE_EQ(c[2], at[i][2]);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[WARNING] ", 0), 0u);
    EXPECT_NE(warnings[0].find("'wire'"), std::string::npos) << warnings[0];
  }
}

TEST(LoadAssembly, TheMeshReaderOpensTheInputAndNothingElse) {
  // A scene cannot make the reader open another file: a glTF buffer reads
  // only from a data: URI, never from a file beside (or outside) the input.
  TempDir dir;
  const auto files = fx::gltf_instanced_cubes({{0, 0, 0}});
  // The buffer file really exists beside the input, so the refusal below cannot be explained by a
  // missing file.
  dir.write("data.bin", files.bin);
  const std::string refused = error_of(dir.write("robot.gltf", files.json));
  EXPECT_NE(refused.find("Cannot read 'robot.gltf'"), std::string::npos) << refused;
  EXPECT_NE(refused.find("data.bin"), std::string::npos) << refused;
  // and says how to give the buffers in the one file that is read.
  EXPECT_NE(refused.find(".glb"), std::string::npos) << refused;
}

TEST(LoadAssembly, ColladaNodesKeepTheirPlacementWithoutUpAxisRotation) {
  TempDir dir;
  const auto parts =
      load_assembly(dir.write("scene.dae", fx::dae_file({{"hull", {0, 0, 0}, 1.0}, {"mast", {0, 0, 5}, 1.0}})));
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"hull", "mast"}));
  const auto c = min_corner(parts[1]);
  // The mast box is given x = 0 and z = 5. The 10 in x comes from its placement in the scene, and
  // the 5 still lying in z shows that no axis was turned.
  EXPECT_DOUBLE_EQ(c[0], 10.0);
  EXPECT_DOUBLE_EQ(c[1], 0.0);
  EXPECT_DOUBLE_EQ(c[2], 5.0);
}

TEST(LoadAssembly, ColladaNodesHoldingThemselvesAreRefusedByName) {
  // "arm" instances "hand", which instances "arm" back: the mesh library's
  // expansion would recurse until its stack is gone. A node instanced twice
  // without a cycle still loads.
  const auto dae = [](const std::string& hand_holds) {
    return std::string(R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh><source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 0 1 0 0 0 1</float_array>
<technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/><param name="Y" type="float"/>
<param name="Z" type="float"/></accessor></technique_common></source><vertices id="v"><input semantic="POSITION" source="#p"/>
</vertices><triangles count="4"><input semantic="VERTEX" source="#v" offset="0"/><p>0 2 1 0 1 3 0 3 2 1 2 3</p></triangles>
</mesh></geometry></library_geometries>
<library_nodes><node id="arm" name="arm"><instance_geometry url="#g"/><node id="hand" name="hand">)") +
           hand_holds + R"(</node></node></library_nodes>
<library_visual_scenes><visual_scene id="s"><node id="r" name="r"><instance_node url="#arm"/><instance_node url="#arm"/>
</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
  };
  TempDir dir;
  EXPECT_EQ(error_of(dir.write("loop.dae", dae(R"(<instance_node url="#arm"/>)"))),
            "Cannot read 'loop.dae': its node 'arm' holds itself through <instance_node> references (a cycle); the "
            "file is malformed");
  EXPECT_FALSE(load_assembly(dir.write("tree.dae", dae(""))).empty());
}

TEST(LoadAssembly, ThreeMfObjectsArePartsNamedAsAuthoredInMetres) {
  TempDir dir;
  const auto parts = load_assembly(
      dir.write("print.3mf", fx::three_mf_file({{"gear", {0, 0, 0}, 10.0}, {"axle", {20, 0, 0}, 5.0}})));
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"gear", "axle"}));
  EXPECT_EQ(parts[0].mesh.faces.rows(), 12);
  EXPECT_DOUBLE_EQ(min_corner(parts[1])[0], 0.02);  // 20 mm
  EXPECT_TRUE(parts[1].mesh.is_watertight.value_or(false));
}

TEST(LoadAssembly, ThreeMfBodyPlacedThroughNamedComponentsTakesEachHoldersName) {
  // A CAD assembly writes one unnamed body and places it twice, each copy an
  // object of its own that names it; a named body keeps its own name.
  const std::string holders =
      "<object id=\"10\" type=\"model\" name=\"left_finger\"><components><component objectid=\"1\" "
      "transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/></components></object>"
      "<object id=\"11\" type=\"model\" name=\"right_finger\"><components><component objectid=\"1\" "
      "transform=\"1 0 0 0 1 0 0 0 1 40 0 0\"/><component objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 0 30 0\"/>"
      "</components></object>";
  TempDir dir;
  const auto parts = load_assembly(dir.write(
      "hand.3mf", fx::three_mf_file({{"", {0, 0, 0}, 10.0}, {"pad", {0, 0, 0}, 2.0}}, "millimeter", holders,
                                    "<item objectid=\"10\"/><item objectid=\"11\"/>", false)));
  // Body 1 appears twice under the names of its holders. 'pad' is held by right_finger but has its
  // own name and keeps it.
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"left_finger", "right_finger", "pad"}));
  EXPECT_DOUBLE_EQ(min_corner(parts[0])[0], 0.0);
  EXPECT_DOUBLE_EQ(min_corner(parts[1])[0], 0.04);  // 40 mm
  EXPECT_DOUBLE_EQ(min_corner(parts[2])[1], 0.03);
}

TEST(LoadAssembly, ThreeMfObjectHoldingItselfThroughComponentsIsRefused) {
  // Object 7 holds 8, which holds 7 (and the box): expanding it would never
  // end, and the mesh library's reader dies in the attempt.
  const std::string components =
      "<object id=\"7\" type=\"model\"><components><component objectid=\"8\"/></components></object>"
      "<object id=\"8\" type=\"model\"><components><component objectid=\"1\"/><component objectid=\"7\"/>"
      "</components></object>";
  TempDir dir;
  // The build item starts at object 7, so the walk goes 7, 8, 7 and the message names the object
  // at which it closes.
  const std::string package =
      fx::three_mf_file({{"a", {0, 0, 0}, 1.0}}, "millimeter", components, "<item objectid=\"7\"/>");
  EXPECT_EQ(error_of(dir.write("loop.3mf", package)),
            "Cannot read 'loop.3mf': its object 7 holds itself through its components (a cycle); the file is "
            "malformed");
}

TEST(LoadAssembly, ThreeMfCoordinatesComeOutInMetresByTheModelsUnit) {
  // A small print in millimetres must not reach the unit guess in file units,
  // which would size a 60 mm part as centimetres.
  struct Case {
    std::string unit;
    double metres_per_unit;
  };
  // An empty unit counts as millimetres, and an unknown one leaves the numbers as they are. The
  // box at 60 therefore starts at 0.06 m for 'millimeter', 1.524 m for 'inch' and 60 m for
  // 'furlong'.
  const std::vector<Case> cases = {
      {"millimeter", 1e-3}, {"", 1e-3}, {"meter", 1.0}, {"inch", 0.0254}, {"micron", 1e-6}, {"furlong", 1.0}};
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("p.3mf", fx::three_mf_file({{"a", {0, 0, 0}, 1.0}, {"b", {60, 0, 0}, 1.0}}, c.unit));
    const auto parts = load_assembly(path);
    ASSERT_EQ(parts.size(), 2u) << c.unit;
    EXPECT_DOUBLE_EQ(min_corner(parts[1])[0], 60 * c.metres_per_unit) << c.unit;
    // Reading from memory has to apply the same unit scale as loading from disk. This package
    // holds only the box at 60, so the minimum over all vertices is its corner.
    const auto bytes = read_combined_mesh_bytes(fx::three_mf_file({{"b", {60, 0, 0}, 1.0}}, c.unit), "p.3mf");
    EXPECT_DOUBLE_EQ(bytes.vertices.col(0).minCoeff(), 60 * c.metres_per_unit) << c.unit;
  }
}

TEST(LoadAssembly, FacesWithNonFiniteCoordinatesAreDroppedAndSaidSo) {
  // A damaged export: one vertex of box 'a' reads as NaN (the mesh library's
  // road for the OBJ, the built-in reader's for the binary STL), then every
  // vertex of the STL.
  TempDir dir;
  std::string obj = fx::obj_file({{"a", {0, 0, 0}, 1.0}, {"b", {3, 0, 0}, 1.0}});
  // Replaces the first vertex line up to its newline. That vertex belongs to box 'a', so box 'b'
  // must give no warning.
  obj.replace(obj.find("v "), obj.find('\n', obj.find("v ")) - obj.find("v "), "v nan 0 0");
  std::string stl = fx::binary_stl({{"a", {0, 0, 0}, 1.0}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Binary STL starts with 80 bytes of header and a 4-byte count, and each record begins with a
  // 12-byte normal. Offset 96 is thus the x of the first corner of the first triangle.
  std::memcpy(stl.data() + 84 + 12, &nan, sizeof nan);
  for (const auto& [file, bytes, part] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"scene.obj", obj, "'a' in 'scene.obj'"}, {"one.stl", stl, "'one' in 'one.stl'"}}) {
    std::vector<std::string> warnings;
    // Without segmenting, the STL stays one part named after the file, which is the name the
    // warning is expected to carry.
    const auto parts = load_assembly(dir.write(file, bytes), {.segment = false, .warnings = &warnings});
    EXPECT_FALSE(parts.empty()) << file;
    ASSERT_EQ(warnings.size(), 1u) << file;
    EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("NaN or infinite"), std::string::npos) << warnings[0];
  }
  // Steps from record to record over the three corners, 9 floats or 36 bytes, and leaves the
  // normals alone. The last pass starts at 646 and ends at 682 of 684 bytes, so all 12 faces are
  // hit. With no face left, the load has to fail instead of warn.
  for (std::size_t at = 84 + 12; at + 36 <= stl.size(); at += 50)
    for (std::size_t k = 0; k < 9; ++k) std::memcpy(stl.data() + at + 4 * k, &nan, sizeof nan);
  const std::string refused = error_of(dir.write("all.stl", stl));
  EXPECT_NE(refused.find("No usable parts in 'all.stl': 12 face(s) have vertices with NaN"), std::string::npos)
      << refused;
}

TEST(LoadAssembly, SameFileGivesTheSameArraysAndNothingOnStdout) {
  TempDir dir;
  const auto files = fx::gltf_instanced_cubes({{0, 0, 0}, {3, 0, 0}});
  const std::vector<std::filesystem::path> paths = {
      dir.write("a.stl", fx::binary_stl({{"a", {0, 0, 0}, 1.0}})),
      dir.write("a.obj", fx::obj_file({{"a", {0, 0, 0}, 1.0}, {"b", {2, 0, 0}, 1.0}})),
      dir.write("a.glb", files.glb),
      dir.write("a.dae", fx::dae_file({{"a", {0, 0, 0}, 1.0}})),
      dir.write("a.3mf", fx::three_mf_file({{"a", {0, 0, 0}, 1.0}})),
      dir.write("a.off", fx::off_file({{"a", {0, 0, 0}, 1.0}})),
  };
  for (const auto& path : paths) {
    ::testing::internal::CaptureStdout();
    const auto first = load_assembly(path);
    const auto second = load_assembly(path);
    // Reading the text also ends the capture. It comes before the ASSERT below, which could leave
    // the test while stdout was still redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << path;
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Compared exactly, without a tolerance: vertex order and rounding have to repeat, not just
      // the shape.
      EXPECT_EQ(first[i].mesh.vertices, second[i].mesh.vertices) << path;
      EXPECT_EQ(first[i].mesh.faces, second[i].mesh.faces) << path;
    }
  }
}

// Stands in for the monolith segmenters: records calls, returns set bodies.
struct FakeSegmenter : kinemora::ingest::MonolithSegmenter {
  std::size_t learned_bodies = 0, deterministic_bodies = 0;
  // Mutable because the overridden methods are const but still have to count their calls.
  mutable int learned_calls = 0, deterministic_calls = 0;
  static std::vector<TriMesh> bodies(std::size_t n) {
    std::vector<TriMesh> out;
    // Edge 1 at a spacing of 3 keeps the bodies apart. For n = 0 the list is empty, which stands
    // for a segmenter that finds nothing.
    for (std::size_t i = 0; i < n; ++i) out.push_back(fx::box_trimesh({3.0 * i, 0, 0}, 1.0));
    return out;
  }
  std::vector<TriMesh> segment_learned(const TriMesh&) const override {
    ++learned_calls;
    return bodies(learned_bodies);
  }
  std::vector<TriMesh> segment_deterministic(const TriMesh&) const override {
    ++deterministic_calls;
    return bodies(deterministic_bodies);
  }
};

TEST(LoadAssembly, SingleShellGoesToTheMonolithSegmentersAsTheOptionsSay) {
  TempDir dir;
  const auto path = dir.write("mono.stl", fx::binary_stl({{"a", {0, 0, 0}, 1.0}}));
  struct Case {
    bool learned_on, deterministic_on;
    std::size_t learned, deterministic;
    int want_learned_calls, want_deterministic_calls;
    std::size_t want_parts;
  };
  // A segmenter's result is used only if it has at least two bodies. In the fourth row the learned
  // one returns 1, so the deterministic one runs and its 2 bodies become the parts. In the fifth
  // row the learned one returns none and the fallback is off, so the single shell is kept. Where a
  // segmenter is off, its body count is mostly set above zero so that a wrong call would change
  // the part count.
  const std::vector<Case> cases = {
      {false, true, 3, 0, 0, 1, 1},  // learned not asked; deterministic finds nothing
      {false, true, 0, 2, 0, 1, 2},  // deterministic bodies used
      {true, true, 3, 2, 1, 0, 3},   // learned bodies used, deterministic not run
      {true, true, 1, 2, 1, 1, 2},   // learned gives one body: deterministic runs
      {true, false, 0, 2, 1, 0, 1},  // no deterministic fallback
      {false, false, 0, 2, 0, 0, 1},
  };
  for (const auto& c : cases) {
    FakeSegmenter seg;
    seg.learned_bodies = c.learned;
    seg.deterministic_bodies = c.deterministic;
    const auto parts = load_assembly(path, {.segment = true,
                                            .segmenter = &seg,
                                            .learned_segmentation = c.learned_on,
                                            .deterministic_segmentation = c.deterministic_on});
    EXPECT_EQ(seg.learned_calls, c.want_learned_calls);
    EXPECT_EQ(seg.deterministic_calls, c.want_deterministic_calls);
    ASSERT_EQ(parts.size(), c.want_parts);
    // An unsplit shell keeps the plain file stem; the numbered names appear only after a split.
    EXPECT_EQ(parts[0].mesh.name, c.want_parts == 1 ? "mono" : "mono_part_0");
  }
  FakeSegmenter seg;
  seg.deterministic_bodies = 2;
  // Turning segment off wins over a segmenter that is supplied and would return two bodies.
  EXPECT_EQ(load_assembly(path, {.segment = false, .segmenter = &seg}).size(), 1u);
  EXPECT_EQ(seg.deterministic_calls, 0);
}

TEST(LoadAssembly, APartLeftWithoutFacesIsDroppedAndReported) {
  TempDir dir;
  // The second object's triangles all use a non-finite vertex: nothing of it
  // survives, so it is no part (an empty part would break contact measurement).
  const std::string obj =
      "o solid\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
      "o ghost\nv 5 5 5\nv 6 6 6\nv 1e999 0 0\nf 5 6 7\n";
  std::vector<Json> dropped;
  const auto parts = load_assembly(dir.write("mixed.obj", obj), {}, &dropped);
  // The name stays 'solid' and not the file stem 'mixed', although one part is left: the file held
  // two objects.
  ASSERT_EQ(names_of(parts), std::vector<std::string>{"solid"});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["name"], "ghost");
  EXPECT_TRUE(parts[0].mesh.is_watertight.value_or(false));
}

}  // namespace
