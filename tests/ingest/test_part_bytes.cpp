// The parts a reader process hands back cross as bytes: every field of the
// record, numbers as their bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kinemora/ingest/read_result.hpp"
#include "support/part_equality.hpp"

namespace kinemora::ingest {
namespace {

AssemblyPart full_part() {
  AssemblyPart part;
  PartMesh& m = part.mesh;
  m.name = "shaft \xC3\xA9";
  m.vertices.resize(3, 3);
  // Values that a decimal round trip or a plain == would blur: negative zero equals zero, 1e-310
  // is subnormal, 1/3 has no short decimal form, and NaN is unequal even to itself.
  m.vertices << 0.0, -0.0, 1e-310, 1.0 / 3.0, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0, 4.0, 5.0;
  m.faces.resize(1, 3);
  m.faces << 0, 1, 2;
  m.visual_path = "meshes/shaft.stl";
  m.visual_vertices = m.vertices;
  m.visual_faces = m.faces;
  m.visual_components.push_back({"inner", m.vertices, m.faces, Rgba{0.1, 0.2, 0.3, 1.0}});
  m.visual_components.push_back({"outer", Vertices(0, 3), Faces(0, 3), std::nullopt});
  m.collision_paths = {"a.stl", "b.stl"};
  m.collision_primitives.push_back({"cylinder", {0.01, 0.2}, {1, 2, 3}, {0.1, -0.2, 0.3}});
  m.color = Rgba{1, 0, 0, 0.5};
  m.density = 7850.0;
  m.mass = 0.25;
  m.is_watertight = false;
  BRepFeatures brep;
  brep.cylinders.push_back({{0, 0, 0}, {0, 0, 1}, 0.005, 1e-4});
  brep.planes.push_back({{0, 0, 0.04}, {0, 0, -1}, 2e-4});
  brep.spheres.push_back({{1, 1, 1}, 0.002, 5e-5});
  m.brep = brep;
  m.merged_from = {"shaft_a", "shaft_b"};
  m.assembly_path = {"hinge", "rotor"};
  // Index 4 names no part in the two-part list below; it must cross as a plain number, without
  // being checked against the list.
  part.parent_index = 4;
  return part;
}

TEST(PartBytes, CarryEveryFieldOfAPartBitForBit) {
  AssemblyPart bare;  // every optional absent, every list empty
  bare.mesh.name = "";
  const std::vector<AssemblyPart> parts = {full_part(), bare};
  const std::vector<AssemblyPart> back = decode_parts(encode_parts(parts));
  ASSERT_EQ(back.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) testing::expect_same_part(back[i], parts[i]);
  // An empty list still has an encoding of its own: the first cut in the next test, zero bytes, is
  // refused.
  EXPECT_TRUE(decode_parts(encode_parts({})).empty());
}

TEST(PartBytes, RefuseBytesThatAreNotAWholeListOfParts) {
  const std::string bytes = encode_parts({full_part()});
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_THROW(decode_parts(bytes.substr(0, cut)), std::runtime_error) << cut;
  // The char overload appends one real zero byte. A "\0" literal would append nothing, since it
  // reads as an empty C string.
  EXPECT_THROW(decode_parts(bytes + '\0'), std::runtime_error);
  EXPECT_THROW(decode_parts(encode_read_result({})), std::runtime_error);  // another reader's result
}

}  // namespace
}  // namespace kinemora::ingest
