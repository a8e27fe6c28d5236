// Labeled synthetic assemblies: every primitive's kind, size, place and label
// against a reference drawn by numpy, the label rules, the per-body meshes
// and the lazy series.
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/corpus/synthetic_assemblies.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

using geometry::TriMesh;
// The reference needs numpy to be importable by this particular interpreter, not by one found
// through the search path.
constexpr const char* kPython = "/usr/bin/python3";

// The mean of the vertices equals the geometric centre here because boxes and these cylinders
// spread their vertices evenly around it. It would not hold for an arbitrary mesh.
Eigen::Vector3d centre(const TriMesh& m) { return m.vertices.colwise().mean().transpose(); }
// Distances between vertices do not change when a mesh is moved or rotated, so sizes can be read
// from placed primitives without knowing their transform.
double dist(const TriMesh& m, int a, int b) { return (m.vertices.row(a) - m.vertices.row(b)).norm(); }

// Kind and size read back from the primitive's vertex layout: a box's
// vertices 1, 2 and 4 are vertex 0 moved along x, y and z; a cylinder's rows
// 0 and 1 are its cap centres and row 2 lies on the bottom rim.
std::string kind(const TriMesh& m) { return m.num_vertices() == 8 ? "box" : "cyl"; }
// Returns x, y, z sides for a box but radius, then height for a cylinder. The reference lines and
// the expected tables list their numbers in this order.
std::vector<double> size(const TriMesh& m) {
  if (kind(m) == "box") return {dist(m, 0, 1), dist(m, 0, 2), dist(m, 0, 4)};
  return {dist(m, 0, 2), dist(m, 0, 1)};
}

TEST(SyntheticAssembly, PrimitivesEqualTheReferenceDrawnByNumpy) {
  if (testing::run_command({kPython, "-c", "import numpy"}).exit_code != 0) GTEST_SKIP() << "no numpy";
  const std::string script = std::string(KINEMORA_SOURCE_DIR) + "/tests/corpus/oracles/synthetic_assembly.py";
  // Collects the different body counts met, so the end of the test can check that the seeds are
  // varied enough.
  std::set<std::size_t> body_counts;
  for (int seed = 0; seed < 12; ++seed) {
    const auto reference = testing::run_command({kPython, script, std::to_string(seed)});
    ASSERT_EQ(reference.exit_code, 0);
    const LabeledAssembly ours = generate_labeled_assembly(seed);
    std::istringstream lines(reference.out);
    std::size_t i = 0;
    // Each reference line describes one fragment: label, kind, sizes, then the centre. i counts
    // the lines and is needed after the loop.
    for (std::string line; std::getline(lines, line); ++i) {
      // Catches a reference with more lines than there are fragments before the index runs past
      // the end.
      ASSERT_LT(i, ours.fragments.size()) << "seed " << seed;
      std::istringstream in(line);
      int label = 0;
      std::string k;
      in >> label >> k;
      const TriMesh& m = ours.fragments[i];
      EXPECT_EQ(ours.labels[i], label) << "seed " << seed << " fragment " << i;
      // Must hold before the numbers are read: a box has three sizes and a cylinder two, so with
      // the wrong kind the centre would be read from the wrong column.
      ASSERT_EQ(kind(m), k) << "seed " << seed << " fragment " << i;
      for (const double s : size(m)) {
        double expected = 0;
        in >> expected;
        EXPECT_NEAR(s, expected, 1e-12) << "seed " << seed << " fragment " << i;
      }
      const Eigen::Vector3d c = centre(m);
      for (int axis = 0; axis < 3; ++axis) {
        double expected = 0;
        in >> expected;
        EXPECT_NEAR(c[axis], expected, 1e-12) << "seed " << seed << " fragment " << i;
      }
    }
    // The other half of the count check: fewer lines than fragments would end the loop early
    // without any failure.
    EXPECT_EQ(i, ours.fragments.size()) << "seed " << seed;
    // Labels start at 0 and rise without gaps, so the last one plus 1 is the number of bodies.
    body_counts.insert(static_cast<std::size_t>(ours.labels.back() + 1));
  }
  // The seeds cover short and long chains, with and without the gripper.
  EXPECT_GE(body_counts.size(), 3u);
}

