// The segmentation review: the proposal a person reads (also through
// python's json), the plan they confirm and its application, and the parts
// scene that Assimp and load_assembly read back as the same parts.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

#include "geometry/shapes.hpp"
#include "ingest/fused_shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/segmentation_review.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ingest {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

AssemblyPart part_of(const std::string& name, const TriMesh& mesh, std::optional<bool> watertight = std::nullopt) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = mesh.vertices;
  p.mesh.faces = mesh.faces;
  p.mesh.is_watertight = watertight;
  return p;
}

// Turns a refusal into its message so that tests can compare the text. Only std::invalid_argument
// is caught; another exception type escapes and fails the test. An accepted input gives "no
// error", which contains none of the expected fragments.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(SegmentationProposal, EmptyListCreatesThePreviewFolderAndGivesTheNeutralProposal) {
  kinemora::testing::TempDir dir;
  // Neither "out" nor "segmentation" exists yet, so the parent folder has to be created too, even
  // with no preview to write.
  const Json p = propose_segmentation({}, dir.path() / "out" / "segmentation");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out" / "segmentation"));
  // Comparing the text rather than the values also fixes the key order and the spelling of 1.0.
  EXPECT_EQ(dump_json(p, JsonStyle::Compact),
            R"({"parts":[],"num_parts":0,"suggested_unit_scale":1.0,"suggested_up_axis":"z","is_monolith":false,)"
            R"("suggested_cut_planes":[]})");
}

TEST(SegmentationProposal, MonolithFlagAndCutPlanesFollowTheShells) {
  const TriMesh arm = kinemora::testing::fused_arm();
  const TriMesh two_shells = shapes::concatenate({shapes::box(Vec3(1, 1, 1)), shapes::box(Vec3(1, 1, 1), Vec3(3, 0, 0))});
  // A seam whose vertices are duplicated by position splits a shell.
  const TriMesh seam = shapes::soup(shapes::box(Vec3(1, 1, 1)));
  struct Case {
    const char* what;
    std::vector<AssemblyPart> parts;
    bool monolith;
  };
  const Case cases[] = {
      {"one fused shell", {part_of("arm", arm)}, true},
      {"one part, two shells", {part_of("pair", two_shells)}, false},
      {"two touching parts", {part_of("a", shapes::box(Vec3(1, 1, 1))), part_of("b", shapes::box(Vec3(1, 1, 1), Vec3(1, 0, 0)))}, false},
      {"unwelded seam", {part_of("soup", seam)}, false},
  };
  for (const auto& c : cases) {
    const Json p = propose_segmentation(c.parts);
    EXPECT_EQ(p.at("is_monolith").get<bool>(), c.monolith) << c.what;
    EXPECT_EQ(p.at("num_parts").get<int>(), static_cast<int>(c.parts.size())) << c.what;
    if (c.monolith) {
      const auto planes = propose_cut_planes(arm, 6);
      // Without this check the comparison below would also pass if both lists were empty.
      EXPECT_FALSE(planes.empty());
      EXPECT_EQ(p.at("suggested_cut_planes"), Json(planes)) << c.what;
    } else {
      EXPECT_TRUE(p.at("suggested_cut_planes").empty()) << c.what;
    }
  }
  // Parts that make the monolith test fail give no planes and no error.
  AssemblyPart broken = part_of("bad", shapes::box(Vec3(1, 1, 1)));
  broken.mesh.faces(0, 0) = 99;
  EXPECT_TRUE(suggested_cut_planes({broken}).empty());
}

