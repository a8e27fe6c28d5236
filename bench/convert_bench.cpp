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
//   peak_MiB   the process's peak resident memory so far (getrusage
//              ru_maxrss); sizes run smallest first, so each figure is the
//              peak up to and including that size.
// Each iteration converts into a fresh output folder. The 1000-part case runs
// once: a single conversion of it takes long. The upload corpus is not
// written (it is a side channel, not part of the conversion's cost).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
  const fs::path& input = assembly_file(n);
  const fs::path out = input.parent_path() / "out";
  kinemora::pipeline::PipelineOptions options;
  options.collect_uploads = false;

  // One untimed read first: the mesh library's one-time start-up is not a
  // cost of this file.
  benchmark::DoNotOptimize(kinemora::ingest::load_assembly(input).size());

  double load_total = 0.0, convert_total = 0.0;
  int links = 0;
  for (auto _ : state) {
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
  state.counters["links"] = links;
  state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ConvertAgainstLoad)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(200)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAgainstLoad)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
