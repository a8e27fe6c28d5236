#include "kinemora/collision/decompose.hpp"
#include "kinemora/collision/primitive_fit.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/stl.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::collision {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = geometry::shapes;
constexpr auto part_of = shapes::as_part;



// Reads back the triangles of a binary STL file as hull planes.
bool inside_convex_stl(const std::filesystem::path& file, const Vec3& p) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    float tri[12];
    std::memcpy(tri, bytes.data() + 84 + 50 * i, sizeof tri);
    const Vec3 a(tri[3], tri[4], tri[5]), b(tri[6], tri[7], tri[8]), c(tri[9], tri[10], tri[11]);
    const Vec3 nrm = (b - a).cross(c - a);
    if (nrm.norm() > 0 && nrm.normalized().dot(p - a) > 1e-6) return false;
  }
  return true;
}

const TriMesh& u_part() {
  static const TriMesh u = testing::cell_solid(testing::u_cells(3), 0.01);
  return u;
}

TEST(CollisionMeshes, EachMethodOnAUShapedPart) {
  kinemora::testing::TempDir dir;
  clear_piece_cache();
  const PartMesh part = part_of("arm", u_part());

  const CollisionResult hull = generate_collision_meshes(part, dir.path(), {.prefer_coacd = false});
  EXPECT_EQ(hull.method, "hull");
  ASSERT_EQ(hull.paths, std::vector<std::filesystem::path>{dir / "arm_collision.stl"});
  EXPECT_EQ(hull.num_pieces, 1);

  const CollisionResult dec = generate_collision_meshes(part, dir.path(), {.max_pieces = 8});
  EXPECT_EQ(dec.method, "coacd");
  ASSERT_GE(dec.num_pieces, 2);
  EXPECT_LE(dec.num_pieces, 8);
  EXPECT_EQ(dec.num_pieces, static_cast<int>(dec.paths.size()));
  for (int i = 0; i < dec.num_pieces; ++i) {
    EXPECT_EQ(dec.paths[i].filename().string(), "arm_collision_00" + std::to_string(i) + ".stl");
    EXPECT_TRUE(std::filesystem::exists(dec.paths[i]));
  }
  // The union of the pieces covers the part (every vertex lies in a piece)
  // and is tighter than the single hull (the notch of the U is not all inside).
  for (Eigen::Index v = 0; v < u_part().vertices.rows(); ++v) {
    const Vec3 p = u_part().vertices.row(v).transpose();
    bool covered = false;
    for (const auto& f : dec.paths) covered = covered || inside_convex_stl(f, p);
    EXPECT_TRUE(covered) << p.transpose();
  }
  const Vec3 notch(0.045, 0.08, 0.015);
  bool notch_covered = false;
  for (const auto& f : dec.paths) notch_covered = notch_covered || inside_convex_stl(f, notch);
  EXPECT_FALSE(notch_covered);
  EXPECT_TRUE(inside_convex_stl(hull.paths[0], notch));

  // Fitted primitives: one body, so one enclosing shape, the box being tightest.
  const auto prims = generate_collision_primitives(part);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(prims[0].shape, "box");

  // A piece cap of 1 merges everything back into one piece.
  const CollisionResult capped = generate_collision_meshes(part, dir.path(), {.max_pieces = 1});
  EXPECT_EQ(capped.method, "coacd");
  EXPECT_EQ(capped.num_pieces, 1);
}

TEST(CollisionMeshes, ComponentsGiveOneHullPerShell) {
  kinemora::testing::TempDir dir;
  const TriMesh two = shapes::concatenate({shapes::box(Vec3::Constant(0.1)), shapes::box(Vec3::Constant(0.1), Vec3(1, 0, 0))});
  const CollisionResult r = generate_collision_meshes(part_of("pair", two), dir / "a" / "b",
                                                      {.size_gated = true});
  EXPECT_EQ(r.method, "components");
  EXPECT_EQ(r.num_pieces, 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "pair_collision_001.stl"));  // parents created
}

