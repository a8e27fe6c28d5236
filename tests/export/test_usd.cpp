#include "kinemora/export/usd.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::box_part_mesh;
using kinemora::testing::TempDir;

// A tetrahedron with its right-angled corner at `at` and legs of 1, 2 and 3
// times `size` along x, y, z: its inertia has products and three distinct
// principal moments, so the principal axes are not the world axes.
AssemblyPart tetra(const std::string& name, const Triple& at, double size) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices.resize(4, 3);
  p.mesh.vertices << at[0], at[1], at[2], at[0] + size, at[1], at[2], at[0], at[1] + 2 * size, at[2], at[0], at[1],
      at[2] + 3 * size;
  p.mesh.faces.resize(4, 3);
  p.mesh.faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  return p;
}

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind, const Triple& origin) {
  return kinemora::testing::joint(parent, child, kind).at(origin);
}

TEST(UsdPrimName, AsciiIdentifiers) {
  EXPECT_EQ(usd_prim_name("base link-2"), "base_link_2");
  EXPECT_EQ(usd_prim_name("2nd arm"), "_2nd_arm");
  EXPECT_EQ(usd_prim_name(""), "_");
  EXPECT_EQ(usd_prim_name("Gr\xC3\xBC\xC3\x9F" "e"), "Gr__e");  // one '_' per character
  EXPECT_EQ(usd_prim_name("\xE2\x82\xAC" "1"), "_1");
  EXPECT_EQ(usd_prim_name("already_ok"), "already_ok");
  EXPECT_TRUE(usd_available());
}

const char* const kGolden = R"usda(#usda 1.0
(
    defaultPrim = "World"
    metersPerUnit = 1
    upAxis = "Z"
)

