#include "kinemora/geometry/mesh.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kinemora::geometry {
namespace {

TEST(MeshValidation, RejectsNonFiniteCoordinatesAndBadIndices) {
  Vertices v(3, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  EXPECT_NO_THROW(make_mesh(v, f));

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

}  // namespace
}  // namespace kinemora::geometry