// More bodies than the hull cap, among them a flat sheet (its hull cannot
// be built): the sheet ranks last and the part still gets one hull per
// body, the same however the part is turned. A sheet lying in a plane of
// the frame used to throw out the whole strategy for one convex hull, while
// the same part turned a little kept its bodies.
TEST(CollisionMeshes, AFlatSheetAmongManyBodiesDoesNotChangeTheStrategyWithTheTurn) {
  std::vector<TriMesh> bodies;
  for (int i = 0; i < 17; ++i)
    bodies.push_back(shapes::box(Vec3(0.02, 0.03, 0.01 + 0.001 * i), Vec3(0.05 * i, 0.01 * (i % 3), 0.0)));
  TriMesh sheet;
  sheet.vertices.resize(4, 3);
  sheet.vertices << 0.0, 0.1, 0.02, 0.04, 0.1, 0.02, 0.04, 0.14, 0.02, 0.0, 0.14, 0.02;
  sheet.faces.resize(2, 3);
  sheet.faces << 0, 1, 2, 0, 2, 3;
  bodies.push_back(sheet);
  const TriMesh plain = shapes::concatenate(bodies);
  kinemora::testing::TempDir dir;
  for (const auto& [axis, deg] : {std::pair<Vec3, double>{Vec3::UnitX(), 0.0}, {Vec3::UnitX(), 35.0}, {Vec3::UnitY(), 90.0},
                                  {Vec3(1, 1, 0).normalized(), 47.0}, {Vec3::UnitZ(), -120.0}}) {
    clear_piece_cache();
    const Eigen::Matrix3d r = Eigen::AngleAxisd(deg * M_PI / 180.0, axis).toRotationMatrix();
    TriMesh turned = plain;
    for (Eigen::Index v = 0; v < turned.vertices.rows(); ++v)
      turned.vertices.row(v) = (r * plain.vertices.row(v).transpose()).transpose();
    const CollisionResult got =
        generate_collision_meshes(part_of("rack", turned), dir.path(), {.size_gated = true});
    EXPECT_EQ(got.method, "components") << deg << " deg";
    EXPECT_EQ(got.num_pieces, 16) << deg << " deg";
  }
}

// A closed sliver of 4 triangles, `size` across and a millionth of that
// thick: the kind of piece a split leaves, whose hull builds but holds no
// volume.
TriMesh sliver(const Vec3& at, double size) {
  TriMesh s;
  s.vertices.resize(4, 3);
  s.vertices << 0.0, 0.0, 0.0, size, 0.0, 0.0, 0.0, size, 0.0, 0.3 * size, 0.3 * size, 1e-6 * size;
  for (Eigen::Index v = 0; v < 4; ++v) s.vertices.row(v) += at.transpose();
  s.faces.resize(4, 3);
  s.faces << 0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2;
  return s;
}

// A sliver among a part's bodies is not written: the boxes keep their pieces,
// numbered without a gap where the sliver's was, and no file is left holding
// a piece without volume. A part made of slivers alone keeps them all.
TEST(CollisionMeshes, APieceWithoutVolumeIsNotWrittenWhileThePartHasAnother) {
  kinemora::testing::TempDir dir;
  const TriMesh part = shapes::concatenate({sliver(Vec3(0.3, 0.0, 0.0), 0.001), shapes::box(Vec3::Constant(0.1)),
                                            shapes::box(Vec3::Constant(0.1), Vec3(0.6, 0.0, 0.0))});
  clear_piece_cache();
  const CollisionResult r = generate_collision_meshes(part_of("shank", part), dir.path(), {.size_gated = true});
  EXPECT_EQ(r.method, "components");
  ASSERT_EQ(r.num_pieces, 2);
  EXPECT_EQ(r.paths[0].filename(), "shank_collision_000.stl");
  EXPECT_EQ(r.paths[1].filename(), "shank_collision_001.stl");
  EXPECT_FALSE(std::filesystem::exists(dir / "shank_collision_002.stl"));
  for (const auto& path : r.paths) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(encloses_volume(geometry::read_stl_bytes(bytes))) << path;
  }

  const TriMesh flakes = shapes::concatenate({sliver(Vec3::Zero(), 0.01), sliver(Vec3(0.05, 0.0, 0.0), 0.01)});
  const CollisionResult only = generate_collision_meshes(part_of("flakes", flakes), dir.path(), {.size_gated = true});
  EXPECT_EQ(only.num_pieces, 2);

  // A thin plate is a solid: a 1 m sheet 1 mm thick keeps its piece.
  EXPECT_TRUE(encloses_volume(shapes::thin_plate(1.0, 1.0, 0.001)));
  EXPECT_FALSE(encloses_volume(sliver(Vec3::Zero(), 1.0)));
}