// Primitives are closed and wound outward, moved or not.
TEST(SyntheticAssembly, PrimitivesAreClosedAndOutward) {
  // Eighteen triangles of area sin(20°) / 2 give about 3.078, a little less than pi. The volume
  // has to be compared with this prism and not with the ideal cylinder.
  const double polygon_area = 18 * 0.5 * std::sin(2 * M_PI / 18);  // 18-gon of unit radius
  // A shift combined with a turn about a slanted axis. It must leave the volume as it was, so one
  // expected value serves both the moved and the unmoved shape.
  const Transform4 T = translation_matrix(1, 2, 3) * rotation_matrix(0.7, Eigen::Vector3d(1, 1, 0));
  for (const auto& moved : {std::optional<Transform4>(), std::optional<Transform4>(T)}) {
    const TriMesh b = box_primitive(0.1, 0.2, 0.3, moved);
    const TriMesh c = cylinder_primitive(0.05, 0.2, moved);
    for (const TriMesh* m : {&b, &c}) {
      EXPECT_TRUE(geometry::is_watertight(*m));
      EXPECT_TRUE(geometry::is_winding_consistent(*m));
    }
    // The sign matters as much as the size: a mesh with all its faces turned inward would give the
    // same volume but negative.
    EXPECT_NEAR(geometry::signed_volume(b), 0.1 * 0.2 * 0.3, 1e-15);
    EXPECT_NEAR(geometry::signed_volume(c), polygon_area * 0.05 * 0.05 * 0.2, 1e-15);
  }
}

TEST(SyntheticAssembly, LabelsBodiesAndChainOrder) {
  for (int seed = 0; seed < 40; ++seed) {
    const LabeledAssembly a = generate_labeled_assembly(seed);
    ASSERT_EQ(a.fragments.size(), a.labels.size());
    ASSERT_EQ(a.labels.front(), 0);
    for (std::size_t i = 1; i < a.labels.size(); ++i) {
      // A label either repeats or goes up by one, so the fragments of a body are contiguous and no
      // body is without fragments.
      ASSERT_TRUE(a.labels[i] == a.labels[i - 1] || a.labels[i] == a.labels[i - 1] + 1) << seed;
    }
    const int bodies = a.labels.back() + 1;
    // The chain length is the stream's second draw, after the scale.
    NumpyGenerator head(seed);
    head.random();
    // The upper end is exclusive, so a chain has 3 to 6 modules. The draw before it has to be
    // consumed first, or this would read the wrong number from the stream.
    const auto n_modules = static_cast<std::size_t>(head.integers(3, 7));
    // One base plus the chain, and two fingers more if there is a gripper: 4 modules make 5 or 7
    // bodies.
    ASSERT_TRUE(static_cast<std::size_t>(bodies) == 1 + n_modules || static_cast<std::size_t>(bodies) == 3 + n_modules);

    // Chain kinds follow position: servo (4 parts), bracket (3), link (2),
    // again; each finger has 2.
    std::vector<std::size_t> parts(static_cast<std::size_t>(bodies), 0);
    for (const int l : a.labels) ++parts[static_cast<std::size_t>(l)];
    EXPECT_EQ(parts[0], 6u);
    // Body 0 is the base, so module k is body k + 1. Five modules have 4, 3, 2, 4 and 3 parts.
    for (std::size_t k = 0; k < n_modules; ++k) EXPECT_EQ(parts[k + 1], (std::vector<std::size_t>{4, 3, 2})[k % 3]);
    // Runs only when there is a gripper; otherwise the chain ends the list and the loop body is
    // skipped.
    for (std::size_t b = n_modules + 1; b < parts.size(); ++b) EXPECT_EQ(parts[b], 2u);

    const std::vector<TriMesh> merged = generate_assembly(seed);
    ASSERT_EQ(merged.size(), static_cast<std::size_t>(bodies));
    std::vector<std::int64_t> faces(merged.size(), 0);
    // Adds up the fragment faces per label. Merging a body must keep this sum, so no face is lost,
    // doubled or given to another body.
    for (std::size_t i = 0; i < a.fragments.size(); ++i) faces[static_cast<std::size_t>(a.labels[i])] += a.fragments[i].num_faces();
    for (std::size_t b = 0; b < merged.size(); ++b) EXPECT_EQ(merged[b].num_faces(), faces[b]);
  }
  // Same seed, same vertices.
  const LabeledAssembly x = generate_labeled_assembly(5);
  const LabeledAssembly y = generate_labeled_assembly(5);
  ASSERT_EQ(x.fragments.size(), y.fragments.size());
  // Compared exactly, without a tolerance, since both runs do the same arithmetic.
  for (std::size_t i = 0; i < x.fragments.size(); ++i) EXPECT_EQ(x.fragments[i].vertices, y.fragments[i].vertices);
  EXPECT_THROW(generate_labeled_assembly(-1), std::invalid_argument);
}

