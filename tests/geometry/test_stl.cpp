/*
 * Checks the STL writer byte by byte and the reader on binary, ASCII and damaged input. The tests
 * that touch the disk use the fixture's own folder, while the others pass bytes directly from
 * stl_binary_bytes to read_stl_bytes. Offsets follow the binary layout: 80 header bytes, a 4-byte
 * face count, then 50 bytes per face.
 */
#include "kinemora/geometry/stl.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::geometry {
namespace {

// Shifting the bytes into place gives the same value on a host of either byte order. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the higher bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

float f32_at(const std::string& bytes, std::size_t offset) { return std::bit_cast<float>(u32_at(bytes, offset)); }

class StlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kinemora_stl_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name, since the folder entries
    // are counted later.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(StlFile, WritesLittleEndianRecordsWithUnitNormals) {
  const TriMesh box = shapes::box(Vec3(1, 2, 3), Vec3(0.5, 1, 1.5));
  const auto path = dir_ / "box.stl";
  write_stl_binary(path, box);
  const std::string bytes = read_text_file(path);
  ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
  EXPECT_NE(bytes.substr(0, 5), "solid");
  EXPECT_EQ(u32_at(bytes, 80), 12u);
  for (Eigen::Index f = 0; f < 12; ++f) {
    // Each record holds 12 bytes of normal, 36 bytes of corners and 2 attribute bytes. Face 1
    // starts at 84 + 50 = 134, and its second corner at 134 + 12 + 12 = 158.
    const std::size_t record = 84 + 50 * static_cast<std::size_t>(f);
    const Vec3 normal(f32_at(bytes, record), f32_at(bytes, record + 4), f32_at(bytes, record + 8));
    EXPECT_NEAR(normal.norm(), 1.0, 1e-6);
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        // Exact equality holds because the expected double is narrowed to float as well.
        EXPECT_EQ(f32_at(bytes, record + 12 + 12 * k + 4 * a), static_cast<float>(box.vertices(box.faces(f, k), a)));
      }
    }
    EXPECT_EQ(bytes[record + 48], '\0');
    EXPECT_EQ(bytes[record + 49], '\0');
  }
  EXPECT_EQ(f32_at(bytes, 84 + 8), -1.0f);  // first face is the -z side
}

TEST_F(StlFile, DegenerateFaceGetsZeroNormalAndFailuresLeaveNoFile) {
  Vertices v(3, 3);
  v << 0, 0, 0,  1, 0, 0,  2, 0, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  const std::string bytes = stl_binary_bytes(make_mesh(v, f));
  // The three points lie on one line, so their cross product is zero and has no direction.
  // Dividing by its length would give NaN.
  for (int a = 0; a < 3; ++a) EXPECT_EQ(f32_at(bytes, 84 + 4 * a), 0.0f);

  const auto missing = dir_ / "no_such_folder" / "part.stl";
  EXPECT_THROW(write_stl_binary(missing, shapes::unit_cube()), std::runtime_error);
  // The failed write must not create the missing folder either.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  // Overwriting replaces the whole file.
  const auto path = dir_ / "part.stl";
  write_stl_binary(path, shapes::unit_cube());
  write_stl_binary(path, make_mesh(v, f));
  // The cube took 684 bytes and the single face takes 134, so leftover bytes would show in the
  // size.
  EXPECT_EQ(std::filesystem::file_size(path), 84u + 50u);
  // One entry means that no temporary file stays beside the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST(StlBytes, ReadsBinaryAndAsciiIntoOneWeldedMesh) {
  const TriMesh box = shapes::box(Vec3(1, 2, 3), Vec3(0.5, 1, 1.5));
  const TriMesh back = read_stl_bytes(stl_binary_bytes(box));
  // The file stores 12 x 3 = 36 corners, and welding equal positions brings them back to 8.
  EXPECT_EQ(back.num_vertices(), 8);
  EXPECT_EQ(back.num_faces(), 12);
  EXPECT_NEAR(back.vertices.col(2).maxCoeff(), 3.0, 1e-6);

  // Two ASCII solids join; a binary header may begin with "solid" too.
  const std::string ascii =
      "solid a\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
      "  endloop\n endfacet\nendsolid a\nsolid b\nfacet normal 0 0 1\nouter loop\nvertex 1 0 0\n"
      "vertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid b\n";
  const TriMesh two = read_stl_bytes(ascii);
  EXPECT_EQ(two.num_faces(), 2);
  // The solids list six corners and share (1, 0, 0) and (0, 1, 0), so welding across them leaves
  // four.
  EXPECT_EQ(two.num_vertices(), 4);
  std::string solid_header = stl_binary_bytes(box);
  // Replaces five header bytes in place, so the length and the face count still agree and mark the
  // data as binary.
  solid_header.replace(0, 5, "solid");
  EXPECT_EQ(read_stl_bytes(solid_header).num_faces(), 12);
  EXPECT_EQ(read_stl_bytes("solid empty\nendsolid empty\n").num_faces(), 0);

  const std::string whole = stl_binary_bytes(box);
  // One missing byte contradicts the stored face count. The last two texts have a vertex with two
  // numbers and a facet with a single vertex.
  for (const std::string& bad : {whole.substr(0, whole.size() - 1), std::string("not an stl"), std::string(),
                                 std::string("solid x\nfacet\nvertex 0 0\nendfacet\n"),
                                 std::string("solid x\nfacet\nvertex 0 0 0\nendfacet\n")}) {
    EXPECT_THROW(read_stl_bytes(bad), std::invalid_argument) << bad.size();
  }
}

}  // namespace
}  // namespace kinemora::geometry
