// STEP conversion cost against the bare read: a generated 200-part STEP
// assembly (a 20 x 10 grid of touching blocks, every fourth one a drilled
// block holding a pin) is read and tessellated alone (load_step_assembly),
// then converted end to end (pipeline::convert) with the default options.
// The assembly is written twice: with three shared definitions placed 200
// times (argument 0), and with every part a definition of its own, modelled
// where it stands (argument 1, as a flattened export writes it), so nothing
// is known to repeat before the geometry says so.
// After the runs it prints convert time / read time for each, and how many
// band axis searches the conversion made (the rows of identical blocks need
// only a few: their translates are known not to turn). The peak memory case
// (shared definitions) runs both as whole
// processes, each through the launcher (child_run.hpp): this program with
// --read-only FILE (read and tessellate, nothing else) and `tarvell-urdf
// convert`, and prints their peak resident sizes and the ratio.
// `--write DIR` writes both assemblies into DIR and exits.
//
// The STEP file is written through OpenCASCADE, so this benchmark needs the
// OpenCASCADE include path on its target; without it it builds as a stub that
// says so.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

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

std::filesystem::path write_assembly(const std::filesystem::path& file, bool distinct) {
  fx::Doc d;
  const TDF_Label top = d.assembly("grid");
  const auto block_at = [](double x, double y) { return fx::box(x, y, 0, 20, 20, 10); };
  const auto drilled_at = [](double x, double y) {
    return fx::cut(fx::box(x, y, 0, 20, 20, 10), fx::cylinder(x + 10, y + 10, -1, 3.1, 12));
  };
  const auto pin_at = [](double x, double y, double z) { return fx::cylinder(x, y, z, 3, 30); };
  TDF_Label block, drilled, pin;
  if (!distinct) {
    block = d.part(block_at(0, 0), "block");
    drilled = d.part(drilled_at(0, 0), "drilled");
    pin = d.part(pin_at(0, 0, 0), "pin");
  }
  int placed = 0;
  for (int k = 0; placed < kParts; ++k) {
    const double x = 20.0 * (k % 20), y = 20.0 * (k / 20);
    const std::string n = std::to_string(k);
    if (k % 4 == 3 && placed + 2 <= kParts) {
      if (distinct) {
        d.place(top, d.part(drilled_at(x, y), "drilled_" + n), fx::shift(0, 0, 0));
        d.place(top, d.part(pin_at(x + 10, y + 10, -5), "pin_" + n), fx::shift(0, 0, 0));
      } else {
        d.place(top, drilled, fx::shift(x, y, 0));
        d.place(top, pin, fx::shift(x + 10, y + 10, -5));
      }
      placed += 2;
    } else {
      if (distinct)
        d.place(top, d.part(block_at(x, y), "block_" + n), fx::shift(0, 0, 0));
      else
        d.place(top, block, fx::shift(x, y, 0));
      placed += 1;
    }
  }
  d.write_step(file);
  return file;
}

const std::filesystem::path& assembly_file(bool distinct) {
  static kinemora::testing::TempDir dir;
  static const std::filesystem::path shared = write_assembly(dir / "grid200.step", false);
  static const std::filesystem::path own = write_assembly(dir / "grid200_distinct.step", true);
  return distinct ? own : shared;
}

// Per variant (0: shared definitions, 1: distinct).
double g_read_seconds[2] = {0.0, 0.0};
double g_convert_seconds[2] = {0.0, 0.0};
std::size_t g_band_searches[2] = {0, 0};

void BM_ReadAndTessellate(benchmark::State& state) {
  const int v = static_cast<int>(state.range(0));
  const auto& path = assembly_file(v == 1);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto parts = kinemora::ingest::load_step_assembly(path);
    g_read_seconds[v] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(parts);
  }
}

void BM_Convert(benchmark::State& state) {
  const int v = static_cast<int>(state.range(0));
  const auto& path = assembly_file(v == 1);
  kinemora::testing::TempDir out;
  for (auto _ : state) {
    kinemora::joints::clear_interface_axis_memo();
    const std::size_t searches = kinemora::joints::interface_axis_searches();
    const auto t0 = std::chrono::steady_clock::now();
    auto result = kinemora::pipeline::convert(path, out.path() / "robot");
    g_convert_seconds[v] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_band_searches[v] = kinemora::joints::interface_axis_searches() - searches;
    benchmark::DoNotOptimize(result);
  }
  if (g_read_seconds[v] > 0.0) state.counters["convert_over_read"] = g_convert_seconds[v] / g_read_seconds[v];
}

double g_read_mib = 0.0;
double g_convert_mib = 0.0;

void BM_PeakMemory(benchmark::State& state) {
  const auto& path = assembly_file(false);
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

BENCHMARK(BM_ReadAndTessellate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

struct PrintRatio {
  ~PrintRatio() {
    static const char* const kVariant[2] = {"shared definitions", "distinct definitions"};
    for (int v = 0; v < 2; ++v)
      if (g_read_seconds[v] > 0.0 && g_convert_seconds[v] > 0.0)
        std::printf("200-part STEP (%s): read+tessellate %.3f s, convert %.3f s, ratio %.2f (%zu band axis searches)\n",
                    kVariant[v], g_read_seconds[v], g_convert_seconds[v], g_convert_seconds[v] / g_read_seconds[v],
                    g_band_searches[v]);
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
  // Both assemblies written into a folder, to convert or profile outside.
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    write_assembly(std::filesystem::path(argv[2]) / "grid200.step", false);
    write_assembly(std::filesystem::path(argv[2]) / "grid200_distinct.step", true);
    return 0;
  }
#endif
  kinemora::bench::initialize_or_exit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
