/*
 * Checks that make_mesh turns away NaN coordinates and face indices outside the vertex rows, and
 * that MeshRef and MeshList refer to the caller's arrays instead of copying them. The view checks
 * compare addresses, so the meshes have to outlive the views made from them.
 */
#include "kinemora/geometry/mesh.hpp"

#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kinemora::geometry {
namespace {

TEST(MeshValidation, RejectsNonFiniteCoordinatesAndBadIndices) {
  Vertices v(3, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  EXPECT_NO_THROW(make_mesh(v, f));

  // Three vertices make 0 to 2 the valid indices, so 3 is the first one past the end.
  Faces out_of_range(1, 3);
  out_of_range << 0, 1, 3;
  EXPECT_THROW(make_mesh(v, out_of_range), InvalidMeshError);
  Faces negative(1, 3);
  negative << 0, -1, 2;
  EXPECT_THROW(make_mesh(v, negative), InvalidMeshError);
  Vertices nan = v;
  nan(1, 2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(make_mesh(nan, f), InvalidMeshError);
}

TEST(MeshViews, ReadTheArraysInPlaceAndListEitherKindOfMesh) {
  Vertices v(3, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  const std::vector<TriMesh> meshes = {make_mesh(v, f), TriMesh{}};
  const MeshRef ref = meshes[0];
  EXPECT_EQ(&ref.vertices, &meshes[0].vertices);
  EXPECT_EQ(ref.num_vertices(), 3);
  EXPECT_EQ(ref.num_faces(), 1);
  EXPECT_FALSE(ref.empty());
  EXPECT_EQ(ref.copy().vertices, v);

  const std::vector<MeshRef> refs = {meshes[0], meshes[1]};
  // Both lists name the same two meshes, so one set of address checks covers either way of
  // building a list.
  for (const MeshList list : {MeshList(meshes), MeshList(refs)}) {
    ASSERT_EQ(list.size(), 2u);
    std::size_t i = 0;
    for (const MeshRef m : list) {
      EXPECT_EQ(&m.vertices, &meshes[i].vertices);
      EXPECT_EQ(&m.faces, &meshes[i].faces);
      ++i;
    }
    EXPECT_EQ(i, 2u);
    EXPECT_TRUE(list.at(1).empty());
    EXPECT_THROW((void)list.at(2), std::out_of_range);
  }
  EXPECT_TRUE(MeshList().empty());

  // view_of lends a part's arrays after the checks mesh_of makes.
  PartMesh part;
  part.vertices = v;
  part.faces = f;
  EXPECT_EQ(&view_of(part).faces, &part.faces);
  // The edit bypasses make_mesh, so the second view_of call has to check the indices again.
  part.faces(0, 2) = 3;
  EXPECT_THROW((void)view_of(part), InvalidMeshError);
}

}  // namespace
}  // namespace kinemora::geometry
