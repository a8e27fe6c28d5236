// Whole-conversion cost against the bare read of the same file.
//
// For generated OBJ assemblies of 20, 200 and 1000 parts (20 mm cubes stacked
// in a 10 x 10 grid of layers, each touching its grid neighbours, written in
// millimetres so the unit pass runs as it does on real exports) it times
// kinemora::pipeline::convert and kinemora::ingest::load_assembly of the same
// file, and reports:
//   load_s     seconds of one load_assembly
//   convert_s  seconds of one convert (the benchmark's own time)
//   ratio      convert_s / load_s: what the conversion costs over reading
//   assimp_read_s  seconds of Assimp alone reading the same file in this
//              process (Importer::ReadFile, no post-processing): the bare
//              cost of reading the format with the mesh library
//   ratio_assimp   convert_s / assimp_read_s
//   peak_MiB   the process's peak resident memory so far (getrusage
//              ru_maxrss); sizes run smallest first, so each figure is the
//              peak up to and including that size.
// The dense-arm case is a servo-arm-sized file: 20 finely tessellated round
// links stacked end to end (about 420,000 triangles, 15 MB of OBJ), where the
// per-part stages, not the part count, decide the cost; the exported arm
// (Arg -1) is the same arm written as triangle soup at six decimals, about
// 50 MB, as large as a real export of that many triangles.
// Each iteration converts into a fresh output folder. The 1000-part case runs
// once: a single conversion of it takes long. The upload corpus is not
// written (it is a side channel, not part of the conversion's cost).
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "generated_arm.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

kinemora::testing::TempDir& scratch() {
  static kinemora::testing::TempDir dir;
  return dir;
}

// The OBJ of n cubes, written once per size.
const fs::path& assembly_file(int n) {
  static std::map<int, fs::path> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  constexpr double kSide = 20.0;  // mm
  std::vector<kinemora::testing::BoxSpec> boxes;
  boxes.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double x = kSide * (k % 10), y = kSide * ((k / 10) % 10), z = kSide * (k / 100);
    boxes.push_back({"block_" + std::to_string(k), {x, y, z}, {x + kSide, y + kSide, z + kSide}});
  }
  const fs::path path = scratch() / ("assembly_" + std::to_string(n)) / ("blocks_" + std::to_string(n) + ".obj");
  return files.emplace(n, kinemora::testing::write_obj(path, boxes)).first->second;
}

const fs::path& dense_arm_file() {
  static const fs::path path = kinemora::bench::write_arm(scratch() / "dense_arm" / "dense_arm.obj", {});
  return path;
}

const fs::path& exported_arm_file() {
  static const fs::path path = kinemora::bench::write_arm(scratch() / "exported_arm" / "exported_arm.obj", {.per_facet = true});
  return path;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_rss_mib() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_ConvertAgainstLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path& input = n == 0 ? dense_arm_file() : n < 0 ? exported_arm_file() : assembly_file(n);
  const fs::path out = input.parent_path() / "out";
  kinemora::pipeline::PipelineOptions options;
  options.record.collect_uploads = false;

  // One untimed read first: the mesh library's one-time start-up is not a
  // cost of this file.
  benchmark::DoNotOptimize(kinemora::ingest::load_assembly(input).size());

  double load_total = 0.0, convert_total = 0.0, assimp_total = 0.0;
  int links = 0;
  for (auto _ : state) {
    {
      const auto read_start = Clock::now();
      Assimp::Importer importer;
      const aiScene* scene = importer.ReadFile(input.string(), 0);
      assimp_total += seconds_since(read_start);
      if (scene == nullptr) state.SkipWithError("Assimp could not read the benchmark file");
      benchmark::DoNotOptimize(scene);
    }

    const auto load_start = Clock::now();
    const auto parts = kinemora::ingest::load_assembly(input);
    load_total += seconds_since(load_start);
    benchmark::DoNotOptimize(parts.data());

    fs::remove_all(out);
    const auto convert_start = Clock::now();
    const auto result = kinemora::pipeline::convert(input, out, options);
    const double convert_seconds = seconds_since(convert_start);
    convert_total += convert_seconds;
    links = result.num_links;
    state.SetIterationTime(convert_seconds);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["load_s"] = load_total / iterations;
  state.counters["convert_s"] = convert_total / iterations;
  state.counters["ratio"] = load_total > 0.0 ? convert_total / load_total : 0.0;
  state.counters["assimp_read_s"] = assimp_total / iterations;
  state.counters["ratio_assimp"] = assimp_total > 0.0 ? convert_total / assimp_total : 0.0;
  state.counters["links"] = links;
  state.counters["peak_MiB"] = peak_rss_mib();
}
// Arg 0: the dense arm; -1: the same arm written per facet.
BENCHMARK(BM_ConvertAgainstLoad)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(-1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(200)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
