#include "kinemora/collision/assembly_size.hpp"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/collision/decompose.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::collision {
namespace {

using geometry::Vec3;
namespace shapes = geometry::shapes;

TEST(AssemblySize, MeasuredOnceWhereFirstReadFromAnyThread) {
  EXPECT_FALSE(AssemblySize().get());
  EXPECT_EQ(AssemblySize(2.5).get(), 2.5);
  std::atomic<int> measured{0};
  const AssemblySize lazy = AssemblySize::measured_by([&] {
    ++measured;
    // The measure's own loop, as the oriented box spreads its search:
    // readers waiting meanwhile must not hold up its threads.
    std::vector<double> side(64, 0.0);
    parallel_for_index(side.size(), [&](std::size_t i) { side[i] = 0.125; });
    double sum = 0.0;
    for (const double s : side) sum += s;
    return std::optional<double>(sum);
  });
  const AssemblySize copy = lazy;
  EXPECT_EQ(measured, 0);  // not read, not measured
  kinemora::testing::ScopedEnv threads(kThreadsEnv, "8");
  std::vector<std::optional<double>> seen(200);
  parallel_for_index(seen.size(), [&](std::size_t i) { seen[i] = (i % 2 ? lazy : copy).get(); });
  EXPECT_EQ(measured, 1);
  for (const auto& s : seen) EXPECT_EQ(s, 8.0);
}

TEST(AssemblySize, SizeGateReadsItOnlyWhereTheSizeDecides) {
  std::atomic<int> measured{0};
  const AssemblySize size = AssemblySize::measured_by([&] {
    ++measured;
    return std::optional<double>(1000.0);
  });
  const auto part_of = shapes::as_part;
  // One plain body, not detailed, or a fastener: a hull whatever the size.
  EXPECT_EQ(choose_strategy(part_of("plate", shapes::unit_cube()), shapes::unit_cube(), size, false), "hull");
  EXPECT_EQ(choose_strategy(part_of("m3_screw", shapes::unit_cube()), shapes::unit_cube(), size, true), "hull");
  EXPECT_EQ(measured, 0);
  // Merged parts ask it: small beside the assembly, one hull.
  PartMesh merged = part_of("link", shapes::unit_cube());
  merged.merged_from = {"a", "b"};
  EXPECT_EQ(choose_strategy(merged, shapes::unit_cube(), size, false), "hull");
  EXPECT_EQ(measured, 1);
}

}  // namespace
}  // namespace kinemora::collision
