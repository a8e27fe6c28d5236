// Peak memory of whole conversions as the command line runs them.
//
// Each case writes an arm OBJ (bench/generated_arm.hpp: 10, 20 or 40 links of
// 256 x 40, or 40 or 80 links of 256 x 80: 7, 14, 29, 57 and 114 MiB of
// loaded meshes),
// runs `tarvell-urdf convert` on it in a child process (the binary beside
// this one, the environment passed on, so KINEMORA_THREADS applies) and reads
// the child's peak resident memory (wait4 ru_maxrss). The baseline is the
// same command on a two-block OBJ: what the libraries and a conversion cost
// with next to no geometry. Reported:
//   meshes_MiB    the loaded meshes' in-memory size
//   peak_MiB      the conversion's peak resident memory
//   baseline_MiB  the two-block conversion's peak
//   growth        (peak - baseline) / meshes: what a conversion holds at its
//                 peak per byte of mesh it converts
//   fit_slope     the slope a of the least-squares line peak = a * meshes + b
//   fit_const_MiB through this case and the ones run before it (the last case
//                 reports the line through all): the cost per byte of mesh
//                 with the fixed costs of a conversion that does real work
//                 (per-thread working sets, caches) in b rather than in it
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "generated_arm.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

kinemora::testing::TempDir& scratch() {
  static kinemora::testing::TempDir dir;
  return dir;
}

fs::path cli_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "tarvell-urdf"; }

// Peak resident MiB of `tarvell-urdf convert <input> -o <out>` run in a child.
double converted_peak_mib(const fs::path& input, const fs::path& out) {
  fs::remove_all(out);
  const std::string cli = cli_path().string(), in = input.string(), dir = out.string();
  std::vector<char*> argv = {const_cast<char*>(cli.c_str()), const_cast<char*>("convert"),
                             const_cast<char*>(in.c_str()), const_cast<char*>("-o"),
                             const_cast<char*>(dir.c_str()), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cli.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) throw std::runtime_error("cannot run " + cli);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("conversion of " + in + " failed");
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double baseline_mib() {
  static const double peak = [] {
    const fs::path file = kinemora::testing::write_obj(
        scratch() / "baseline" / "two_blocks.obj",
        {{"block_0", {0, 0, 0}, {20, 20, 20}}, {"block_1", {20, 0, 0}, {40, 20, 20}}});
    return converted_peak_mib(file, scratch() / "baseline" / "out");
  }();
  return peak;
}

void BM_ConversionPeakMemory(benchmark::State& state) {
  kinemora::bench::ArmShape shape;
  shape.links = static_cast<int>(state.range(0));
  shape.rings = static_cast<int>(state.range(1));
  const std::string name = "arm_" + std::to_string(shape.links) + "x" + std::to_string(shape.rings);
  const fs::path input = kinemora::bench::write_arm(scratch() / name / (name + ".obj"), shape);
  double peak = 0.0;
  try {
    const double base = baseline_mib();
    for (auto _ : state) peak = converted_peak_mib(input, scratch() / name / "out");
    const double meshes = kinemora::bench::arm_mesh_bytes(shape) / (1024.0 * 1024.0);
    state.counters["meshes_MiB"] = meshes;
    state.counters["peak_MiB"] = peak;
    state.counters["baseline_MiB"] = base;
    state.counters["growth"] = (peak - base) / meshes;
    static std::vector<std::pair<double, double>> seen;  // (meshes, peak) of the cases run so far
    seen.emplace_back(meshes, peak);
    if (seen.size() >= 2) {
      double mx = 0, my = 0;
      for (const auto& [x, y] : seen) mx += x, my += y;
      mx /= static_cast<double>(seen.size());
      my /= static_cast<double>(seen.size());
      double sxy = 0, sxx = 0;
      for (const auto& [x, y] : seen) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
      if (sxx > 0) {
        state.counters["fit_slope"] = sxy / sxx;
        state.counters["fit_const_MiB"] = my - sxy / sxx * mx;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ConversionPeakMemory)
    ->Args({10, 40})
    ->Args({20, 40})
    ->Args({40, 40})
    ->Args({40, 80})
    ->Args({80, 80})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
