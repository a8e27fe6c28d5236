// STEP conversion cost against the bare read: a generated 200-part STEP
// assembly (a 20 x 10 grid of touching blocks, every fourth one a drilled
// block holding a pin) is read and tessellated alone (load_step_assembly),
// then converted end to end (pipeline::convert) with the default options.
// After the runs it prints convert time / read time, the share of a
// conversion that is not reading, and how many band axis searches the
// conversion made (the rows of identical blocks need only a few: their
// translates are known not to turn). The peak memory case runs both as whole
// processes, each through the launcher (child_run.hpp): this program with
// --read-only FILE (read and tessellate, nothing else) and `tarvell-urdf
// convert`, and prints their peak resident sizes and the ratio.
//
// The STEP file is written through OpenCASCADE, so this benchmark needs the
// OpenCASCADE include path on its target; without it it builds as a stub that
// says so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bench_args.hpp"
#include "child_run.hpp"
#include "kinemora/allocator.hpp"

#if __has_include(<BRepPrimAPI_MakeBox.hxx>)
#define KINEMORA_STEP_BENCH 1
#include "ingest_step/step_fixtures.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "support/temp_dir.hpp"
#endif

namespace {

#ifdef KINEMORA_STEP_BENCH
namespace fx = kinemora::testing::step;

constexpr int kParts = 200;

const std::filesystem::path& assembly_file() {
  static kinemora::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    fx::Doc d;
    const TDF_Label top = d.assembly("grid");
    const TDF_Label block = d.part(fx::box(0, 0, 0, 20, 20, 10), "block");
    const TDF_Label drilled = d.part(fx::cut(fx::box(0, 0, 0, 20, 20, 10), fx::cylinder(10, 10, -1, 3.1, 12)), "drilled");
    const TDF_Label pin = d.part(fx::cylinder(0, 0, 0, 3, 30), "pin");
    int placed = 0;
    for (int k = 0; placed < kParts; ++k) {
      const double x = 20.0 * (k % 20), y = 20.0 * (k / 20);
      if (k % 4 == 3 && placed + 2 <= kParts) {
        d.place(top, drilled, fx::shift(x, y, 0));
        d.place(top, pin, fx::shift(x + 10, y + 10, -5));
        placed += 2;
      } else {
        d.place(top, block, fx::shift(x, y, 0));
        placed += 1;
      }
    }
    const auto file = dir / "grid200.step";
    d.write_step(file);
    return file;
  }();
  return path;
}

double g_read_seconds = 0.0;
double g_convert_seconds = 0.0;
std::size_t g_band_searches = 0;

void BM_ReadAndTessellate(benchmark::State& state) {
  const auto& path = assembly_file();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto parts = kinemora::ingest::load_step_assembly(path);
    g_read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(parts);
  }
}

void BM_Convert(benchmark::State& state) {
  const auto& path = assembly_file();
  kinemora::testing::TempDir out;
  for (auto _ : state) {
    kinemora::joints::clear_interface_axis_memo();
    const std::size_t searches = kinemora::joints::interface_axis_searches();
    const auto t0 = std::chrono::steady_clock::now();
    auto result = kinemora::pipeline::convert(path, out.path() / "robot");
    g_convert_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_band_searches = kinemora::joints::interface_axis_searches() - searches;
    benchmark::DoNotOptimize(result);
  }
  if (g_read_seconds > 0.0) state.counters["convert_over_read"] = g_convert_seconds / g_read_seconds;
}

double g_read_mib = 0.0;
double g_convert_mib = 0.0;

void BM_PeakMemory(benchmark::State& state) {
  const auto& path = assembly_file();
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  kinemora::testing::TempDir work;
  const std::vector<std::string> read = {(bin / "kinemora_bench_step").string(), "--read-only", path.string()};
  const std::vector<std::string> convert = {(bin / "tarvell-urdf").string(), "convert", path.string(), "-o",
                                            (work.path() / "robot").string()};
  try {
    for (auto _ : state) {
      g_read_mib = kinemora::bench::run_child(read, work.path(), std::nullopt).peak_mib;
      g_convert_mib = kinemora::bench::run_child(convert, work.path(), std::nullopt).peak_mib;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["read_MiB"] = g_read_mib;
  state.counters["convert_MiB"] = g_convert_mib;
  state.counters["convert_over_read"] = g_convert_mib / g_read_mib;
}

BENCHMARK(BM_ReadAndTessellate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

struct PrintRatio {
  ~PrintRatio() {
    if (g_read_seconds > 0.0 && g_convert_seconds > 0.0)
      std::printf("200-part STEP: read+tessellate %.3f s, convert %.3f s, ratio %.2f (%zu band axis searches)\n",
                  g_read_seconds, g_convert_seconds, g_convert_seconds / g_read_seconds, g_band_searches);
    if (g_read_mib > 0.0 && g_convert_mib > 0.0)
      std::printf("200-part STEP: peak memory read+tessellate %.1f MiB, convert %.1f MiB, ratio %.2f\n", g_read_mib,
                  g_convert_mib, g_convert_mib / g_read_mib);
  }
} print_ratio;

#else
void BM_StepSkipped(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("OpenCASCADE headers are not on this benchmark's include path");
}
BENCHMARK(BM_StepSkipped);
#endif

}  // namespace

int main(int argc, char** argv) {
  // As the command line runs conversions.
  kinemora::tune_allocator_for_conversions();
#ifdef KINEMORA_STEP_BENCH
  // The reading side of the peak memory case, in a process of its own.
  if (argc == 3 && std::strcmp(argv[1], "--read-only") == 0) {
    kinemora::ingest::load_step_assembly(argv[2]);
    return 0;
  }
#endif
  kinemora::bench::initialize_or_exit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
