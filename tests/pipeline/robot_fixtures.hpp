/*
 * Writes two robots to disk as converter input and returns the path of the file to convert. The
 * arm is spread over one STL per link plus a JSON document that names those meshes and declares
 * the joints, all under cad/. The cart is one OBJ holding an object per mesh and no joints.
 * Neither function keeps state, so the files on disk are the whole result.
 */
#pragma once
// Two generated robots the pipeline tests convert end to end: a gripper arm
// as an assembly contract (declared joints) and a four-wheel cart as an OBJ
// file (joints from geometry).
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ingest/mesh_fixtures.hpp"
#include "joints/wheel_fixtures.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline::robots {
namespace fs = std::filesystem;

// A base, three revolute links and two prismatic fingers on the wrist, in mm.
inline fs::path write_arm_contract(const kinemora::testing::TempDir& dir) {
  const std::vector<std::pair<std::string, std::array<double, 3>>> cubes = {
      {"base", {-40, -40, 0}},       {"shoulder", {-15, -15, 80}}, {"upper_arm", {-15, -15, 110}},
      {"forearm", {-15, -15, 140}},  {"wrist", {-15, -15, 170}},   {"finger_a", {-15, -15, 200}},
      {"finger_b", {-15, 15, 200}}};
  Json parts = Json::array();
  for (const auto& [name, corner] : cubes) {
    // Cube sizes match the corner heights, so links stack without gaps: the base spans 0 to 80,
    // the shoulder 80 to 110, and so on up to the fingers at 200.
    const double size = name == "base" ? 80.0 : 30.0;
    dir.write("cad/" + name + ".stl", kinemora::testing::ascii_stl({{name, {corner[0], corner[1], corner[2]}, size}}));
    parts.push_back({{"name", name}, {"mesh", name + ".stl"}});
  }
  // A list such as {0, 10} becomes a JSON array, while nullptr gives the fixed joint a null limits
  // entry instead of leaving the key out.
  const auto joint = [](const char* parent, const char* child, const char* type, double z, Json limits) {
    return Json{{"parent", parent}, {"child", child},     {"type", type},
                {"axis", {0, 1, 0}}, {"origin", {0, 0, z}}, {"limits", std::move(limits)}};
  };
  const Json doc = {{"schema", "kinemora.assembly/1"},
                    {"units", "mm"},
                    {"parts", parts},
                    {"joints",
                     {joint("base", "shoulder", "revolute", 80, {-1.5, 1.5}),
                      joint("shoulder", "upper_arm", "revolute", 110, {-1.0, 2.0}),
                      joint("upper_arm", "forearm", "revolute", 140, {-2.0, 1.0}),
                      joint("forearm", "wrist", "fixed", 170, nullptr),
                      joint("wrist", "finger_a", "prismatic", 200, {0, 10}),
                      joint("wrist", "finger_b", "prismatic", 200, {0, 10})}}};
  return dir.write("cad/Gripper-Arm.json", doc.dump());
}

inline fs::path write_cart_obj(const fs::path& obj) {
  std::ofstream out(obj);
  // 17 significant digits let a double survive the trip through text unchanged.
  out.precision(17);
  // OBJ indices start at 1 and run on across objects, so the offset grows by each mesh's vertex
  // count.
  long offset = 1;
  for (const auto& p : joints::testing::cart()) {
    out << "o " << p.mesh.name << "\n";
    for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
      out << "v " << p.mesh.vertices(i, 0) << " " << p.mesh.vertices(i, 1) << " " << p.mesh.vertices(i, 2) << "\n";
    for (Eigen::Index i = 0; i < p.mesh.faces.rows(); ++i)
      out << "f " << p.mesh.faces(i, 0) + offset << " " << p.mesh.faces(i, 1) + offset << " "
          << p.mesh.faces(i, 2) + offset << "\n";
    offset += p.mesh.vertices.rows();
  }
  return obj;
}

}  // namespace kinemora::pipeline::robots