TEST(SegmentationProposal, SummariesPreviewsAndUnitScaleReadBackThroughPythonJson) {
  kinemora::testing::TempDir dir;
  // Thirteen parts so that the last index is 12; part 0 carries a far
  // vertex no face uses, part 1 has a corner at 1/3.
  std::vector<AssemblyPart> parts;
  TriMesh loose = shapes::box(Vec3(2, 2, 2), Vec3(1, 1, 1));
  loose.vertices.conservativeResize(loose.vertices.rows() + 1, 3);
  // Stored but used by no face: it counts towards num_vertices (9), while the box and centroid
  // cover only the vertices that faces use, so bbox_max stays at 2 instead of 500.
  loose.vertices.row(loose.vertices.rows() - 1) << 500, 500, 500;
  parts.push_back(part_of("loose", loose));
  parts.push_back(part_of("third", shapes::box(Vec3(1.0 / 3.0, 1, 1), Vec3(1.0 / 6.0, 0.5, 0.5))));
  for (int i = 2; i <= 12; ++i)
    parts.push_back(part_of("p" + std::to_string(i), shapes::box(Vec3(1, 1, 1), Vec3(100.0 * i, 0, 0))));
  const auto folder = dir.path() / "segmentation";
  const Json p = propose_segmentation(parts, folder);

  const Json& s0 = p.at("parts").at(0);
  EXPECT_EQ(s0.at("num_vertices").get<int>(), 9);
  EXPECT_EQ(s0.at("num_faces").get<int>(), 12);
  EXPECT_EQ(s0.at("bbox_max"), Json::array({2.0, 2.0, 2.0}));
  EXPECT_EQ(s0.at("centroid"), Json::array({1.0, 1.0, 1.0}));
  const Json& s1 = p.at("parts").at(1);
  // The box spans x from 0 to 1/3, and the summary rounds to six decimals. The comparison is
  // exact, so an unrounded 1/3 would fail.
  EXPECT_EQ(s1.at("bbox_max").at(0).get<double>(), 0.333333);
  EXPECT_EQ(s1.at("extents").at(0).get<double>(), 0.333333);
  // The preview path starts at the folder's own name, not at the temporary root, and the index is
  // not padded with zeros.
  EXPECT_EQ(p.at("parts").at(12).at("preview").get<std::string>(), "segmentation/part_12.stl");
  // The combined diagonal is about 1200 file units: millimetres.
  EXPECT_EQ(p.at("suggested_unit_scale").get<double>(), 0.001);
  EXPECT_FALSE(p.at("is_monolith").get<bool>());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto file = folder / ("part_" + std::to_string(i) + ".stl");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(geometry::read_stl_bytes(read_text_file(file)).num_faces(), 12) << file;
  }

  // PYJ: python's json reads the document and finds the same values.
  const auto doc = dir.path() / "proposal.json";
  write_text_atomic(doc, dump_json(p));
  // Python dicts keep the order of insertion, so list(d) checks the order of the keys as well as
  // their presence. A failed assert ends the interpreter with a non-zero code, which the test
  // reads below.
  const std::string script =
      "import json,sys; d=json.load(open(sys.argv[1])); "
      "assert list(d)==['parts','num_parts','suggested_unit_scale','suggested_up_axis','is_monolith','suggested_cut_planes']; "
      "assert list(d['parts'][0])==['index','name','num_faces','num_vertices','bbox_min','bbox_max','extents','centroid','preview']; "
      "assert d['parts'][1]['bbox_max'][0]==0.333333 and d['suggested_unit_scale']==0.001; "
      "assert d['is_monolith'] is False and d['num_parts']==13; print('ok')";
  const auto run = kinemora::testing::run_command({"/usr/bin/python3", "-c", script, doc.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

TEST(SegmentationPlanReading, JsonFormTakesDefaultsAndRefusesBadValues) {
  struct Case {
    const char* json;
    double scale;          // when accepted
    const char* refusal;   // a fragment of the message, or nullptr
  };
  // Null, false, an empty string and zero all mean "not given" and fall back to the default, so a
  // scale of 0 becomes 1.0 while -1 is refused. Numeric text is accepted, but "inf" is a number
  // that then fails the finite check. Unknown keys such as "other" are ignored.
  const Case cases[] = {
      {R"({})", 1.0, nullptr},
      {R"({"unit_scale": 0})", 1.0, nullptr},
      {R"({"unit_scale": null, "groups": null, "up_axis": ""})", 1.0, nullptr},
      {R"({"unit_scale": false, "groups": [], "up_axis": false})", 1.0, nullptr},
      {R"({"unit_scale": "0.001"})", 0.001, nullptr},
      {R"({"unit_scale": 0.0254, "other": 3})", 0.0254, nullptr},
      {R"({"unit_scale": "mm"})", 0, "is not a number"},
      {R"({"unit_scale": -1})", 0, "finite number above 0"},
      {R"({"unit_scale": "inf"})", 0, "finite number above 0"},
      {R"({"unit_scale": [1]})", 0, "must be a number"},
      {R"({"groups": {"members": [0]}})", 0, "list of group objects"},
      {R"({"groups": "ab"})", 0, "list of group objects"},
      {R"({"groups": [3]})", 0, "must be an object"},
      {R"({"groups": [{"members": null}]})", 0, "list of part indices"},
      {R"({"groups": [{"members": [0.5]}]})", 0, "whole part indices"},
      {R"({"groups": [{"members": ["1"]}]})", 0, "whole part indices"},
      {R"({"groups": [{"members": [0], "name": 7}]})", 0, "must be text"},
      {R"({"up_axis": 1})", 0, "\"up_axis\""},
      {R"([])", 0, "JSON object"},
  };
  for (const auto& c : cases) {
    const Json form = parse_json(c.json);
    if (c.refusal) {
      EXPECT_NE(refusal([&] { SegmentationPlan::from_json(form); }).find(c.refusal), std::string::npos) << c.json;
    } else {
      EXPECT_EQ(SegmentationPlan::from_json(form).unit_scale, c.scale) << c.json;
    }
  }
  const SegmentationPlan plan = SegmentationPlan::from_json(
      parse_json(R"({"groups": [{"name": "base", "members": [2, 0]}, {"members": [1]}], "up_axis": "Y"})"));
  EXPECT_EQ(plan.groups.size(), 2u);
  EXPECT_EQ(plan.groups[0].name, "base");
  // Members keep the order in which they were given; they are not sorted on reading.
  EXPECT_EQ(plan.groups[0].members, (std::vector<std::int64_t>{2, 0}));
  EXPECT_FALSE(plan.groups[1].name.has_value());
  EXPECT_EQ(plan.up_axis, "Y");
  EXPECT_EQ(SegmentationPlan::from_json(plan.to_json()), plan);
  EXPECT_EQ(SegmentationPlan::identity(2, {"a", "b"}).groups[1], (PlanGroup{"b", {1}}));
  // Three parts with one name: the list of names must match the number of parts.
  EXPECT_NE(refusal([] { SegmentationPlan::identity(3, {"a"}); }), "no error");
}

class ApplyPlan : public ::testing::Test {
 protected:
  // Three closed tetrahedra of 4 vertices and 4 faces, 10 apart along x.
  static TriMesh tetra(double x) {
    return shapes::from_lists({Vec3(x, 0, 0), Vec3(x + 1, 0, 0), Vec3(x, 1, 0), Vec3(x, 0, 1)},
                              {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  }
  // GoogleTest builds a new fixture object for each test, so a test may alter these parts without
  // touching the others. Only t1 carries a watertight verdict, which lets the tests tell a kept
  // verdict from a computed one.
  std::vector<AssemblyPart> parts{part_of("t0", tetra(0)), part_of("t1", tetra(10), true), part_of("t2", tetra(20))};

  std::vector<AssemblyPart> apply(const char* json) const {
    return apply_segmentation_plan(parts, SegmentationPlan::from_json(parse_json(json)));
  }
  static std::vector<std::string> names(const std::vector<AssemblyPart>& out) {
    std::vector<std::string> n;
    for (const auto& p : out) n.push_back(p.mesh.name);
    return n;
  }
};

TEST_F(ApplyPlan, GroupsChooseMergeAndNameTheFinalParts) {
  const auto same = apply("{}");
  // With no groups, each part becomes its own group and is named by position; the source names t0
  // to t2 are not carried over.
  EXPECT_EQ(names(same), (std::vector<std::string>{"part_0", "part_1", "part_2"}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(same[i].mesh.vertices, parts[i].mesh.vertices);
    EXPECT_TRUE(same[i].mesh.merged_from.empty());
  }
  EXPECT_EQ(same[1].mesh.is_watertight, std::optional<bool>(true));  // a single member keeps its verdict
  EXPECT_FALSE(same[0].mesh.is_watertight.has_value());

  // Out-of-range indices are dropped; a skipped group still counts for names.
  const auto picked = apply(R"({"groups": [{"members": [5]}, {"members": [1, 5, -1]}]})");
  // The first group holds only index 5, which does not exist, so it yields no part. The second is
  // still group 1, hence "part_1".
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].mesh.name, "part_1");
  EXPECT_EQ(picked[0].mesh.vertices, parts[1].mesh.vertices);

  // A merge stacks the members without welding; a repeated index counts once.
  const auto merged = apply(R"({"groups": [{"name": "pair", "members": [0, 2, 2]}]})");
  ASSERT_EQ(merged.size(), 1u);
  const PartMesh& m = merged[0].mesh;
  EXPECT_EQ(m.vertices.rows(), 8);
  EXPECT_EQ(m.faces.rows(), 8);
  // The second member's face indices are shifted by the first member's 4 vertices, so 0 to 3
  // become 4 to 7. Without the shift its faces would point into t0.
  EXPECT_EQ(m.faces.bottomRows(4).minCoeff(), 4);
  EXPECT_EQ(m.faces.bottomRows(4).maxCoeff(), 7);
  EXPECT_EQ(m.merged_from, (std::vector<std::string>{"t0", "t2"}));
  // Neither t0 nor t2 came with a verdict, so this one must have been worked out for the merged
  // mesh.
  EXPECT_EQ(m.is_watertight, std::optional<bool>(true));

  // Names: made safe as link names, then made distinct.
  EXPECT_EQ(names(apply(R"({"groups": [{"name": "arm", "members": [0]}, {"name": "arm", "members": [1]},
                                        {"name": "arm_1", "members": [2]}]})")),
            (std::vector<std::string>{"arm", "arm_1", "arm_1_1"}));
  // The space becomes an underscore, the trailing "!" leaves nothing behind, the path characters
  // of "../x" vanish, and a name starting with a digit gets an underscore in front.
  EXPECT_EQ(names(apply(R"({"groups": [{"name": "Upper Arm!", "members": [0]}, {"name": "../x", "members": [1]},
                                        {"name": "2nd", "members": [2]}]})")),
            (std::vector<std::string>{"Upper_Arm", "x", "_2nd"}));
}

TEST_F(ApplyPlan, RefusalsLeaveTheProposedPartsAsTheyWere) {
  const auto before = parts;
  // A group without a "members" key is read as an empty group, unlike "members": null, which is
  // refused on reading. Here both groups end up empty, so the refusal comes from applying the
  // plan.
  EXPECT_EQ(refusal([&] { apply(R"({"groups": [{"members": [7]}, {"name": "x"}]})"); }),
            "Segmentation plan produced no parts (every group empty).");
  EXPECT_EQ(refusal([&] { apply_segmentation_plan({}, SegmentationPlan{}); }),
            "Segmentation plan produced no parts (every group empty).");
  // An index repeated inside one group is merely counted once, but the same part in two groups is
  // refused, and the message names the part and both groups.
  const std::string twice = refusal([&] { apply(R"({"groups": [{"name": "a", "members": [0, 1]}, {"name": "b", "members": [1]}]})"); });
  EXPECT_NE(twice.find("part 1 ('t1') is in two groups ('a' and 'b')"), std::string::npos) << twice;
  // A plan filled in by hand never passes through from_json, so applying it has to check the scale
  // again.
  SegmentationPlan nan_scale;
  nan_scale.unit_scale = std::nan("");
  EXPECT_NE(refusal([&] { apply_segmentation_plan(parts, nan_scale); }).find("finite number above 0"), std::string::npos);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].mesh.vertices, before[i].mesh.vertices);
    EXPECT_EQ(parts[i].mesh.name, before[i].mesh.name);
  }
}

