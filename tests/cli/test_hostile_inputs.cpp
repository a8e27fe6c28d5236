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
#include <future>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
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

// Robot descriptions and contracts that once killed the command with a
// signal, run through the built program so a crash shows as its exit status.
class HostileDescriptions : public testing::CliFolderTest {
 protected:
  // The program's exit status (minus the signal that ended it), its output
  // and its error stream.
  ProgramOutcome run(const std::vector<std::string>& args) const {
    ProgramRequest request;
    request.argv = {(testing::bin_dir() / "tarvell-urdf").string()};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.cwd = dir_.path();
    request.env = {{"TARVELL_NO_TELEMETRY", "1"}};
    request.limits.seconds = 600;
    ProgramOutcome outcome = run_program(request);
    EXPECT_TRUE(outcome.started) << outcome.error;
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_GE(outcome.exit_code, 0) << "ended by " << signal_name(-outcome.exit_code) << "\n" << outcome.err;
    return outcome;
  }

  static std::string nested_urdf(int depth) {
    std::string text = "<robot name=\"deep\"><link name=\"base\"/>";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text + "</robot>";
  }

  // A chain of `n` links under the base, each welded to the one before.
  static std::string fixed_chain_urdf(int n) {
    std::string text = "<robot name=\"chain\"><link name=\"l0\"/>";
    text.reserve(static_cast<std::size_t>(n) * 160);
    for (int i = 1; i <= n; ++i) {
      const std::string link = "l" + std::to_string(i), parent = "l" + std::to_string(i - 1);
      text += "<link name=\"" + link + "\"/><joint name=\"j_" + link + "\" type=\"fixed\"><parent link=\"" + parent +
              "\"/><child link=\"" + link + "\"/><origin xyz=\"0 0 0.01\"/></joint>";
    }
    return text + "</robot>";
  }

  static std::string box_obj() {
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n"
           "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\nf 4 8 6\n";
  }

  // A two-part contract: base below an arm named `arm`, joined by `joints`
  // copies of one hinge.
  std::string contract(const std::string& file, const std::string& arm, int joints) const {
    dir_.write("cad/base.obj", box_obj());
    dir_.write("cad/arm.obj", box_obj());
    Json doc = {{"schema", "kinemora.assembly/1"},
                {"units", "mm"},
                {"parts", {{{"name", "base"}, {"mesh", "base.obj"}},
                           {{"name", arm}, {"mesh", "arm.obj"}, {"transform", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1}}}}},
                {"joints", Json::array()}};
    const Json hinge = {{"parent", "base"}, {"child", arm}, {"type", "revolute"}, {"axis", {0, 0, 1}},
                        {"origin", {0, 0, 1}}, {"limits", {-1, 1}}};
    for (int i = 0; i < joints; ++i) doc["joints"].push_back(hinge);
    dir_.write("cad/" + file, doc.dump());
    return "cad/" + file;
  }
};