def Xform "World"
{
    def Xform "base" (
        prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI", "PhysicsArticulationRootAPI"]
    )
    {
        float physics:mass = 2.7
        point3f physics:centerOfMass = (0.025, 0.05, 0.075)
        float3 physics:diagonalInertia = (0.0042907735, 0.0104926, 0.013566626)
        quatf physics:principalAxes = (0.6398574, 0.22089732, -0.736041, 0.0055242376)
        double3 xformOp:translate = (0, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate"]

        def Mesh "geom" (
            prepend apiSchemas = ["PhysicsCollisionAPI"]
        )
        {
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3]
            point3f[] points = [(0, 0, 0), (0.1, 0, 0), (0, 0.2, 0), (0, 0, 0.3)]
        }
    }

    def Xform "arm" (
        prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]
    )
    {
        float physics:mass = 21.6
        point3f physics:centerOfMass = (0.05, 0.1, 0.15)
        float3 physics:diagonalInertia = (0.13730475, 0.3357632, 0.43413204)
        quatf physics:principalAxes = (0.6398574, 0.22089732, -0.736041, 0.0055242376)
        double3 xformOp:translate = (0, 0, 0.1)
        uniform token[] xformOpOrder = ["xformOp:translate"]

        def Mesh "geom" (
            prepend apiSchemas = ["PhysicsCollisionAPI"]
        )
        {
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3]
            point3f[] points = [(0, 0, 0), (0.2, 0, 0), (0, 0.4, 0), (0, 0, 0.6)]
        }
    }

    def Xform "Joints_2" (
        prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]
    )
    {
        float physics:mass = 2.7
        point3f physics:centerOfMass = (0.225, 0.05, 0.075)
        float3 physics:diagonalInertia = (0.0042907735, 0.0104926, 0.013566626)
        quatf physics:principalAxes = (0.6398574, 0.22089732, -0.736041, 0.0055242376)
        double3 xformOp:translate = (0, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate"]

        def Mesh "geom" (
            prepend apiSchemas = ["PhysicsCollisionAPI"]
        )
        {
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3]
            point3f[] points = [(0.2, 0, 0), (0.3, 0, 0), (0.2, 0.2, 0), (0.2, 0, 0.3)]
        }
    }

    def Xform "slide_r" (
        prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]
    )
    {
        float physics:mass = 2.7
        point3f physics:centerOfMass = (0.025, 0.05, 0.075)
        float3 physics:diagonalInertia = (0.0042907735, 0.0104926, 0.013566626)
        quatf physics:principalAxes = (0.6398574, 0.22089732, -0.736041, 0.0055242376)
        double3 xformOp:translate = (0, 0, 0.3)
        uniform token[] xformOpOrder = ["xformOp:translate"]

        def Mesh "geom" (
            prepend apiSchemas = ["PhysicsCollisionAPI"]
        )
        {
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3]
            point3f[] points = [(0, 0, 0), (0.1, 0, 0), (0, 0.2, 0), (0, 0, 0.3)]
        }
    }

    def Scope "Joints"
    {
        def PhysicsRevoluteJoint "j_arm" (
            prepend apiSchemas = ["PhysicsDriveAPI:angular"]
        )
        {
            rel physics:body0 = </World/base>
            rel physics:body1 = </World/arm>
            point3f physics:localPos0 = (0, 0, 0.1)
            point3f physics:localPos1 = (0, 0, 0)
            quatf physics:localRot0 = (0.70710677, 0, -0.70710677, 0)
            quatf physics:localRot1 = (0.70710677, 0, -0.70710677, 0)
            uniform token physics:axis = "X"
            float physics:lowerLimit = -90
            float physics:upperLimit = 90
            uniform token drive:angular:physics:type = "force"
            float drive:angular:physics:stiffness = 1000
            float drive:angular:physics:damping = 100
            float drive:angular:physics:targetPosition = 0
        }

        def PhysicsFixedJoint "j_Joints"
        {
            rel physics:body0 = </World/base>
            rel physics:body1 = </World/Joints_2>
            point3f physics:localPos0 = (0.2, 0, 0)
            point3f physics:localPos1 = (0.2, 0, 0)
        }

        def PhysicsPrismaticJoint "j_slide_r" (
            prepend apiSchemas = ["PhysicsDriveAPI:linear"]
        )
        {
            rel physics:body0 = </World/arm>
            rel physics:body1 = </World/slide_r>
            point3f physics:localPos0 = (0, 0, 0.2)
            point3f physics:localPos1 = (0, 0, 0)
            quatf physics:localRot0 = (0.70710677, 0, 0, -0.70710677)
            quatf physics:localRot1 = (0.70710677, 0, 0, -0.70710677)
            uniform token physics:axis = "X"
            float physics:lowerLimit = 0
            float physics:upperLimit = 0.25
            uniform token drive:linear:physics:type = "force"
            float drive:linear:physics:stiffness = 0
            float drive:linear:physics:damping = 1
        }

        def PhysicsSphericalJoint "j_base_loop"
        {
            rel physics:body0 = </World/slide_r>
            rel physics:body1 = </World/base>
            bool physics:excludeFromArticulation = 1
            point3f physics:localPos0 = (0.05, 0, 0.05)
            point3f physics:localPos1 = (0.05, 0, 0.35)
        }
    }
}
)usda";

