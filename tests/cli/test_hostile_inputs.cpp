// Crafted inputs that once killed, hung or escaped the caller, generated here:
// each must end as a typed error with exit 2, inside its read budget, and
// leave no output folder behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using testing::run_main;

template <typename T>
void put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A binary PLY whose one face claims 255 indices and holds 3.
std::string ply_lying_face_count() {
  std::string s =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (float f : v) put(s, f);
  put<std::uint8_t>(s, 255);
  for (int i : {0, 1, 2}) put<std::int32_t>(s, i);
  return s;
}

std::string ascii_ply_claiming(std::uint64_t vertices) {
  return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
}

std::string obj_one_huge_face(int corners) {
  std::string s = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf";
  s.reserve(s.size() + 8 * static_cast<std::size_t>(corners));
  for (int i = 0; i < corners; ++i) s += " " + std::to_string(1 + i % 4);
  return s + "\n";
}

// A chain of `depth` glTF nodes, each the only child of the one before.
std::string gltf_nested_nodes(int depth) {
  std::string nodes;
  for (int i = 0; i < depth; ++i) {
    nodes += i ? "," : "";
    nodes += i + 1 < depth ? "{\"children\":[" + std::to_string(i + 1) + "]}" : "{}";
  }
  return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes + "]}";
}

// A COLLADA node that instances itself.
std::string dae_self_instancing() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_nodes><node id="loop" name="loop"><instance_node url="#loop"/></node></library_nodes>
  <library_visual_scenes><visual_scene id="scene"><node id="top" name="top"><instance_node url="#loop"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";
}

struct Crafted {
  std::string file;
  std::string content;
};

std::vector<Crafted> crafted_inputs() {
  return {
      {"lying_faces.ply", ply_lying_face_count()},
      {"huge_counts.off", "OFF\n4000000000 4000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"negative_counts.off", "OFF\n-3 -1 0\n0 0 0\n"},
      {"claims_1e7.ply", ascii_ply_claiming(10000000)},
      {"no_end_header.ply", "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(70000, ' ')},
      {"huge_face.obj", obj_one_huge_face(600000)},
      {"nested.gltf", gltf_nested_nodes(20000)},
      {"self_instancing.dae", dae_self_instancing()},
      // Degenerate geometry: found at load, not deep in a later stage.
      {"flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n"},
      {"speck.obj", "v 0 0 0\nv 1e-300 0 0\nv 0 1e-300 0\nv 0 0 1e-300\nf 1 2 3\nf 1 2 4\nf 1 3 4\nf 2 3 4\n"},
  };
}

class HostileInputs : public testing::CliFolderTest {
 protected:
  kinemora::testing::ScopedEnv budget_{"KINEMORA_READ_SECONDS", "20"};
};

TEST_F(HostileInputs, ConvertRefusesEachWithATypedErrorAndNoFolder) {
  for (const auto& c : crafted_inputs()) {
    SCOPED_TRACE(c.file);
    dir_.write(c.file, c.content);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_main({"convert", c.file, "-o", "out_" + c.file});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(r.err.rfind("error [ingest_failed]: Could not read '" + c.file + "'", 0) == 0 ||
                r.err.rfind("error [input_too_large]: ", 0) == 0)
        << r.err;
    EXPECT_EQ(r.err.find("Cannot read '" + c.file + "'"), std::string::npos) << r.err;  // the file is named once
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists("out_" + c.file));
    EXPECT_LT(seconds, 20.0 + 5.0);  // the budget, with room for a loaded machine
    if (std::getenv("KINEMORA_SHOW_REFUSALS")) std::cerr << r.err;
  }
}

TEST_F(HostileInputs, TriageReportsABadFileAndGoesOn) {
  for (const auto& c : crafted_inputs()) dir_.write("in/" + c.file, c.content);
  dir_.write("in/box.obj", testing::three_box_obj());
  const auto r = run_main({"triage", "in"});
  EXPECT_NE(r.out.find("box.obj"), std::string::npos) << r.out << r.err;
  for (const auto& c : crafted_inputs()) EXPECT_NE(r.out.find(c.file), std::string::npos) << c.file << "\n" << r.out;
}

}  // namespace
}  // namespace kinemora::cli
