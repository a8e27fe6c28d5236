/*
 * Pins down what part and joint records hold when only their required fields are given, how joints
 * compare and turn into JSON, and how joint kinds map to text and back. A small tetrahedron serves
 * as the mesh for the part tests. Most checks guard defaults that other code may rely on without
 * setting them.
 */
#include "kinemora/models.hpp"

#include <gtest/gtest.h>

namespace kinemora {
namespace {

// Corners at the origin and one unit along each axis, with the four faces wound so that their
// normals point outwards: 0, 2, 1 gives (0, 0, -1), away from the solid.
PartMesh tetra(const std::string& name) {
  Vertices v(4, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  Faces f(4, 3);
  f << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  return PartMesh{name, v, f};
}

TEST(PartRecords, DefaultsAreAbsentAndListsAreNotShared) {
  PartMesh a = tetra("a");
  PartMesh b = tetra("b");
  a.collision_paths.push_back("meshes/a_hull.stl");
  a.merged_from.push_back("x");
  EXPECT_TRUE(b.collision_paths.empty());
  EXPECT_TRUE(b.merged_from.empty());
  // One field that is set makes the whole chain true.
  EXPECT_FALSE(b.color || b.density || b.mass || b.brep || b.is_watertight || b.visual_path);
  EXPECT_TRUE(b.assembly_path.empty());
  EXPECT_EQ(b.num_triangles(), 4);
  // A part with a name alone has no faces, and counting them must still work.
  EXPECT_EQ(PartMesh{"empty"}.num_triangles(), 0);

  AssemblyPart part{tetra("p")};
  EXPECT_EQ(part.parent_index, -1);

  const PrimitiveCollision box{"box", {1, 2, 3}};
  const PortFrame port{"tool0", "wrist"};
  for (const Triple& t : {box.xyz, box.rpy, port.xyz, port.rpy}) {
    EXPECT_EQ(t, (Triple{0, 0, 0}));
  }
}

TEST(JointRecords, DefaultJointAndItsMapForm) {
  const JointPrediction j{"base", "arm"};
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_FALSE(j.axis || j.limits || j.limits_source || j.actuated || j.mimic || j.screw_lead);
  EXPECT_EQ(j.confidence, 1.0);
  EXPECT_EQ(j.source, "default");
  EXPECT_FALSE(j.is_loop);

  const Json map = to_json(j);
  std::vector<std::string> keys;
  // Comparing the keys as a vector fixes their order too: sorted keys would begin with "actuated",
  // not "parent".
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"parent", "child", "kind", "axis", "origin_xyz",
                                            "origin_rpy", "limits", "limits_source", "actuated",
                                            "confidence", "source", "mimic", "screw_lead",
                                            "is_loop"}));
  EXPECT_EQ(map["kind"], "fixed");
  // An absent value is written as null, so the key is there for every joint.
  EXPECT_TRUE(map["axis"].is_null());
  EXPECT_EQ(map["origin_xyz"], Json::parse("[0.0, 0.0, 0.0]"));
  EXPECT_EQ(map["confidence"], 1.0);

  JointPrediction k = j;
  EXPECT_EQ(k, j);
  // The copy is equal until one optional field differs, so equality has to take mimic into
  // account.
  k.mimic = std::make_pair(std::string("arm"), -0.5);
  EXPECT_NE(k, j);
}

TEST(JointRecords, KindLookupIsExact) {
  const std::vector<std::pair<std::string, JointKind>> good = {
      {"fixed", JointKind::FIXED},         {"revolute", JointKind::REVOLUTE},
      {"continuous", JointKind::CONTINUOUS}, {"prismatic", JointKind::PRISMATIC},
      {"spherical", JointKind::SPHERICAL}, {"planar", JointKind::PLANAR},
      {"screw", JointKind::SCREW}};
  for (const auto& [text, kind] : good) {
    EXPECT_EQ(joint_kind_from_string(text), kind);
    EXPECT_EQ(to_string(kind), text);
  }
  // An unknown word, a capital, empty text and a leading space: the lookup neither folds case nor
  // trims.
  for (const char* bad : {"floating", "Revolute", "", " fixed"}) {
    EXPECT_THROW(joint_kind_from_string(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace kinemora
