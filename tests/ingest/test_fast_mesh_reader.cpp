// The built-in OBJ / binary STL reader against the mesh library on the same
// files: load_assembly must give bit-identical parts either way, and the
// reader must decline exactly the files outside its subset.
#include "kinemora/ingest/fast_mesh_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "ingest/mesh_fixtures.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/ingest/loader.hpp"
#include "support/part_equality.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::Json;
using kinemora::ingest::load_assembly;
using kinemora::ingest::LoadOptions;
using kinemora::ingest::read_fast_mesh_file;
using kinemora::testing::Box;
using kinemora::testing::ScopedEnv;
using kinemora::testing::same_bits;
using kinemora::testing::TempDir;
namespace fx = kinemora::testing;

// 8 GiB, far above what the cases need, so a file declined under it is declined for its content
// and not for memory.
constexpr std::uint64_t kBigBudget = std::uint64_t{1} << 33;

// Everything load_assembly gave, or the error it threw.
struct Loaded {
  std::vector<AssemblyPart> parts;
  std::vector<Json> dropped;
  std::vector<std::string> warnings;
  std::string error;
};

Loaded load(const std::filesystem::path& path, bool fast, bool segment) {
  Loaded out;
  LoadOptions options;
  options.segment = segment;
  options.fast_readers = fast;
  // The pointer goes into out, which outlives the call. If the load throws, parts stays empty, and
  // whatever was already collected in warnings and dropped is still compared.
  options.warnings = &out.warnings;
  try {
    out.parts = load_assembly(path, options, &out.dropped);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// fast is the run with the built-in reader, slow the one with the mesh library. The size checks
// are ASSERTs because the loops index both sides; a failed one leaves this helper only, and the
// calling test goes on.
void expect_same(const Loaded& fast, const Loaded& slow, const std::string& label) {
  EXPECT_EQ(fast.error, slow.error) << label;
  EXPECT_EQ(fast.warnings, slow.warnings) << label;
  ASSERT_EQ(fast.dropped.size(), slow.dropped.size()) << label;
  for (std::size_t i = 0; i < fast.dropped.size(); ++i) EXPECT_EQ(fast.dropped[i].dump(), slow.dropped[i].dump()) << label;
  ASSERT_EQ(fast.parts.size(), slow.parts.size()) << label;
  for (std::size_t i = 0; i < fast.parts.size(); ++i) {
    const auto& a = fast.parts[i].mesh;
    const auto& b = slow.parts[i].mesh;
    EXPECT_EQ(a.name, b.name) << label << " part " << i;
    // Values compared with == would take -0 and +0 as equal, so the bits are compared.
    EXPECT_TRUE(same_bits(a.vertices, b.vertices)) << label << " part " << i << " vertices";
    EXPECT_TRUE(same_bits(a.faces, b.faces)) << label << " part " << i << " faces";
    EXPECT_EQ(a.is_watertight, b.is_watertight) << label << " part " << i;
  }
}

// A box of 8 corners and 12 triangles. `corner` writes the reference to
// corner c (0-based within the box) given the 1-based index of its first
// corner and the vertex count once the box's vertices are written.
struct BoxText {
  std::array<double, 3> min{0, 0, 0};
  double size = 1.0;
};

std::string fmt(double v) {
  std::ostringstream s;
  // Nine significant digits are enough to bring back the same float.
  s.precision(9);
  s << v;
  return s.str();
}

// How a face names its corners. Corner 4 of a file's first box is written 5, -4, 5/1, 5//-1 or
// 5/-1/1, in the order of the values here.
enum class Refs { Positive, Negative, Textured, Normals, Both };

// One box's "v" and "f" lines (plus "vt"/"vn" lines when the references use
// them); `base` is the 1-based index of its first vertex, advanced by 8.
std::string box_obj(const BoxText& b, int& base, Refs refs = Refs::Positive, const std::string& eol = "\n") {
  const auto m = fx::box_mesh({"", b.min, b.size});
  std::string s;
  for (const auto& p : m.v) s += "v " + fmt(p[0]) + " " + fmt(p[1]) + " " + fmt(p[2]) + eol;
  if (refs == Refs::Textured || refs == Refs::Both) s += "vt 0 0" + eol + "vt 1 0 0" + eol;
  if (refs == Refs::Normals || refs == Refs::Both) s += "vn 0 0 1" + eol;
  for (const auto& t : m.f) {
    s += "f";
    for (int c : t) {
      // Once the box's eight vertices are written, -8 is its first and -1 its last, so corners
      // 0..7 become -8..-1.
      const int index = refs == Refs::Negative ? c - 8 : base + c;
      s += " " + std::to_string(index);
      // Counted from the start of the file, so a later box refers to the first two vt lines
      // written; the negative form below counts back from the latest.
      if (refs == Refs::Textured) s += "/" + std::to_string(c % 2 + 1);
      if (refs == Refs::Normals) s += "//-1";
      if (refs == Refs::Both) s += "/-" + std::to_string(c % 2 + 1) + "/1";
    }
    s += eol;
  }
  // Advanced for negative references too, as the vertices still take up eight numbers in the file.
  base += 8;
  return s;
}

struct Case {
  std::string file;
  std::string content;
  bool handled;  // by the built-in reader
};

std::vector<Case> obj_cases() {
  std::vector<Case> cases;
  const auto add = [&](const std::string& name, const std::string& text, bool handled) {
    cases.push_back({name + ".obj", text, handled});
  };
  int base = 1;
  {
    // Vertex numbers are per file, so each block starts at 1 again; a base carried over would
    // point past the new file's vertices.
    base = 1;
    std::string s = "o base\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "o link\n" + box_obj({{2, 0, 0}, 1}, base);
    // Blanks after a name are inside the reader's subset, while a second word after o is not
    // (object_of_two_words).
    s += "o tool \t\n" + box_obj({{4, 0, 0}, 0.5}, base);
    add("objects", s, true);
  }
  {
    base = 1;
    std::string s = "# leading triangles belong to no object\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "o after\n" + box_obj({{3, 0, 0}, 1}, base);
    s += "o empty\no last\n" + box_obj({{6, 0, 0}, 1}, base);
    add("default_object", s, true);
  }
  {
    base = 1;
    // Unlike an o line, a g line may carry several words, here with runs of blanks and tabs
    // between them.
    std::string s = "g two  words \t\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "g\tx\t\ty\n" + box_obj({{3, 0, 0}, 1}, base);
    s += "o obj\ng grouped\n" + box_obj({{6, 0, 0}, 1}, base);
    add("groups", s, true);
  }
  {
    // Material switches split meshes inside a node, never its triangles.
    base = 1;
    // Both texts are made before s is put together, because box_obj numbers by call order: a takes
    // vertices 1 to 8, b takes 9 to 16.
    const std::string a = box_obj({{0, 0, 0}, 1}, base);
    const std::string b = box_obj({{3, 0, 0}, 1}, base);
    // The cuts must fall between lines. With one-digit indices a face line such as 'f 1 3 2' has 8
    // characters with its end, so the 40 below are five whole triangles; a box with two-digit
    // indices could be cut inside a line.
    const auto half = a.find("f ");
    std::string s = "mtllib missing.mtl\n\n# comment\ns 1\no a\nusemtl red\n" + a.substr(0, half) + "usemtl blue\n" +
                    a.substr(half, 40) + "usemtl red\ns off\n" + a.substr(half + 40) + "o b\nusemtl red\n" + b +
                    "usemtl unused\n";
    add("materials", s, true);
  }
  {
    base = 1;
    std::string s = "mtllib here.mtl\no a\nusemtl m1\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "o b\nusemtl m2\n" + box_obj({{2, 0, 0}, 1}, base);
    add("material_library", s, true);
  }
  {
    // Objects sharing vertices written before both, and references counted
    // back from the last vertex read.
    std::string s;
    const auto m = fx::box_mesh({"", {0, 0, 0}, 2.0});
    for (const auto& p : m.v) s += "v " + fmt(p[0]) + " " + fmt(p[1]) + " " + fmt(p[2]) + "\n";
    s += "o front\n";
    // Twelve triangles share eight vertices. The first six count from 1, the rest back from the
    // eighth vertex, and neither half is closed without the other.
    for (std::size_t i = 0; i < 6; ++i)
      s += "f " + std::to_string(m.f[i][0] + 1) + " " + std::to_string(m.f[i][1] + 1) + " " +
           std::to_string(m.f[i][2] + 1) + "\n";
    s += "o back\n";
    for (std::size_t i = 6; i < 12; ++i)
      s += "f " + std::to_string(m.f[i][0] - 8) + " " + std::to_string(m.f[i][1] - 8) + " " +
           std::to_string(m.f[i][2] - 8) + "\n";
    base = 9;
    s += "o third\n" + box_obj({{5, 0, 0}, 1}, base, Refs::Negative);
    add("shared_and_negative", s, true);
  }
  {
    base = 1;
    std::string s = "o plain\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "o uv\n" + box_obj({{2, 0, 0}, 1}, base, Refs::Textured);
    s += "o normal\n" + box_obj({{4, 0, 0}, 1}, base, Refs::Normals);
    s += "o both\n" + box_obj({{6, 0, 0}, 1}, base, Refs::Both);
    add("corner_forms", s, true);
  }
  {
    base = 1;
    std::string s = "o a\r\n" + box_obj({{0, 0, 0}, 1}, base, Refs::Positive, "\r\n");
    s += "g b c \r\n" + box_obj({{2, 0, 0}, 1}, base, Refs::Positive, "\r\n");
    std::string tabs;
    // Each blank becomes a tab and a blank, so separators are mixed runs; the line ends of this
    // copy stay CRLF.
    for (char c : s) tabs += c == ' ' ? std::string("\t ") : std::string(1, c);
    add("crlf", s.substr(0, s.size() - 2), true);  // and no line end at the end
    add("tabs", tabs, true);
  }
  {
    // Number forms, a -0 (placed as +0, as the mesh library does) and a
    // vertex past float range (dropped with its triangles).
    std::string s =
        "o numbers\nv -0 -0.0 0\nv 1.5e+0 0. 0\nv 0 1E0 -0\nv 0.0000000001234567890123 0 1.000000000000000000001\n"
        "v 12345678.5 2.5e-3 -3\nv -1e39 0 0\n"
        "f 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\nf 1 2 5\nf 1 2 6\n";
    add("numbers", s, true);
  }
  {
    base = 1;
    // Two boxes that do not touch, under one object name; the test loads the file with
    // segmentation on and off.
    std::string s = "o only\n" + box_obj({{0, 0, 0}, 1}, base);
    s += box_obj({{3, 0, 0}, 2}, base);
    add("single_object", s, true);
  }
  {
    base = 1;
    // FF and FE cannot occur in UTF-8, while C3 A9 below is a valid letter; both readers must end
    // with the same names.
    std::string s = "o arm\xff\xfe\n" + box_obj({{0, 0, 0}, 1}, base);
    s += "g \xc3\xa9 x\n" + box_obj({{2, 0, 0}, 1}, base);
    add("non_utf8_names", s, true);
  }
  {
    base = 1;
    add("flat", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", true);  // read, then refused as no usable part
    // The solid box takes vertices 1 to 8, so 9 to 11 are the ghost's own. Its one triangle uses
    // vertex 11, whose 1e999 is past the range of double as well as float.
    add("ghost_part",
        "o solid\n" + box_obj({{0, 0, 0}, 1}, base) + "o ghost\nv 5 5 5\nv 6 6 6\nv 1e999 0 0\nf 9 10 11\n", true);
  }
  // Declined: the mesh library reads these, or refuses them with its message.
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
  // With the four vertices of tri these close a tetrahedron, so a case that adds them differs from
  // a plain solid by the feature it shows.
  const std::string solid = "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
  add("quads", tri + "v 1 1 0\no q\nf 1 2 5 3\nf 1 2 4\n", false);
  add("lines_only", tri + "l 1 2 3\n", false);
  add("lines_and_faces", tri + "o a\n" + solid + "l 1 2\n", false);
  add("points", tri + "o a\n" + solid + "p 1\n", false);
  add("unknown_keyword", tri + "vp 0.5\no a\n" + solid, false);
  add("zero_index", tri + "o a\nf 0 1 2\n", false);
  // tri has four vertices, so 5 does not exist. In the next case the numbers do exist, but only
  // after the face that uses them.
  add("past_the_end", tri + "o a\nf 1 2 5\n", false);
  add("later_vertex", "o a\nf 1 2 3\n" + tri, false);
  // a comes back after b, so its triangles do not lie in one run, and a node has a single
  // first_face and end_face.
  add("repeated_name", tri + "o a\nf 1 2 3\no b\nf 1 3 4\no a\nf 2 3 4\n", false);
  add("named_default", tri + "f 1 2 3\no defaultobject\nf 1 3 4\n", false);
  add("empty_object_name", tri + "o a\nf 1 2 3\no\nf 1 3 4\n", false);
  add("object_of_two_words", tri + "o a b\n" + solid, false);
  add("indented", tri + "o a\n  f 1 2 3\n" + solid, false);
  add("continued", tri + "o a\nf 1 2 \\\n3\n" + solid, false);
  add("lone_cr", "v 0 0 0\rv 1 0 0\rv 0 1 0\ro a\rf 1 2 3\r", false);
  add("dot_number", "v .5 0 0\nv 1 0 0\nv 0 1 0\no a\nf 1 2 3\n", false);
  add("leading_zero_index", tri + "o a\nf 01 2 3\n", false);
  add("plus_index", tri + "o a\nf +1 2 3\n", false);
  add("uv_past_the_end", tri + "vt 0 0\no a\nf 1/1 2/2 3/1\n", false);
  add("mixed_corner_forms", tri + "vt 0 0\no a\nf 1/1 2 3\n", false);
  add("homogeneous_vertex", "v 0 0 0 1\nv 1 0 0 1\nv 0 1 0 1\no a\nf 1 2 3\n", false);
  add("coloured_vertex", "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\no a\nf 1 2 3\n", false);
  add("trailing_comment", tri + "o a\nf 1 2 3 # x\n", false);
  add("nan_text", "v nan 0 0\nv 1 0 0\nv 0 1 0\no a\nf 1 2 3\n", false);
  // The length 6 is given because a string built from the bare literal would stop at the NUL.
  add("nul_byte", tri + std::string("o a\0b\n", 6) + solid, false);
  add("no_faces", tri, false);
  // One face with 12000 corners that cycle through the four vertices: a single line of about 24000
  // characters.
  add("huge_face", tri + "f" + [] {
    std::string s;
    for (int i = 0; i < 12000; ++i) s += " " + std::to_string(1 + i % 4);
    return s;
  }() + "\n", false);
  return cases;
}

std::vector<Case> stl_cases() {
  const std::vector<Box> two = {{"small", {5, 0, 0}, 1.0}, {"big", {0, 0, 0}, 2.0}};
  std::vector<Case> cases = {
      {"two.stl", fx::binary_stl(two), true},
      {"ascii.stl", fx::ascii_stl(two), false},
  };
  std::string solid_header = fx::binary_stl(two);
  solid_header.replace(0, 12, "solid looks ");  // binary all the same: its size says so
  cases.push_back({"solid_header.stl", solid_header, true});
  // A -0 coordinate and a NaN: the NaN's triangle is dropped, -0 placed as +0.
  std::string odd = fx::binary_stl({{"a", {0, 0, 0}, 1.0}});
  const float minus_zero = -0.0f, nan = std::numeric_limits<float>::quiet_NaN();
  // A binary STL has 80 header bytes and a 4-byte count, then 50 bytes per facet: a 12-byte
  // normal, three 12-byte corners and 2 bytes more. So 84 + 12 is the first corner's x in the
  // first facet, and 84 + 50 + 16 the first corner's y in the second.
  std::memcpy(odd.data() + 84 + 12, &minus_zero, 4);
  std::memcpy(odd.data() + 84 + 50 + 16, &nan, 4);
  cases.push_back({"odd_values.stl", odd, true});
  // 80 + 4 bytes with a count of 0: the size agrees with the count, yet a file without facets is
  // left to the mesh library.
  std::string none(80, ' ');
  none.append(4, '\0');
  cases.push_back({"no_facets.stl", none, false});
  // Three extra bytes break the rule size = 84 + 50 * count.
  std::string longer = fx::binary_stl(two) + std::string(3, '\0');
  cases.push_back({"size_mismatch.stl", longer, false});
  return cases;
}

TEST(FastMeshReader, GivesTheMeshLibrarysPartsOrDeclines) {
  TempDir dir;
  // Must be in the folder before the material_library case, which names it, is loaded.
  dir.write("here.mtl", "newmtl m1\nKd 1 0 0\nnewmtl m2\nKd 0 1 0\n");
  auto cases = obj_cases();
  for (auto& c : stl_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    const auto path = dir.write(c.file, c.content);
    // Checked both ways, for files inside and outside the subset. Without this a reader that
    // declined everything would pass, as load_assembly would then use the mesh library on both
    // sides.
    EXPECT_EQ(read_fast_mesh_file(path, kinemora::ingest::lower_suffix(path), kBigBudget).has_value(), c.handled)
        << c.file;
    if (c.handled) {
      // The whole file as one mesh, welded or as read, and from memory.
      for (bool weld : {true, false}) {
        const auto fast = kinemora::ingest::read_combined_mesh(path, weld, {}, true);
        const auto slow = kinemora::ingest::read_combined_mesh(path, weld, {}, false);
        EXPECT_TRUE(same_bits(fast.vertices, slow.vertices)) << c.file << " combined";
        EXPECT_TRUE(same_bits(fast.faces, slow.faces)) << c.file << " combined";
        if (weld) {
          // This call takes no weld argument and is compared with the welded form. The bytes carry
          // no name, so the file name goes with them.
          const auto bytes = kinemora::ingest::read_combined_mesh_bytes(c.content, path.filename());
          EXPECT_TRUE(same_bits(bytes.vertices, slow.vertices)) << c.file << " from memory";
          EXPECT_TRUE(same_bits(bytes.faces, slow.faces)) << c.file << " from memory";
        }
      }
    }
    // Declined files are loaded too: with the built-in reader switched on, the parts or the error
    // must still be the mesh library's.
    for (bool segment : {true, false}) {
      const Loaded fast = load(path, true, segment);
      const Loaded slow = load(path, false, segment);
      expect_same(fast, slow, c.file + (segment ? " segmented" : " whole"));
      // Two equal errors would satisfy expect_same, so a handled file must also load. flat.obj is
      // the exception, as its one triangle lies on a line.
      if (c.handled && c.file != "flat.obj") {
        EXPECT_EQ(fast.error, "") << c.file;
      }
    }
  }
}

// Several chunks of lines, references reaching back across chunk ends.
std::string large_obj(int objects) {
  // Each object is an open tube of 120 rings with 64 points: 7680 vertices and 119 * 64 * 2 =
  // 15232 triangles. For the counts used here the radii stay below 1.2 with centres 3 apart, so
  // the tubes do not touch.
  std::string s;
  int base = 1;
  for (int k = 0; k < objects; ++k) {
    s += "o part_" + std::to_string(k) + "\n";
    for (int ring = 0; ring < 120; ++ring) {
      const double r = 1.0 + 0.01 * k, z = 0.05 * ring;
      for (int i = 0; i < 64; ++i) {
        const double a = 2 * 3.141592653589793 * i / 64;
        s += "v " + fmt(r * std::cos(a) + 3.0 * k) + " " + fmt(r * std::sin(a)) + " " + fmt(z) + "\n";
      }
    }
    for (int ring = 0; ring + 1 < 120; ++ring)
      for (int i = 0; i < 64; ++i) {
        // The modulo closes the ring, joining point 63 to point 0. Adding 64 gives the same point
        // one ring up.
        const int a = base + ring * 64 + i, b = base + ring * 64 + (i + 1) % 64;
        s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(b + 64) + "\n";
        // The second triangle of the square counts back from the last vertex. All 7680 vertices of
        // the object are written by now, so index base becomes -7680 and base + 7679 becomes -1.
        s += "f " + std::to_string(a - base - 7680) + " " + std::to_string(b + 64 - base - 7680) + " " +
             std::to_string(a + 64 - base - 7680) + "\n";
      }
    base += 120 * 64;
  }
  return s;
}

TEST(FastMeshReader, LargeFilesMatchForAnyThreadCount) {
  TempDir dir;
  const auto path = dir.write("large.obj", large_obj(12));
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{3} << 20);  // several chunks
  // If the reader declined this file, the loads below would compare the mesh library with itself.
  ASSERT_TRUE(read_fast_mesh_file(path, ".obj", kBigBudget).has_value());
  const Loaded slow = load(path, false, true);
  ASSERT_EQ(slow.parts.size(), 12u);
  for (const char* threads : {"1", "8"}) {
    // Set for one pass of the loop. slow was loaded once before it, so both thread counts are held
    // to the same result.
    ScopedEnv env("KINEMORA_THREADS", threads);
    expect_same(load(path, true, true), slow, std::string("threads ") + threads);
  }
}

// A file is read a chunk at a time: lines far longer than the window that
// finds a chunk's end, lying across the chunk sizes, and a last line without
// its end give what the same text read whole gives.
TEST(FastMeshReader, FileReadInChunksMatchesTheWholeText) {
  std::string text = large_obj(12);
  // text grows with each insertion and the condition sees the new size. Each insertion lies
  // further on than the one before, so earlier long lines stay across their marks.
  for (std::size_t mb = 1; (mb << 20) < text.size(); ++mb) {
    // The long line starts after the first line end found from 3000 characters before the mark.
    // For mb = 1 it has 10999 characters, so it reaches well past the mark.
    const std::size_t at = text.find('\n', (mb << 20) - 3000) + 1;
    text.insert(at, "# " + std::string(10000 + 997 * mb, 'x') + "\n");
  }
  text.pop_back();  // no line end at the end of the file
  TempDir dir;
  const auto path = dir.write("long_lines.obj", text);
  const auto whole = kinemora::ingest::read_fast_obj(text, kBigBudget);
  const auto chunked = read_fast_mesh_file(path, ".obj", kBigBudget);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(chunked.has_value());
  // Sizes are compared first, since memcmp reads the same number of bytes from both arrays.
  EXPECT_TRUE(whole->positions.size() == chunked->positions.size() &&
              std::memcmp(whole->positions.data(), chunked->positions.data(),
                          whole->positions.size() * sizeof(float)) == 0);
  EXPECT_EQ(whole->corners, chunked->corners);
  ASSERT_EQ(whole->nodes.size(), 12u);
  ASSERT_EQ(chunked->nodes.size(), whole->nodes.size());
  for (std::size_t i = 0; i < whole->nodes.size(); ++i) {
    EXPECT_EQ(chunked->nodes[i].name, whole->nodes[i].name);
    // Face ranges must count over the whole file, not from the start of the chunk in which an
    // object began.
    EXPECT_EQ(chunked->nodes[i].first_face, whole->nodes[i].first_face);
    EXPECT_EQ(chunked->nodes[i].end_face, whole->nodes[i].end_face);
  }
}

TEST(FastMeshReader, DeclinesWhatItsBudgetCannotHold) {
  TempDir dir;
  const auto path = dir.write("arm.obj", large_obj(2));
  const auto size = std::filesystem::file_size(path);
  EXPECT_FALSE(read_fast_mesh_file(path, ".obj", size - 1).has_value());      // not even the file
  EXPECT_FALSE(read_fast_mesh_file(path, ".obj", 2 * size).has_value());      // the file, not its arrays
  EXPECT_TRUE(read_fast_mesh_file(path, ".obj", 100 * size).has_value());
  const auto stl = dir.write("box.stl", fx::binary_stl({{"a", {0, 0, 0}, 1.0}}));
  // The file has 84 + 12 * 50 = 684 bytes and the budget is 784: room for the bytes, but not for
  // the arrays made from them.
  EXPECT_FALSE(read_fast_mesh_file(stl, ".stl", std::filesystem::file_size(stl) + 100).has_value());
  // The content is the OBJ accepted above, so it is the suffix that gets it declined.
  EXPECT_FALSE(read_fast_mesh_file(path, ".ply", kBigBudget).has_value());

  // Past the budget the mesh library's reader runs and reports it, as it
  // does without the built-in reader.
  LoadOptions tight;
  tight.budget = kinemora::ingest::ReadBudget{20.0, 1};
  for (bool fast : {true, false}) {
    tight.fast_readers = fast;
    try {
      load_assembly(path, tight);
      // ADD_FAILURE does not leave the test, so the other reader setting is still tried. An
      // exception of another type is not caught and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const kinemora::InputTooLargeError& e) {
      EXPECT_EQ(std::string(e.what()), "Reading 'arm.obj' needed more than its memory budget of 1 MB "
                                       "(KINEMORA_READ_MEMORY_MB).");
    }
  }
}

}  // namespace