// The whole stage of a small robot, byte for byte: a tetrahedral base, an
// arm on a hinge about +Z, a passive slider along -Y, a loop joint back to
// the base, and a link named like the joint scope.
TEST(UsdStage, Golden) {
  TempDir tmp;
  std::vector<AssemblyPart> parts = {tetra("base", {0, 0, 0}, 0.1), tetra("arm", {0, 0, 0.1}, 0.2),
                                     tetra("slide-r", {0, 0, 0.3}, 0.1), tetra("Joints", {0.2, 0, 0}, 0.1)};
  auto hinge = joint("base", "arm", JointKind::REVOLUTE, {0, 0, 0.1});
  hinge.axis = Triple{0, 0, 1};
  hinge.limits = {{-std::numbers::pi / 2, std::numbers::pi / 2}};
  auto slide = joint("arm", "slide-r", JointKind::PRISMATIC, {0, 0, 0.3});
  slide.axis = Triple{0, -1, 0};
  slide.limits = {{0.0, 0.25}};
  slide.actuated = false;
  auto weld = joint("base", "Joints", JointKind::FIXED, {0.2, 0, 0});
  auto loop = joint("slide-r", "base", JointKind::SPHERICAL, {0.05, 0, 0.35});
  loop.is_loop = true;
  const fs::path out = export_usd("bot", parts, {hinge, slide, weld}, tmp / "deep" / "bot.usd", {loop});
  EXPECT_EQ(out, tmp / "deep" / "bot.usd");
  const std::string text = read_text_file(out);
  EXPECT_EQ(text, kGolden) << text;
}

// A drive of its own only where the joint moves on its own: the leader is
// driven, its follower (whatever its intent says) and a hinged loop pin are
// not, so neither locks the four-bar they close.
TEST(UsdStage, FollowersAndLoopPinsHaveNoDriveOfTheirOwn) {
  const std::vector<AssemblyPart> parts = {{box_part_mesh("base", {0, 0, 0}, {1, 1, 1})},
                                           {box_part_mesh("crank", {1, 0, 0}, {2, 1, 1})},
                                           {box_part_mesh("rocker", {1, 2, 0}, {2, 3, 1})}};
  auto crank = joint("base", "crank", JointKind::REVOLUTE, {1, 0, 0});
  auto rocker = joint("base", "rocker", JointKind::REVOLUTE, {1, 2, 0});
  auto pin = joint("crank", "rocker", JointKind::REVOLUTE, {2, 1, 0});
  for (auto* j : {&crank, &rocker, &pin}) {
    j->axis = Triple{0, 0, 1};
    j->actuated = true;
  }
  rocker.mimic = std::pair{std::string("crank"), 1.0};
  pin.is_loop = true;
  const std::string text = usd_stage_text(parts, {crank, rocker}, {pin});
  const auto stiffness = [&](const std::string& prim) {
    const std::size_t at = text.find("\"" + prim + "\"");
    const std::size_t value = text.find("stiffness = ", at);
    return at == std::string::npos || value == std::string::npos ? std::string("absent")
                                                                  : text.substr(value + 12, text.find('\n', value) - value - 12);
  };
  EXPECT_EQ(stiffness("j_crank"), "1000") << text;
  EXPECT_EQ(stiffness("j_rocker"), "0") << text;
  EXPECT_EQ(stiffness("j_rocker_loop"), "0") << text;
}

