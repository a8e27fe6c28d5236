#pragma once
// Exporter packages written in code: 3DXML archives (a manifest, a product
// structure, XML or binary representations) and URDFs naming link meshes.
#include <zip.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ingest/mesh_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::testing {

// A zip of the given members (name -> bytes).
inline void write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& members) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, bytes] : members) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path.string());
}

// An XML 3DRep of one box: the first six faces as triangles, the rest as
// strips of two, so both encodings are read.
inline std::string box_3drep(const Box& b) {
  const BoxMesh m = box_mesh(b);
  std::ostringstream tri, strips, pos;
  for (std::size_t i = 0; i < m.f.size(); ++i) {
    const auto& t = m.f[i];
    if (i < 6) {
      tri << t[0] << " " << t[1] << " " << t[2] << " ";
    } else {
      strips << (i > 6 ? "," : "") << t[0] << " " << t[1] << " " << t[2];  // a strip of one triangle
    }
  }
  for (const auto& v : m.v) pos << v[0] << "," << v[1] << "," << v[2] << " ";
  return "<?xml version=\"1.0\"?><XMLRepresentation><Root><Rep><Faces><Face triangles=\"" + tri.str() +
         "\" strips=\"" + strips.str() + "\"/></Faces><VertexBuffer><Positions>" + pos.str() +
         "</Positions></VertexBuffer></Rep></Root></XMLRepresentation>";
}

// A 3DXML archive: Manifest.xml, the root product with one instance of the
// part placed by `translation` (millimetres), and the representation member.
inline std::map<std::string, std::string> box_3dxml(const std::string& rep_bytes, const std::string& translation) {
  const std::string product =
      "<?xml version=\"1.0\"?><Model_3dxml><ProductStructure root=\"1\">"
      "<Reference3D id=\"1\" name=\"asm\"/><Reference3D id=\"2\" name=\"part\"/>"
      "<Instance3D id=\"3\"><IsAggregatedBy>1</IsAggregatedBy><IsInstanceOf>2</IsInstanceOf>"
      "<RelativeMatrix>1 0 0 0 1 0 0 0 1 " +
      translation +
      "</RelativeMatrix></Instance3D>"
      "<ReferenceRep id=\"4\" format=\"TESSELLATED\" associatedFile=\"urn:3DXML:part.3DRep\"/>"
      "<InstanceRep id=\"5\"><IsAggregatedBy>2</IsAggregatedBy><IsInstanceOf>4</IsInstanceOf></InstanceRep>"
      "</ProductStructure></Model_3dxml>";
  return {{"Manifest.xml", "<?xml version=\"1.0\"?><Manifest><Root>asm.3dxml</Root></Manifest>"},
          {"asm.3dxml", product},
          {"part.3DRep", rep_bytes}};
}

// base (STL, metres) -> arm (3DXML, millimetres, frame turned +90 deg about
// x) -> finger (prismatic, two visuals) -> tool0 (port) -> tool1 (port of a
// port); a floating "loose" link, a mimic with an offset; the slide states
// its effort and velocity.
inline std::filesystem::path write_exporter_package(const TempDir& dir) {
  dir.write("pkg/meshes/base.stl", ascii_stl({{"b", {-0.05, -0.05, 0}, 0.1}}));
  write_zip(dir / "pkg" / "meshes" / "arm.3dxml",
                     box_3dxml(box_3drep({"a", {0, 0, 0}, 100.0}), "0 -50 0"));
  dir.write("pkg/meshes/finger.stl", ascii_stl({{"f", {0, 0, 0}, 0.02}}));
  dir.write("pkg/graph.json", "not read");
  return dir.write("pkg/urdf/robot.urdf", R"(<robot name="arm">
  <link name="base"><visual><geometry><mesh filename="../meshes/base.stl"/></geometry></visual></link>
  <link name="arm">
    <visual><geometry><mesh filename="../meshes/arm.3dxml"/></geometry></visual>
    <visual><geometry><sphere radius="0.01"/></geometry></visual>
  </link>
  <link name="finger">
    <visual><geometry><mesh filename="../meshes/finger.stl"/></geometry></visual>
    <visual><origin xyz="0.1 0 0"/><geometry><mesh filename="../meshes/finger.stl" scale="0.5"/></geometry></visual>
  </link>
  <link name="tool0"/>
  <link name="tool1"/>
  <link name="loose"><visual><geometry><mesh filename="../meshes/finger.stl"/></geometry></visual></link>
  <link name="ghost"><visual><geometry><mesh filename="../meshes/none.stl"/></geometry></visual></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="arm"/>
    <origin xyz="0 0 0.1" rpy="1.5707963267948966 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3.141592" upper="3.141592" effort="1" velocity="1"/></joint>
  <joint name="slide" type="prismatic"><parent link="arm"/><child link="finger"/>
    <origin xyz="0.1 0 0"/><axis xyz="0 0 2"/><limit lower="0" upper="0.04" effort="12.5" velocity="0.3"/>
    <mimic joint="shoulder" multiplier="2" offset="0.1"/></joint>
  <joint name="tip" type="fixed"><parent link="finger"/><child link="tool0"/><origin xyz="0 0 0.05" rpy="0 0 0.5"/></joint>
  <joint name="tip2" type="fixed"><parent link="tool0"/><child link="tool1"/></joint>
  <joint name="free" type="floating"><parent link="base"/><child link="loose"/><axis xyz="1 0 0"/>
    <limit lower="-1" upper="1"/></joint>
</robot>)");
}

}  // namespace kinemora::testing