TEST(CollisionMeshes, SizeGateChoosesTheStrategy) {
  const TriMesh body = shapes::box(Vec3(0.6, 0, 0) + Vec3(0, 1e-9, 1e-9));  // diagonal ~0.6
  const TriMesh wider = shapes::box(Vec3(0.61, 1e-9, 1e-9));
  const TriMesh two = shapes::concatenate({shapes::unit_cube(), shapes::translated(shapes::unit_cube(), Vec3(3, 0, 0))});
  PartMesh merged = part_of("link", shapes::unit_cube());
  merged.merged_from = {"a", "b"};
  PartMesh tiny_merged = part_of("link", body);
  tiny_merged.merged_from = {"a", "b"};
  struct Case {
    PartMesh part;
    std::optional<double> diag;
    bool detailed;
    std::string want;
  };
  const Case cases[] = {
      {part_of("m3_screw", u_part()), {}, true, "hull"},   // fastener, whatever else
      {tiny_merged, 10.0, false, "hull"},                  // tiny before merged
      {part_of("plate", body), 10.0, true, "hull"},        // diagonal 0.6 = 0.06 x 10: tiny
      {part_of("plate", wider), 10.0, true, "coacd"},
      {part_of("plate", body), 0.0, true, "coacd"},        // no usable assembly size
      {part_of("plate", body), -1.0, true, "coacd"},
      {merged, {}, true, "components"},                    // one body but merged
      {part_of("pair", two), {}, false, "components"},     // two shells
      {part_of("pair", two), 10.0, false, "components"},   // two shells, not tiny
      {part_of("pair", two), 1000.0, false, "hull"},       // tiny before two shells
      {part_of("pair", two), 10.0, true, "components"},
      {part_of("pair", two), 1000.0, true, "hull"},
      {part_of("plate", wider), 10.0, false, "hull"},      // not detailed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_strategy(c.part, geometry::mesh_of(c.part), c.diag, c.detailed), c.want)
        << c.part.name << " diag " << c.diag.value_or(-99);
  }
  // Without the gate the preference alone decides, fasteners included.
  kinemora::testing::TempDir dir;
  const PartMesh bolt = part_of("bolt", shapes::unit_cube());
  EXPECT_EQ(generate_collision_meshes(bolt, dir.path()).method, "coacd");
  EXPECT_EQ(generate_collision_meshes(bolt, dir.path(), {.prefer_coacd = false}).method, "hull");
}

TEST(CollisionMeshes, SizeGateReadsThePartAlikeHoweverItIsTurned) {
  // The U part turned 45 degrees about a slanted axis: its world-axis box
  // grows past the gate while the part itself does not.
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(std::numbers::pi / 4, Vec3(1, 2, 3).normalized()).toRotationMatrix();
  TriMesh turned = u_part();
  turned.vertices = (u_part().vertices * turn.transpose()).eval();
  const double assembly = 1.05 * part_size(u_part()) / kSmallPartFraction;
  ASSERT_GT(geometry::extents(turned).norm(), kSmallPartFraction * assembly);
  EXPECT_NEAR(part_size(turned), part_size(u_part()), 1e-3 * part_size(u_part()));
  for (const TriMesh* mesh : {&u_part(), static_cast<const TriMesh*>(&turned)})
    EXPECT_EQ(choose_strategy(part_of("wrist", *mesh), *mesh, assembly, true), "hull");
}

// The U part with a block of another link standing in its notch, 5 mm clear
// of each arm and of the bar: one hull of the U swallows the block.
struct NotchFixture {
  TriMesh block = shapes::box_between(Vec3(0.035, 0.035, 0.005), Vec3(0.055, 0.085, 0.025));
  geometry::Points block_points() const {
    geometry::Points p(block.vertices.rows() + 1, 3);
    p << block.vertices, (block.vertices.colwise().mean());
    return p;
  }
};

bool inside_any(const std::vector<std::filesystem::path>& files, const Vec3& p) {
  for (const auto& f : files)
    if (inside_convex_stl(f, p)) return true;
  return false;
}

TEST(CollisionMeshes, PiecesStayClearOfAnotherLinkTheMeshClears) {
  kinemora::testing::TempDir dir;
  clear_piece_cache();
  const NotchFixture notch;
  const PartMesh part = part_of("thigh", u_part());
  const CollisionResult plain = generate_collision_meshes(part, dir.path() / "plain", {.prefer_coacd = false});
  ASSERT_EQ(plain.num_pieces, 1);
  EXPECT_TRUE(inside_any(plain.paths, notch.block_points().bottomRows(1).transpose()));

  CollisionOptions clear{.prefer_coacd = false};
  clear.keep_clear = notch.block_points();
  const CollisionResult cut = generate_collision_meshes(part, dir.path() / "cut", clear);
  EXPECT_EQ(cut.method, "hull");
  ASSERT_GE(cut.num_pieces, 2);
  EXPECT_EQ(cut.paths.front().filename(), "thigh_collision_000.stl");
  // The block's middle, 15 mm inside the single hull, is clear of every
  // piece (its corners lie within the allowance of the hull's faces).
  EXPECT_FALSE(inside_any(cut.paths, notch.block_points().bottomRows(1).transpose()));
  // The pieces still cover the part.
  for (Eigen::Index v = 0; v < u_part().vertices.rows(); ++v)
    EXPECT_TRUE(inside_any(cut.paths, u_part().vertices.row(v).transpose())) << u_part().vertices.row(v);

  // A second body of the part keeps its own hull; the U is cut as before.
  const PartMesh two = part_of("thigh2", shapes::concatenate({u_part(), shapes::box_between(Vec3(0.2, 0, 0),
                                                                                            Vec3(0.23, 0.03, 0.03))}));
  clear.size_gated = true;
  const CollisionResult bodies = generate_collision_meshes(two, dir.path() / "bodies", clear);
  EXPECT_EQ(bodies.method, "components");
  EXPECT_EQ(bodies.num_pieces, cut.num_pieces + 1);
  EXPECT_FALSE(inside_any(bodies.paths, notch.block_points().bottomRows(1).transpose()));
}