TEST_F(ApplyPlan, ScaleComesBeforeTurningTheChosenAxisUp) {
  parts[0].mesh.vertices.row(1) << 1000, 0, 0;
  parts[0].mesh.vertices.row(2) << 0, 1000, 0;
  struct Case {
    const char* json;
    Vec3 x_corner, y_corner;  // where (1000,0,0) and (0,1000,0) end
  };
  // With x up, (1000,0,0) is scaled to (1,0,0) and turned onto z, while y stays where it is. With
  // y up, y goes to z and x stays. The letter's case does not matter, and an unknown axis such as
  // "w" leaves the parts unturned, just as z does.
  const Case cases[] = {
      {R"({"groups": [{"members": [0]}], "unit_scale": 0.001, "up_axis": "x"})", Vec3(0, 0, 1), Vec3(0, 1, 0)},
      {R"({"groups": [{"members": [0]}], "up_axis": "Y"})", Vec3(1000, 0, 0), Vec3(0, 0, 1000)},
      {R"({"groups": [{"members": [0]}], "up_axis": "y"})", Vec3(1000, 0, 0), Vec3(0, 0, 1000)},
      {R"({"groups": [{"members": [0]}], "up_axis": "Z"})", Vec3(1000, 0, 0), Vec3(0, 1000, 0)},
      {R"({"groups": [{"members": [0]}], "up_axis": "w"})", Vec3(1000, 0, 0), Vec3(0, 1000, 0)},
      {R"({"groups": [{"members": [0]}], "unit_scale": "0.5"})", Vec3(500, 0, 0), Vec3(0, 500, 0)},
  };
  for (const auto& c : cases) {
    const auto out = apply(c.json);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_LT((out[0].mesh.vertices.row(1).transpose() - c.x_corner).norm(), 1e-9) << c.json;
    EXPECT_LT((out[0].mesh.vertices.row(2).transpose() - c.y_corner).norm(), 1e-9) << c.json;
    EXPECT_EQ(out[0].mesh.faces, parts[0].mesh.faces) << c.json;
  }
  // The plan works on copies: the input still holds its unscaled coordinate after six runs.
  EXPECT_EQ(parts[0].mesh.vertices(1, 0), 1000.0);
}

