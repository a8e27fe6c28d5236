/*
 * Compares matrices through same_bits, which looks at shape and then raw bytes, and the remaining
 * fields through their own ==. expect_same_part walks the mesh in a fixed order and reports most
 * differences without stopping, under a trace with the wanted part's name. It stops early only
 * where going on would read an absent optional or index past a shorter list.
 */
#pragma once
// Two parts the same field by field, numbers compared by their bits (a NaN
// equals itself, -0 differs from 0): what a part read in another process
// must be.
#include <gtest/gtest.h>

#include <cstring>

#include "kinemora/models.hpp"

namespace kinemora::testing {

// The shape check must come first: 2x3 and 3x2 hold the same six values' worth of bytes, and
// memcmp reads a's size from both sides. Empty matrices of equal shape pass without memcmp, since
// their data pointer may be null.
template <class M>
::testing::AssertionResult same_bits(const M& a, const M& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return ::testing::AssertionFailure() << a.rows() << "x" << a.cols() << " against " << b.rows() << "x" << b.cols();
  if (a.size() != 0 && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(*a.data())) != 0)
    return ::testing::AssertionFailure() << "the values differ";
  return ::testing::AssertionSuccess();
}

inline void expect_same_part(const AssemblyPart& got, const AssemblyPart& want) {
  const PartMesh& a = got.mesh;
  const PartMesh& b = want.mesh;
  SCOPED_TRACE(b.name);
  EXPECT_EQ(a.name, b.name);
  EXPECT_TRUE(same_bits(a.vertices, b.vertices));
  EXPECT_TRUE(same_bits(a.faces, b.faces));
  EXPECT_EQ(a.visual_path, b.visual_path);
  // ASSERT rather than EXPECT, as the dereference below needs both sides to be set. A failure
  // leaves this function only; the calling test goes on.
  ASSERT_EQ(a.visual_vertices.has_value(), b.visual_vertices.has_value());
  if (b.visual_vertices) {
    EXPECT_TRUE(same_bits(*a.visual_vertices, *b.visual_vertices));
  }
  ASSERT_EQ(a.visual_faces.has_value(), b.visual_faces.has_value());
  if (b.visual_faces) {
    EXPECT_TRUE(same_bits(*a.visual_faces, *b.visual_faces));
  }
  // Equal sizes are needed before the loop, which runs over b's count and indexes a with it.
  ASSERT_EQ(a.visual_components.size(), b.visual_components.size());
  for (std::size_t i = 0; i < b.visual_components.size(); ++i) {
    EXPECT_EQ(a.visual_components[i].name, b.visual_components[i].name);
    EXPECT_TRUE(same_bits(a.visual_components[i].vertices, b.visual_components[i].vertices));
    EXPECT_TRUE(same_bits(a.visual_components[i].faces, b.visual_components[i].faces));
    EXPECT_EQ(a.visual_components[i].color, b.visual_components[i].color);
  }
  EXPECT_EQ(a.collision_paths, b.collision_paths);
  EXPECT_EQ(a.collision_primitives, b.collision_primitives);
  EXPECT_EQ(a.color, b.color);
  EXPECT_EQ(a.density, b.density);
  EXPECT_EQ(a.mass, b.mass);
  EXPECT_EQ(a.is_watertight, b.is_watertight);
  EXPECT_EQ(a.brep, b.brep);
  EXPECT_EQ(a.merged_from, b.merged_from);
  EXPECT_EQ(a.assembly_path, b.assembly_path);
  EXPECT_EQ(got.parent_index, want.parent_index);
}

}  // namespace kinemora::testing