TEST(SyntheticAssembly, ServoAtUnitScaleAndDrawsPerModule) {
  NumpyGenerator rng(1);
  NumpyGenerator twin(1);
  const BodyModule servo = servo_module(rng, 1.0);
  ASSERT_EQ(servo.parts.size(), 4u);
  // The body box reaches from 0 to 0.045 and the 0.018 high cylinder stands on it, so the top is
  // at 0.045 + 0.018 = 0.063.
  EXPECT_NEAR(servo.height, 0.063, 1e-15);
  // Each row holds the sizes followed by the centre, which makes six numbers for a box and five
  // for the cylinder.
  const std::vector<std::vector<double>> expected{{0.04, 0.022, 0.045, 0, 0, 0.0225},
                                                  {0.008, 0.018, 0, 0, 0.054},
                                                  {0.012, 0.022, 0.006, -0.025, 0, 0.036},
                                                  {0.012, 0.022, 0.006, 0.025, 0, 0.036}};
  for (std::size_t p = 0; p < 4; ++p) {
    std::vector<double> got = size(servo.parts[p]);
    const Eigen::Vector3d c = centre(servo.parts[p]);
    got.insert(got.end(), {c[0], c[1], c[2]});
    // A wrong kind shows up as a different row length, and the assert keeps the loop below within
    // the expected row.
    ASSERT_EQ(got.size(), expected[p].size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[p][k], 1e-12) << p << " " << k;
  }
  // The servo draws nothing; base, bracket and finger one uniform each; the
  // link a uniform and a random.
  EXPECT_EQ(rng.random(), twin.random());
  // Runs a module on one generator and makes the given number of plain draws on its twin. If the
  // next values agree, the module used up exactly that many. Extra draws would shift everything
  // generated after the module.
  const auto draws_after = [](BodyModule (*make)(NumpyGenerator&, double), int draws) {
    NumpyGenerator a(3);
    NumpyGenerator b(3);
    make(a, 1.2);
    for (int k = 0; k < draws; ++k) b.random();
    return a.random() == b.random();
  };
  EXPECT_TRUE(draws_after(base_module, 1));
  EXPECT_TRUE(draws_after(bracket_module, 1));
  EXPECT_TRUE(draws_after(finger_module, 1));
  EXPECT_TRUE(draws_after(link_module, 2));
  NumpyGenerator g(8);
  // The height grows in proportion to the scale: 0.052 * 1.4 = 0.0728.
  EXPECT_NEAR(base_module(g, 1.4).height, 0.052 * 1.4, 1e-15);
}