TEST(PartsScene, AssimpAndTheLoaderReadBackTheSameParts) {
  kinemora::testing::TempDir dir;
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    std::vector<AssemblyPart> parts;
    for (std::size_t i = 0; i < count; ++i)
      parts.push_back(part_of("link_" + std::to_string(i),
                              shapes::cylinder(0.1 + 0.05 * static_cast<double>(i), 0.3, 12 + 4 * static_cast<int>(i))));
    const auto path = dir.path() / ("new_" + std::to_string(count)) / "nested" / "robot.confirmed.glb";
    write_parts_as_scene(parts, path);

    Assimp::Importer importer;
    // Flag 0 asks for no post-processing, so the names and nodes are seen as stored. The importer
    // owns the scene, which stays valid only as long as the importer lives.
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    std::vector<std::string> nodes;
    // The lambda calls itself, which it can do only through a named std::function captured by
    // reference.
    std::function<void(const aiNode*)> walk = [&](const aiNode* n) {
      for (unsigned k = 0; k < n->mNumMeshes; ++k) {
        EXPECT_EQ(std::string(scene->mMeshes[n->mMeshes[k]]->mName.C_Str()), n->mName.C_Str());
        nodes.push_back(n->mName.C_Str());
      }
      for (unsigned k = 0; k < n->mNumChildren; ++k) walk(n->mChildren[k]);
    };
    walk(scene->mRootNode);

    const auto loaded = load_assembly(path);
    ASSERT_EQ(loaded.size(), count);
    // Must stop the test on a mismatch, because the loop below indexes nodes by part number.
    ASSERT_EQ(nodes.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(nodes[i], parts[i].mesh.name);
      EXPECT_EQ(loaded[i].mesh.name, parts[i].mesh.name);
      EXPECT_EQ(loaded[i].mesh.faces.rows(), parts[i].mesh.faces.rows());
      // Same shape: every loaded vertex lies on an input vertex (float precision).
      for (Eigen::Index r = 0; r < loaded[i].mesh.vertices.rows(); ++r) {
        // Vertices may come back in another order, so each is matched to its nearest input vertex
        // instead of the same row. The tolerance allows for glTF storing positions as 32-bit
        // floats.
        double best = 1e9;
        for (Eigen::Index q = 0; q < parts[i].mesh.vertices.rows(); ++q)
          best = std::min(best, (loaded[i].mesh.vertices.row(r) - parts[i].mesh.vertices.row(q)).norm());
        EXPECT_LT(best, 1e-6);
      }
      // The vertex check alone would miss lost or reversed faces. Signed volume catches them,
      // since turning the winding round flips its sign.
      EXPECT_NEAR(geometry::signed_volume(geometry::mesh_of(loaded[i].mesh)),
                  geometry::signed_volume(geometry::mesh_of(parts[i].mesh)), 1e-6);
    }
  }
}

}  // namespace
}  // namespace kinemora::ingest
