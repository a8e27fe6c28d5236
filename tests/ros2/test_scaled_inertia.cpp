// Mass and inertia of a rescaled URDF: the density the stored mass implies
// at the size the file had, carried to the new size, the geometry origin in
// the written inertial, and MuJoCo reading the result.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/retrieval_adapt/scale.hpp"
#include "kinemora/ros2/retrieval_adapt/scaled_inertia.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// A closed cube of side `side` centred on the origin, as OBJ text.
std::string cube_obj(double side) {
  std::string s;
  const std::string h = std::to_string(side / 2), l = std::to_string(-side / 2);
  for (int i = 0; i < 8; ++i) s += "v " + (i & 4 ? h : l) + " " + (i & 2 ? h : l) + " " + (i & 1 ? h : l) + "\n";
  return s + "f 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\nf 1 3 7\nf 1 7 5\n"
             "f 2 6 8\nf 2 8 4\n";
}

std::string link(const std::string& name, const std::string& inner) {
  return "<link name='" + name + "'>" + inner + "</link>";
}
std::string mesh_visual(const std::string& file, const std::string& extra = {}, const std::string& origin = {}) {
  return "<visual>" + origin + "<geometry><mesh filename='" + file + "'" + extra + "/></geometry></visual>";
}
const std::string kMass2 = "<inertial><origin xyz='0 0 0' rpy='0.3 0 0'/><mass value='2.0'/><foo/>"
                           "<inertia ixx='1' ixy='0' ixz='0' iyy='1' iyz='0' izz='1'/></inertial>";

std::string attr(const XmlElement& el, const char* a, const char* b, const char* key) {
  const XmlElement* x = el.find(a);
  x = x ? x->find(b) : nullptr;
  const std::string* v = x ? x->attribute(key) : nullptr;
  return v ? *v : "(absent)";
}

TEST(ScaledInertia, StoredDensityCarriedToTheNewSize) {
  testing::TempDir dir;
  dir.write("meshes/cube.obj", cube_obj(0.1));
  dir.write("meshes/cube_mm.obj", cube_obj(100.0));
  const std::string text =
      "<robot name='r'>" + link("base", mesh_visual("meshes/cube.obj") + kMass2) +
      link("mm", mesh_visual("meshes/cube_mm.obj", " scale='0.001 0.001 0.001'") + kMass2) +
      link("placed", mesh_visual("meshes/cube.obj", {}, "<origin xyz='0 0 0.1'/>") + "<inertial><mass value='x'/></inertial>") +
      link("fresh", "<visual><geometry><box size='1 1 1'/></geometry></visual>"
                        "<collision><geometry><mesh filename='meshes/cube.obj'/></geometry></collision>") +
      link("gone", mesh_visual("meshes/missing.obj") + "<collision><geometry><mesh filename='meshes/cube.obj'/>"
                                                       "</geometry></collision>" + kMass2) +
      link("prim", "<visual><geometry><box size='1 1 1'/></geometry></visual>" + kMass2) +
      "<joint name='a' type='fixed'><parent link='base'/><child link='mm'/></joint>"
      "<joint name='b' type='fixed'><parent link='base'/><child link='placed'/></joint>"
      "<joint name='c' type='fixed'><parent link='base'/><child link='fresh'/></joint>"
      "<joint name='d' type='fixed'><parent link='base'/><child link='gone'/></joint>"
      "<joint name='e' type='fixed'><parent link='base'/><child link='prim'/></joint></robot>";
  const XmlElement before = formats::parse_xml(text, "t");
  XmlElement root = before;
  rescale_urdf(root, {2, 2, 2});
  recompute_scaled_inertia(root, {dir.path()}, before);
  auto link_of = [&](const std::string& name) -> const XmlElement& {
    for (const XmlElement& el : root.children)
      if (el.name == "link" && *el.attribute("name") == name) return el;
    throw std::out_of_range(name);
  };
  // Density 2000 kg/m^3 (2 kg in 0.001 m^3) over the doubled cube: 16 kg, for a millimetre file too.
  for (const char* name : {"base", "mm"}) {
    const XmlElement& l = link_of(name);
    EXPECT_EQ(attr(l, "inertial", "mass", "value"), "16") << name;
    EXPECT_EQ(attr(l, "inertial", "origin", "rpy"), "0 0 0") << name;
    EXPECT_EQ(l.find("inertial")->children.size(), 3u) << name;
    EXPECT_NEAR(std::stod(attr(l, "inertial", "inertia", "ixx")), 16 * 0.08 / 12, 1e-5) << name;
  }
  // No usable stored mass: the default density; the geometry's origin (scaled) moves the centre of mass.
  EXPECT_NEAR(std::stod(attr(link_of("placed"), "inertial", "mass", "value")), 2700 * 0.008, 1e-3);
  EXPECT_EQ(attr(link_of("placed"), "inertial", "origin", "xyz"), "0 0 0.2");
  // A collision mesh serves when no visual mesh exists; a link without an inertial gains one.
  EXPECT_NEAR(std::stod(attr(link_of("fresh"), "inertial", "mass", "value")), 2700 * 0.008, 1e-3);
  // An unresolvable visual mesh, or primitives only: the inertial stays as stored.
  for (const char* name : {"gone", "prim"}) {
    EXPECT_EQ(attr(link_of(name), "inertial", "mass", "value"), "2.0") << name;
    EXPECT_EQ(attr(link_of(name), "inertial", "origin", "rpy"), "0.3 0 0") << name;
  }

  // MuJoCo reads the doubled cube's mass and inertia (the link whose mesh is missing left out).
  root.children.remove_if([](const XmlElement& el) {
    const std::string* n = el.attribute("name");
    return n && (*n == "gone" || *n == "d");
  });
  const auto path = dir / "scaled.urdf";
  write_text_atomic(path, kinemora::testing::with_full_mujoco_compiler(formats::xml_document_text(root)));
  char error[1000] = "";
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  const int body = mj_name2id(m, mjOBJ_BODY, "mm");
  ASSERT_GE(body, 0);
  EXPECT_NEAR(m->body_mass[body], 16.0, 1e-9);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m->body_inertia[3 * body + k], 16 * 0.08 / 12, 1e-5);
  mj_deleteModel(m);
}

TEST(ScaledInertia, ScaleOfTwoNumbersStops) {
  testing::TempDir dir;
  dir.write("cube.obj", cube_obj(0.1));
  const XmlElement before =
      formats::parse_xml("<robot name='r'>" + link("a", mesh_visual("cube.obj", " scale='1 1'")) + "</robot>", "t");
  XmlElement root = before;
  EXPECT_THROW(recompute_scaled_inertia(root, {dir.path()}, before), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::ros2