TEST(SyntheticAssembly, LazySeriesNamesAndSeeds) {
  // Three assemblies starting at seed 10. Names count from 0 whatever the first seed is, while the
  // seeds are 10, 11 and 12.
  const LabeledAssemblySeries series = iter_labeled_assemblies(3, 10);
  std::vector<std::string> names;
  for (const NamedLabeledAssembly item : series) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"synthetic_0000", "synthetic_0001", "synthetic_0002"}));
  const LabeledAssembly second = series.at(1).assembly;
  // Item 1 uses seed 10 + 1. at() gives the same assembly as a direct call, so an item does not
  // depend on the ones before it.
  const LabeledAssembly direct = generate_labeled_assembly(11);
  EXPECT_EQ(second.labels, direct.labels);
  ASSERT_EQ(second.fragments.size(), direct.fragments.size());
  for (std::size_t i = 0; i < direct.fragments.size(); ++i) {
    EXPECT_EQ(second.fragments[i].vertices, direct.fragments[i].vertices);
  }
  EXPECT_EQ(iter_labeled_assemblies(0).size(), 0u);
  // A negative count behaves like an empty series and does not throw.
  EXPECT_EQ(iter_labeled_assemblies(-4).size(), 0u);
  EXPECT_EQ(synthetic_assembly_name(12345), "synthetic_12345");
}

// The bodies written as one scene load back through load_assembly as one
// part per body, in label order, each holding exactly its body's fragments.
TEST(SyntheticAssembly, BodiesLoadAsOnePartPerBody) {
  testing::TempDir dir;
  for (const int seed : {0, 1, 2}) {
    const LabeledAssembly labeled = generate_labeled_assembly(seed);
    const std::vector<TriMesh> bodies = generate_assembly(seed);
    std::vector<AssemblyPart> parts;
    // The body's index goes into its name, so the order after loading can be checked by name.
    for (std::size_t b = 0; b < bodies.size(); ++b) parts.push_back(ingest::mesh_to_part("body_" + std::to_string(b), bodies[b]));
    const auto file = dir / ("assembly_" + std::to_string(seed) + ".glb");
    ingest::write_parts_as_scene(parts, file);
    ingest::LoadOptions options;
    // Each body consists of several separate closed pieces. With segmentation on, the loader could
    // split them into parts of their own, and the one part per body would be lost.
    options.segment = false;
    const std::vector<AssemblyPart> loaded = ingest::load_assembly(file, options);
    ASSERT_EQ(loaded.size(), bodies.size()) << "seed " << seed;
    for (std::size_t b = 0; b < loaded.size(); ++b) {
      EXPECT_EQ(loaded[b].mesh.name, "body_" + std::to_string(b));
      std::int64_t faces = 0;
      // The box starts inside out, with lo at 1e9 and hi at -1e9, so the first fragment of the
      // body replaces both corners.
      Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9);
      Eigen::Vector3d hi = -lo;
      for (std::size_t i = 0; i < labeled.fragments.size(); ++i) {
        if (labeled.labels[i] != static_cast<int>(b)) continue;
        faces += labeled.fragments[i].num_faces();
        lo = lo.cwiseMin(labeled.fragments[i].vertices.colwise().minCoeff().transpose());
        hi = hi.cwiseMax(labeled.fragments[i].vertices.colwise().maxCoeff().transpose());
      }
      // The face count shows that the body is complete, and the bounding box below that it is the
      // right one in the right place.
      EXPECT_EQ(loaded[b].mesh.faces.rows(), faces) << "seed " << seed << " body " << b;
      const Eigen::Vector3d got_lo = loaded[b].mesh.vertices.colwise().minCoeff().transpose();
      const Eigen::Vector3d got_hi = loaded[b].mesh.vertices.colwise().maxCoeff().transpose();
      // Looser than the tolerances above because glTF stores positions as 32-bit floats.
      EXPECT_LT((got_lo - lo).cwiseAbs().maxCoeff(), 1e-6) << "seed " << seed << " body " << b;
      EXPECT_LT((got_hi - hi).cwiseAbs().maxCoeff(), 1e-6) << "seed " << seed << " body " << b;
    }
  }
}

}  // namespace
}  // namespace kinemora::corpus