TEST(UsdStage, EdgeCases) {
  EXPECT_THROW(usd_stage_text({}, {}), ExportError);
  // No joints: only the first part becomes a body, the articulation root.
  const std::vector<AssemblyPart> two = {{box_part_mesh("a", {0, 0, 0}, {1, 1, 1})},
                                         {box_part_mesh("b", {2, 0, 0}, {3, 1, 1})}};
  const std::string alone = usd_stage_text(two, {});
  EXPECT_NE(alone.find("def Xform \"a\" (\n        prepend apiSchemas = [\"PhysicsRigidBodyAPI\", \"PhysicsMassAPI\", "
                       "\"PhysicsArticulationRootAPI\"]"),
            std::string::npos)
      << alone;
  EXPECT_EQ(alone.find("\"b\""), std::string::npos);
  // Two links with the same safe name, and two loop joints onto one child,
  // stay distinct prims; a continuous joint gets no limits; a joint without
  // axis gets neither axis nor drive.
  const std::vector<AssemblyPart> parts = {{box_part_mesh("a", {0, 0, 0}, {1, 1, 1})},
                                           {box_part_mesh("b-c", {2, 0, 0}, {3, 1, 1})},
                                           {box_part_mesh("b_c", {4, 0, 0}, {5, 1, 1})}};
  auto spin = joint("a", "b-c", JointKind::CONTINUOUS, {2, 0, 0});
  spin.axis = Triple{1, 0, 0};
  spin.limits = {{-1.0, 1.0}};
  auto free_axis = joint("a", "b_c", JointKind::REVOLUTE, {4, 0, 0});
  auto l1 = joint("b-c", "b_c", JointKind::FIXED, {3, 0, 0});
  const std::string text = usd_stage_text(parts, {spin, free_axis}, {l1, l1});
  for (const char* want : {"def Xform \"b_c\"", "def Xform \"b_c_2\"", "def PhysicsRevoluteJoint \"j_b_c\" (",
                           "def PhysicsRevoluteJoint \"j_b_c_2\"\n", "def PhysicsFixedJoint \"j_b_c_loop\"",
                           "def PhysicsFixedJoint \"j_b_c_loop_2\"", "rel physics:body1 = </World/b_c_2>"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("Limit"), std::string::npos) << text;
  EXPECT_NE(text.find("quatf physics:localRot0 = (1, 0, 0, 0)"), std::string::npos) << text;
}

// A hip of two axes: the leg hangs from the trunk through a massless body,
// and the two parts meet at the joint, so the leg filters its pair with the
// trunk as a jointed child would be.
TEST(UsdStage, APartHungThroughMasslessBodiesFiltersThePartItHangsFrom) {
  const std::vector<AssemblyPart> parts = {{box_part_mesh("trunk", {0, 0, 0}, {1, 1, 1})},
                                           {box_part_mesh("hip", {0, 0, -1}, {1, 1, 0})},
                                           {box_part_mesh("knee", {0, 0, -2}, {1, 1, -1})}};
  auto yaw = joint("trunk", "hip__axis_1", JointKind::REVOLUTE, {0.5, 0.5, 0});
  yaw.axis = Triple{0, 0, 1};
  auto pitch = joint("hip__axis_1", "hip", JointKind::REVOLUTE, {0.5, 0.5, 0});
  pitch.axis = Triple{0, 1, 0};
  auto knee = joint("hip", "knee", JointKind::REVOLUTE, {0.5, 0.5, -1});
  knee.axis = Triple{0, 1, 0};
  const std::string text = usd_stage_text(parts, {yaw, pitch, knee});
  const auto body = [&](const std::string& name) {
    const std::size_t at = text.find("def Xform \"" + name + "\"");
    return at == std::string::npos ? std::string() : text.substr(at, text.find("\n    }\n", at) - at);
  };
  EXPECT_NE(body("hip").find("\"PhysicsFilteredPairsAPI\"]"), std::string::npos) << text;
  EXPECT_NE(body("hip").find("rel physics:filteredPairs = </World/trunk>"), std::string::npos) << text;
  for (const char* other : {"trunk", "hip__axis_1", "knee"}) {
    ASSERT_FALSE(body(other).empty()) << other << "\n" << text;
    EXPECT_EQ(body(other).find("filteredPairs"), std::string::npos) << other << "\n" << text;
  }
}

// Bodies whose collision overlaps at home, on branches of their own, filter
// each other once, the later body naming the earlier ones; pairs a joint
// already joins, a name that is no body, and the pair written the other way
// round add nothing. Only the loop's pin leaves the articulation.
TEST(UsdStage, BodiesOverlappingAtHomeFilterEachOtherAndTheLoopPinLeavesTheArticulation) {
  const std::vector<AssemblyPart> parts = {{box_part_mesh("base", {0, 0, 0}, {1, 1, 1})},
                                           {box_part_mesh("left", {1, 0, 0}, {2, 1, 1})},
                                           {box_part_mesh("right", {1, 0.5, 0}, {2, 1.5, 1})},
                                           {box_part_mesh("tip", {1.5, 0, 1}, {2, 1.5, 2})}};
  auto left = joint("base", "left", JointKind::REVOLUTE, {1, 0, 0});
  auto right = joint("base", "right", JointKind::REVOLUTE, {1, 1, 0});
  auto tip = joint("left", "tip", JointKind::REVOLUTE, {1.5, 0.5, 1});
  auto pin = joint("tip", "right", JointKind::REVOLUTE, {1.5, 1, 1});
  for (auto* j : {&left, &right, &tip, &pin}) j->axis = Triple{0, 0, 1};
  pin.is_loop = true;
  const std::vector<std::pair<std::string, std::string>> touching = {
      {"left", "right"}, {"right", "left"}, {"base", "left"}, {"right", "tip"}, {"base", "tip"}, {"ghost", "tip"}};
  const std::string text = usd_stage_text(parts, {left, right, tip}, {pin}, false, touching);
  const auto body = [&](const std::string& name) {
    const std::size_t at = text.find("def Xform \"" + name + "\"");
    return at == std::string::npos ? std::string() : text.substr(at, text.find("\n    }\n", at) - at);
  };
  EXPECT_NE(body("right").find("rel physics:filteredPairs = </World/left>\n"), std::string::npos) << text;
  EXPECT_NE(body("tip").find("rel physics:filteredPairs = </World/base>\n"), std::string::npos) << text;
  EXPECT_NE(body("tip").find("\"PhysicsFilteredPairsAPI\"]"), std::string::npos) << text;
  for (const char* clear : {"base", "left"}) EXPECT_EQ(body(clear).find("filteredPairs"), std::string::npos) << text;
  EXPECT_EQ(text.find("ghost"), std::string::npos) << text;
  const std::size_t loop = text.find("\"j_right_loop\"");
  ASSERT_NE(loop, std::string::npos) << text;
  const std::string excluded = "bool physics:excludeFromArticulation = 1";
  EXPECT_NE(text.find(excluded, loop), std::string::npos) << text;
  EXPECT_EQ(text.find(excluded), text.find(excluded, loop)) << text;
  // Several earlier bodies are one list, in build order.
  const std::string many = usd_stage_text(parts, {left, right, tip}, {}, false, {{"tip", "right"}, {"base", "tip"}});
  EXPECT_NE(many.find("rel physics:filteredPairs = [</World/base>, </World/right>]"), std::string::npos) << many;
}

// Anchored as the URDF is: a fixed joint from the world (no body0) to the
// root comes first and carries the one articulation root; a prismatic joint without limits of its own gets the
// URDF's (0, 0.1) m.
TEST(UsdStage, AnchorAndTheUrdfsLimits) {
  const std::vector<AssemblyPart> parts = {{box_part_mesh("base", {0, 0, 0}, {1, 1, 1})},
                                           {box_part_mesh("slide", {1, 0, 0}, {2, 1, 1})}};
  auto slide = joint("base", "slide", JointKind::PRISMATIC, {1, 0, 0});
  slide.axis = Triple{1, 0, 0};
  const std::string anchor =
      "        def PhysicsFixedJoint \"j_base\" (\n            prepend apiSchemas = [\"PhysicsArticulationRootAPI\"]\n"
      "        )\n        {\n            rel physics:body1 = </World/base>\n        }\n";
  for (const bool anchored : {true, false}) {
    const std::string text = usd_stage_text(parts, {slide}, {}, anchored);
    EXPECT_EQ(text.find("    {\n" + anchor) != std::string::npos, anchored) << text;
    // A welded articulation has its root on the weld (fixed-base), a free one on its root body.
    EXPECT_EQ(text.find("ArticulationRootAPI"), text.rfind("ArticulationRootAPI")) << text;
    EXPECT_EQ(text.find("\"PhysicsMassAPI\", \"PhysicsArticulationRootAPI\"]") != std::string::npos, !anchored)
        << text;
    EXPECT_NE(text.find("float physics:lowerLimit = 0\n            float physics:upperLimit = 0.1\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace kinemora::formats
