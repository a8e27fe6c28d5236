// The rest-pose box of an existing URDF: primitives placed by joint and
// element origins, meshes found under the search roots only, collision before
// visual, and extents that are nothing rather than a zero box.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

XmlElement robot(const std::string& body) { return formats::parse_xml("<robot name='r'>" + body + "</robot>", "t"); }

std::string geom(const std::string& tag, const std::string& shape, const std::string& origin = {}) {
  return "<" + tag + ">" + origin + "<geometry>" + shape + "</geometry></" + tag + ">";
}

// A cube of side 0.1 centred on the origin, as OBJ text (read back in single
// precision, hence the tolerance of the box checks).
std::string cube_obj() {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s += "v " + std::string(i & 4 ? "0.05" : "-0.05") + " " + (i & 2 ? "0.05" : "-0.05") + " " +
         (i & 1 ? "0.05" : "-0.05") + "\n";
  return s + "f 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\nf 1 3 7\nf 1 7 5\n"
             "f 2 6 8\nf 2 8 4\n";
}

void expect_box(const XmlElement& root, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi,
                const SearchPaths& roots = {}) {
  const auto box = world_aabb(root, roots);
  ASSERT_TRUE(box);
  EXPECT_LT((box->first - lo).norm(), 1e-6) << box->first.transpose();
  EXPECT_LT((box->second - hi).norm(), 1e-6) << box->second.transpose();
}

TEST(RestPoseBox, PrimitivesPlacedByJointAndElementOrigins) {
  // A box on the root, a sphere on a child 0.3 up; a revolute joint counts at zero whatever its limits.
  expect_box(robot("<link name='base'>" + geom("collision", "<box size='0.4 0.2 0.1'/>") + "</link>" +
                   "<link name='top'>" + geom("collision", "<sphere radius='0.05'/>") + "</link>" +
                   "<joint name='j' type='revolute'><parent link='base'/><child link='top'/>"
                   "<origin xyz='0 0 0.3'/><axis xyz='1 0 0'/><limit lower='1' upper='2'/></joint>"),
             {-0.2, -0.1, -0.05}, {0.2, 0.1, 0.35});
  // A cylinder's axis is local z; a quarter turn about x lays it along y.
  const std::string cyl = "<cylinder radius='0.1' length='0.4'/>";
  expect_box(robot("<link name='a'>" + geom("collision", cyl, "<origin xyz='1 0 0.5' rpy='1.5707963267948966 0 0'/>") +
                   "</link>"),
             {0.9, -0.2, 0.4}, {1.1, 0.2, 0.6});
  expect_box(robot("<link name='a'>" + geom("collision", cyl, "<origin xyz='1 0 0.5'/>") + "</link>"),
             {0.9, -0.1, 0.3}, {1.1, 0.1, 0.7});
  // A turned sphere gives the box of its turned corner cube.
  const double r = 0.1, d = r * std::numbers::sqrt2;
  expect_box(robot("<link name='a'>" +
                   geom("collision", "<sphere radius='0.1'/>", "<origin rpy='0 0 0.7853981633974483'/>") + "</link>"),
             {-d, -d, -r}, {d, d, r});
  // Every collision element counts; a visual one only when no collision measured.
  expect_box(robot("<link name='a'>" + geom("collision", "<box size='0.2 0.2 0.2'/>") +
                   geom("collision", "<box size='0.2 0.2 0.2'/>", "<origin xyz='1 0 0'/>") +
                   geom("visual", "<box size='5 5 5'/>") + "</link>"),
             {-0.1, -0.1, -0.1}, {1.1, 0.1, 0.1});
  // A box without size is one point at its origin.
  expect_box(robot("<link name='a'>" + geom("collision", "<box/>", "<origin xyz='1 2 3'/>") + "</link>"), {1, 2, 3},
             {1, 2, 3});
}

TEST(RestPoseBox, MeshesUnderTheRootsOnly) {
  testing::TempDir dir;
  dir.write("pkg/meshes/cube.obj", cube_obj());
  dir.write("outside/secret.obj", cube_obj());
  const SearchPaths roots = {dir / "pkg"};
  const auto mesh_link = [](const std::string& ref, const std::string& extra = {}) {
    return "<link name='a'>" + geom("collision", "<mesh filename='" + ref + "'" + extra + "/>") +
           geom("visual", "<box size='1 1 1'/>") + "</link>";
  };
  // package:// drops the package; a single scale number scales x alone.
  expect_box(robot(mesh_link("package://robot/meshes/cube.obj", " scale='2'")), {-0.1, -0.05, -0.05},
             {0.1, 0.05, 0.05}, roots);
  EXPECT_EQ(resolve_mesh_path("package://robot/meshes/cube.obj", roots), dir / "pkg/meshes/cube.obj");
  // Unresolved (no roots, outside the roots, no filename) or unloadable: the visual box counts instead.
  dir.write("pkg/meshes/broken.obj", "not a mesh");
  for (const std::string& link :
       {mesh_link((dir / "outside/secret.obj").string()), mesh_link("../outside/secret.obj"), mesh_link("missing.obj"),
        mesh_link("meshes/broken.obj"), std::string("<link name='a'>") + geom("collision", "<mesh/>") +
                                            geom("visual", "<box size='1 1 1'/>") + "</link>"})
  {
    SCOPED_TRACE(link);
    expect_box(robot(link), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, roots);
  }
  EXPECT_FALSE(resolve_mesh_path((dir / "outside/secret.obj").string(), roots));
  // All geometry unresolvable: nothing, never a zero box.
  const XmlElement meshes_only =
      robot("<link name='a'>" + geom("collision", "<mesh filename='meshes/cube.obj'/>") + "</link>");
  EXPECT_FALSE(bounding_box_extents(meshes_only));
  const auto extents = bounding_box_extents(meshes_only, roots);
  ASSERT_TRUE(extents);
  for (double e : *extents) EXPECT_NEAR(e, 0.1, 1e-6);
  EXPECT_FALSE(bounding_box_extents(robot("<link name='a'/>")));
}

TEST(RestPoseBox, UnreadableNumbersAndJointsStopTheCall) {
  EXPECT_THROW(world_aabb(robot("<link name='a'>" + geom("collision", "<sphere radius='big'/>") + "</link>")),
               std::invalid_argument);
  EXPECT_THROW(world_aabb(robot("<link name='a'>" + geom("collision", "<box size='1 1 1'/>") + "</link><link name='b'/>"
                                "<joint name='f' type='floating'><parent link='a'/><child link='b'/></joint>")),
               ModelFromUrdfError);
  // A link no root reaches contributes nothing: a closed pair of links has no root.
  EXPECT_FALSE(world_aabb(robot("<link name='a'>" + geom("collision", "<box size='1 1 1'/>") + "</link><link name='b'/>"
                                "<joint name='x' type='fixed'><parent link='a'/><child link='b'/></joint>"
                                "<joint name='y' type='fixed'><parent link='b'/><child link='a'/></joint>")));
}

}  // namespace
}  // namespace kinemora::ros2