TEST_F(HostileDescriptions, DeepAndHugeUrdfsEndInAClearErrorNotASignal) {
  dir_.write("deep.urdf", nested_urdf(40000));
  dir_.write("chain.urdf", fixed_chain_urdf(50000));
  // The engine may take long over the chain: the runs go side by side. The
  // import's own physics check is the doctor's; its MJCF export is its own.
  std::vector<std::future<ProgramOutcome>> runs;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"doctor", "deep.urdf", "-o", "out_deep_doctor"},
           {"import", "deep.urdf", "-o", "out_deep_import"},
           {"doctor", "chain.urdf", "-o", "out_chain_doctor"},
           {"import", "chain.urdf", "-o", "out_chain_import", "--no-sim-check"}})
    runs.push_back(std::async(std::launch::async, [this, args] { return run(args); }));
  for (int i = 0; i < 2; ++i) {
    const ProgramOutcome deep = runs[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(deep.exit_code, 2) << deep.err;
    EXPECT_NE(deep.err.find("error: URDF does not parse: deep.urdf nests elements deeper than 1000 levels"),
              std::string::npos)
        << deep.err;
  }
  const ProgramOutcome doctor = runs[2].get();
  EXPECT_TRUE(doctor.exit_code == 0 || doctor.exit_code == 3) << doctor.exit_code << "\n" << doctor.err;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out_chain_doctor" / "chain.doctor_report.json"));
  // The screen hangs the chain's welded links from its root, so the engine takes it; where an engine still
  // cannot (a slower machine past the check's limits), how it fails is its own, never the command's end.
  EXPECT_TRUE(doctor.out.find("  sim check: mujoco available=True\n") != std::string::npos ||
              doctor.out.find("  sim check: mujoco available=False\n  sim check error: ") != std::string::npos)
      << doctor.out;
  const ProgramOutcome import = runs[3].get();
  EXPECT_TRUE(import.exit_code == 0 || import.exit_code == 3) << import.exit_code << "\n" << import.err;
  EXPECT_NE(import.out.find("  mjcf:  skipped ("), std::string::npos) << import.out;
  EXPECT_NE(import.out.find("  formats: urdf (chain.fixed.urdf)"), std::string::npos) << import.out;
}

TEST_F(HostileDescriptions, ContractsWithHostileNamesAndRepeatsAreWrittenSoundlyOrRefusedWhole) {
  // A part name with an escape character: cleaned, and the URDF is XML 1.0.
  const ProgramOutcome esc = run({"ingest", contract("esc.json", "arm\x1b[0m", 1), "-o", "out_esc", "--no-zip"});
  ASSERT_EQ(esc.exit_code, 0) << esc.err;
  const fs::path urdf = dir_.path() / "out_esc" / "esc.urdf";
  EXPECT_EQ(read_text_file(urdf).find("&#27;"), std::string::npos);
  const ProgramOutcome lint = run_program({{"/usr/bin/xmllint", "--noout", urdf.string()}, {}, {}, {}, {}});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;

  // A name no file can be named after: refused before anything is written.
  const ProgramOutcome long_name = run({"ingest", contract("long.json", std::string(300, 'n'), 1), "-o", "out_long"});
  EXPECT_EQ(long_name.exit_code, 1);
  EXPECT_NE(long_name.err.find("has a name of 300 bytes; a part name may hold at most 200 bytes"), std::string::npos)
      << long_name.err;
  EXPECT_TRUE(!fs::exists(dir_.path() / "out_long") || fs::is_empty(dir_.path() / "out_long"));

  // One joint declared 100,000 times: one joint and one review row.
  const ProgramOutcome repeated = run({"ingest", contract("repeat.json", "arm", 100000), "-o", "out_repeat", "--no-zip"});
  ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
  const fs::path review = dir_.path() / "out_repeat" / "repeat.review.json";
  ASSERT_TRUE(fs::is_regular_file(review));
  EXPECT_LT(fs::file_size(review), std::uintmax_t{1} << 20);
  EXPECT_NE(repeated.out.find("is declared 100000 times; merged into one."), std::string::npos) << repeated.out;

  // A file that is not JSON: the file, the line and the column, no parser tag.
  dir_.write("cad/broken.json", "{\n  \"schema\": \"kinemora.assembly/1\",\n  \"parts\": [,]\n}");
  const ProgramOutcome broken = run({"ingest", "cad/broken.json", "-o", "out_broken"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.err.rfind("error: contract ingestion failed: cad/broken.json is not valid JSON: parse error at "
                             "line 3, column 13: ",
                             0),
            0u)
      << broken.err;
  EXPECT_EQ(broken.err.find("json.exception"), std::string::npos);

  // Every crafted file through the other commands: no signal either.
  dir_.write("deep.urdf", nested_urdf(40000));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"triage", "cad"}, {"triage", "."}, {"convert", "deep.urdf", "-o", "out_convert"},
           {"doctor", "cad/broken.json", "-o", "out_doctor"}})
    run(args);
}

}  // namespace
}  // namespace kinemora::cli
