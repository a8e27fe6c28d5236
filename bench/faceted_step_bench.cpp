// Reading a faceted STEP file: a mesh exported as STEP, every triangle a
// planar face of its part's shell (as mesh CAD programs and many exporters
// write it), so one part holds thousands of faces.
//
// The assembly is the servo-arm OBJ of the other benchmarks (generated_arm.hpp:
// 7 links of 96 sides and 24 rings, some 34,000 triangles), or with
// --assembly FILE any OBJ of one object per part (".obj.xz" unpacked), and
// with --scale S its units in millimetres (the development robots are in
// metres: 1000). Each part becomes one shell (a solid where it is closed),
// named as its object. It times the bare read (load_step_assembly: transfer,
// tessellation, face features) and the whole conversion (pipeline::convert),
// and prints the parts, triangles and planar faces read and both times.
// `--write OUT.step` (with the options above) writes the faceted file and
// exits, to convert or profile outside.
//
// The file is written through OpenCASCADE, so this benchmark needs the
// OpenCASCADE include path on its target; without it it builds as a stub that
// says so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_args.hpp"
#include "generated_arm.hpp"
#include "kinemora/allocator.hpp"

#if __has_include(<BRepPrimAPI_MakeBox.hxx>)
#define KINEMORA_FACETED_STEP_BENCH 1
#include "ingest_step/step_fixtures.hpp"
#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "support/temp_dir.hpp"
#endif

namespace {

namespace fs = std::filesystem;

struct Settings {
  std::optional<fs::path> assembly;
  double scale = 1.0;
};
Settings g_settings;

#ifdef KINEMORA_FACETED_STEP_BENCH
namespace fx = kinemora::testing::step;
using Clock = std::chrono::steady_clock;

kinemora::testing::TempDir& scratch() {
  static kinemora::testing::TempDir dir;
  return dir;
}

// The mesh assembly as OBJ: the generated arm, or the given file unpacked.
fs::path mesh_assembly() {
  if (!g_settings.assembly)
    return kinemora::bench::write_arm(scratch() / "arm" / "faceted_arm.obj", {.links = 7, .sides = 96, .rings = 24});
  const fs::path& given = *g_settings.assembly;
  if (given.extension() != ".xz") return given;
  const fs::path obj = scratch() / "given" / given.stem();
  fs::create_directories(obj.parent_path());
  kinemora::write_text_atomic(obj, kinemora::benchmark::unpack_xz(given));
  return obj;
}

struct Written {
  std::size_t parts = 0, triangles = 0;
};

Written write_faceted(const fs::path& out) {
  kinemora::ingest::LoadOptions options;
  options.segment = false;
  const auto parts = kinemora::ingest::load_assembly(mesh_assembly(), options);
  fx::Doc d;
  const TDF_Label top = d.assembly("faceted");
  Written w;
  for (const auto& part : parts) {
    d.place(top, d.part(fx::faceted_mesh(part.mesh.vertices, part.mesh.faces, g_settings.scale), part.mesh.name));
    ++w.parts;
    w.triangles += static_cast<std::size_t>(part.mesh.faces.rows());
  }
  d.write_step(out);
  return w;
}

struct Faceted {
  fs::path file;
  Written written;
};

const Faceted& faceted_file() {
  static const Faceted f = [] {
    Faceted made;
    made.file = scratch() / "faceted.step";
    made.written = write_faceted(made.file);
    return made;
  }();
  return f;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double g_read_seconds = 0.0, g_convert_seconds = 0.0;
std::size_t g_read_parts = 0, g_read_triangles = 0, g_planar_faces = 0;

void BM_ReadFacetedStep(benchmark::State& state) {
  const Faceted& f = faceted_file();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto parts = kinemora::ingest::load_step_assembly(f.file);
    g_read_seconds = seconds_since(t0);
    state.SetIterationTime(g_read_seconds);
    g_read_parts = parts.size();
    g_read_triangles = g_planar_faces = 0;
    for (const auto& p : parts) {
      g_read_triangles += static_cast<std::size_t>(p.mesh.faces.rows());
      if (p.mesh.brep) g_planar_faces += p.mesh.brep->planes.size();
    }
  }
  state.counters["parts"] = static_cast<double>(g_read_parts);
  state.counters["triangles"] = static_cast<double>(g_read_triangles);
}

void BM_ConvertFacetedStep(benchmark::State& state) {
  const Faceted& f = faceted_file();
  kinemora::pipeline::PipelineOptions options;
  options.record.collect_uploads = false;
  const fs::path out = scratch() / "out";
  for (auto _ : state) {
    fs::remove_all(out);
    const auto t0 = Clock::now();
    const auto result = kinemora::pipeline::convert(f.file, out, options);
    g_convert_seconds = seconds_since(t0);
    state.SetIterationTime(g_convert_seconds);
    state.counters["links"] = result.num_links;
  }
}

BENCHMARK(BM_ReadFacetedStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFacetedStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct PrintSummary {
  ~PrintSummary() {
    if (g_read_seconds <= 0.0) return;
    const Faceted& f = faceted_file();
    std::printf("faceted STEP: %zu parts of %zu triangles written; read %zu parts, %zu triangles, %zu planes in %.3f s",
                f.written.parts, f.written.triangles, g_read_parts, g_read_triangles, g_planar_faces, g_read_seconds);
    if (g_convert_seconds > 0.0) std::printf("; convert %.3f s", g_convert_seconds);
    std::printf("\n");
  }
} print_summary;

#else
void BM_FacetedStepSkipped(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("OpenCASCADE headers are not on this benchmark's include path");
}
BENCHMARK(BM_FacetedStepSkipped);
#endif

[[noreturn]] void usage_error(const char* program, const std::string& message) {
  std::cerr << "usage: " << program << " [--assembly FILE.obj[.xz]] [--scale MM_PER_UNIT] [--write OUT.step] [--benchmark_...]\n"
            << program << ": error: " << message << "\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // As the command line runs conversions.
  kinemora::tune_allocator_for_conversions();
  std::optional<fs::path> write_to;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--assembly" || arg == "--scale" || arg == "--write") {
      if (i + 1 >= argc) usage_error(argv[0], "argument " + arg + ": expected one value");
      const std::string value = argv[++i];
      if (arg == "--assembly") {
        g_settings.assembly = value;
      } else if (arg == "--write") {
        write_to = value;
      } else {
        char* end = nullptr;
        g_settings.scale = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(g_settings.scale > 0.0))
          usage_error(argv[0], "argument --scale: not a positive number: '" + value + "'");
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  if (g_settings.assembly && !fs::is_regular_file(*g_settings.assembly))
    usage_error(argv[0], "argument --assembly: no file at " + g_settings.assembly->string());
#ifdef KINEMORA_FACETED_STEP_BENCH
  if (write_to) {
    const Written w = write_faceted(*write_to);
    std::printf("%s: %zu parts, %zu triangles\n", write_to->string().c_str(), w.parts, w.triangles);
    return 0;
  }
#else
  if (write_to) usage_error(argv[0], "argument --write: built without OpenCASCADE");
#endif
  int rest_argc = static_cast<int>(rest.size());
  kinemora::bench::initialize_or_exit(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