TEST(CollisionMeshes, PointsInsideThePartOrNearItStayAsTheyAre) {
  kinemora::testing::TempDir dir;
  clear_piece_cache();
  CollisionOptions clear{.prefer_coacd = false};
  // Inside the U's bar (another link's mesh drawn through it), and just off
  // the U's outer face: neither is the hull's doing.
  clear.keep_clear = geometry::Points(2, 3);
  clear.keep_clear << 0.045, 0.015, 0.015, 0.0905, 0.015, 0.015;
  EXPECT_EQ(generate_collision_meshes(part_of("thigh", u_part()), dir.path(), clear).num_pieces, 1);
}

TEST(CollisionMeshes, FallbackIsCachedWithItsOwnMethod) {
  kinemora::testing::TempDir dir;
  clear_piece_cache();
  // Only degenerate faces over four corners: nothing to decompose, but the
  // corners still have a hull.
  const TriMesh corners = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                             {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 3, 0}});
  const PartMesh part = part_of("odd", corners);
  for (int call = 0; call < 2; ++call) {  // the second call is a cache hit
    const CollisionResult r = generate_collision_meshes(part, dir.path());
    EXPECT_EQ(r.method, "convex_hull") << "call " << call;
    EXPECT_EQ(r.paths, std::vector<std::filesystem::path>{dir / "odd_collision.stl"});
  }
}

TEST(CollisionMeshes, UncappableInputIsNotDecomposed) {
  kinemora::testing::TempDir dir;
  const CollisionResult r =
      generate_collision_meshes(part_of("big", u_part()), dir.path(), {.decomposition_max_faces = 0});
  EXPECT_EQ(r.method, "convex_hull");
  EXPECT_EQ(r.num_pieces, 1);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].rfind("[WARNING] collision for 'big': could not reduce", 0), 0u) << r.warnings[0];
}

TEST(CollisionMeshes, PartNamesNeverLeaveTheOutputFolder) {
  kinemora::testing::TempDir dir;
  const auto out = dir / "meshes";
  for (const std::string name : {"../evil", "..", "a/b\\c", ""}) {
    const CollisionResult r = generate_collision_meshes(part_of(name, shapes::unit_cube()), out, {.prefer_coacd = false});
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].parent_path(), out) << name;
  }
  EXPECT_EQ(kinemora::safe_file_stem("../evil"), "___evil");
  EXPECT_EQ(kinemora::safe_file_stem(".."), "__");
  EXPECT_EQ(collision_file_name("arm", 1000, 1001), "arm_collision_1000.stl");
  EXPECT_FALSE(std::filesystem::exists(dir / "evil_collision.stl"));
}

TEST(CollisionMeshes, ConcurrentCallsShareTheCacheSafely) {
  kinemora::testing::TempDir dir;
  clear_piece_cache();
  const PartMesh part = part_of("arm", u_part());
  std::vector<CollisionResult> results(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = generate_collision_meshes(part, dir / std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.method, "coacd");
    EXPECT_EQ(r.num_pieces, results[0].num_pieces);
  }
}

TEST(CollisionMeshes, GeometryHashFollowsPlacementNotNoise) {
  const TriMesh cube = shapes::unit_cube();
  const std::string h = geom_hash(cube);
  EXPECT_EQ(h.size(), 40u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(geom_hash(shapes::translated(cube, Vec3(1e-9, 0, 0))), h);  // below 1e-7: same
  EXPECT_NE(geom_hash(shapes::translated(cube, Vec3(1e-3, 0, 0))), h);  // moved part: new key
}

}  // namespace
}  // namespace kinemora::collision
