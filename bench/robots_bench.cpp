// Whole-process conversions of real and generated robots against reading the
// same file, as a user runs them.
//
// Cases: every folder under --robots=DIR holding an assembly.obj.xz (each
// decompressed once into a scratch folder), then the generated ones unless
// --no-generated: the exported arm (bench/generated_arm.hpp written per
// facet, about 46 MB of OBJ) and a 200-block OBJ (20 mm cubes in a 10 x 10
// grid of layers). Per case and run, paired and in alternating order:
//   read     `assimp info <file>` (the assimp-utils command): the mesh
//            library reading the file, no conversion
//   convert  `tarvell-urdf convert <file> -o <scratch>` (the binary beside
//            this one), KINEMORA_TIMINGS=1, the environment passed on (so
//            KINEMORA_THREADS applies)
// Each child's wall time, CPU time (user + system, wait4) and peak resident
// memory are taken. Printed per case, medians over the runs: the read's and
// the conversion's wall, CPU and peak, and the medians of the paired ratios
// convert / read; then the conversion's sections (the [timing] lines,
// median seconds over the runs), largest first, down to 1 % of the wall.
//
// Before the runs each case's parts scene is encoded in this process both
// ways, directly and through Assimp's exporter (ingest/scene_file.hpp), and
// the line says which road the direct encoding took and whether the bytes
// are the exporter's.
//
// Options: --robots=DIR, --runs=N (default 5), --filter=TEXT (cases whose
// name contains it), --no-generated, --sections=N (at most N section lines
// per case, default 12). Unknown options: usage line, exit status 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "generated_arm.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kinemora::bench::run_child;
using kinemora::bench::Usage;

struct Options {
  std::optional<fs::path> robots;
  int runs = 5;
  std::string filter;
  bool generated = true;
  int sections = 12;
};

struct Case {
  std::string name;
  fs::path file;
};

[[noreturn]] void usage_error(const char* self, const std::string& what) {
  std::fprintf(stderr,
               "usage: %s [--robots=DIR] [--runs=N] [--filter=TEXT] [--no-generated] [--sections=N]\n"
               "%s: error: %s\n",
               self, self, what.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const std::string& key) -> std::optional<std::string> {
      if (a.rfind(key + "=", 0) == 0) return a.substr(key.size() + 1);
      return std::nullopt;
    };
    const auto count = [&](const std::string& text) {
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || n < 1 || n > 1000) usage_error(argv[0], "bad count in " + a);
      return static_cast<int>(n);
    };
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s [--robots=DIR] [--runs=N] [--filter=TEXT] [--no-generated] [--sections=N]\n", argv[0]);
      std::exit(0);
    } else if (auto v = value("--robots")) {
      o.robots = fs::path(*v);
    } else if (auto r = value("--runs")) {
      o.runs = count(*r);
    } else if (auto f = value("--filter")) {
      o.filter = *f;
    } else if (auto s = value("--sections")) {
      o.sections = count(*s);
    } else if (a == "--no-generated") {
      o.generated = false;
    } else {
      usage_error(argv[0], "unrecognized argument: " + a);
    }
  }
  return o;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// "[timing] <label> <seconds> s" lines; a label seen twice in one run sums.
std::map<std::string, double> sections_of(const fs::path& err) {
  std::map<std::string, double> out;
  std::ifstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[timing] ", 0) != 0) continue;
    const auto s = line.rfind(" s");
    if (s == std::string::npos) continue;
    const std::string body = line.substr(9, s - 9);
    const auto space = body.rfind(' ');
    if (space == std::string::npos) continue;
    try {
      out[body.substr(0, space)] += std::stod(body.substr(space + 1));
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::vector<Case> robot_cases(const fs::path& robots, const fs::path& scratch) {
  std::vector<Case> cases;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(robots))
    if (entry.is_directory() && fs::exists(entry.path() / "assembly.obj.xz")) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  for (const auto& dir : dirs) {
    const std::string name = dir.filename().string();
    const fs::path obj = scratch / name / "assembly.obj";
    fs::create_directories(obj.parent_path());
    {  // xz -dc into the file, spawned without a shell
      const std::string xz = (dir / "assembly.obj.xz").string();
      std::vector<char*> argv = {const_cast<char*>("xz"), const_cast<char*>("-dc"), const_cast<char*>(xz.c_str()),
                                 nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, obj.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      pid_t pid = 0;
      const int rc = posix_spawnp(&pid, "xz", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot decompress " + xz);
    }
    cases.push_back({name, obj});
  }
  return cases;
}

std::vector<Case> generated_cases(const fs::path& scratch) {
  std::vector<Case> cases;
  cases.push_back({"generated_exported_arm",
                   kinemora::bench::write_arm(scratch / "generated_exported_arm" / "exported_arm.obj", {.per_facet = true})});
  std::vector<kinemora::testing::BoxSpec> boxes;
  constexpr double kSide = 20.0;  // mm
  for (int k = 0; k < 200; ++k) {
    const double x = kSide * (k % 10), y = kSide * ((k / 10) % 10), z = kSide * (k / 100);
    boxes.push_back({"block_" + std::to_string(k), {x, y, z}, {x + kSide, y + kSide, z + kSide}});
  }
  cases.push_back({"generated_blocks_200",
                   kinemora::testing::write_obj(scratch / "generated_blocks_200" / "blocks_200.obj", boxes)});
  return cases;
}

// "direct, same bytes as the exporter" or what differs.
std::string scene_check(const fs::path& file) {
  const auto parts = kinemora::ingest::load_assembly(file);
  bool direct = false;
  const std::string bytes = kinemora::ingest::encode_parts_scene(parts, &direct);
  const bool same = bytes == kinemora::ingest::encode_parts_scene_with_assimp(parts);
  return std::string(direct ? "direct" : "through the exporter") + ", " +
         (same ? "same bytes as the exporter" : "BYTES DIFFER from the exporter");
}

void bench_case(const Case& c, const Options& o, const fs::path& cli, const fs::path& scratch) {
  const fs::path work = scratch / c.name;
  fs::create_directories(work);
  const fs::path out = work / "out", err = work / "convert.err";
  std::vector<double> rw, rc, rm, cw, cc, cm, ratio_wall, ratio_cpu, ratio_mem;
  std::map<std::string, std::vector<double>> sections;
  setenv("KINEMORA_TIMINGS", "1", 1);
  const std::vector<std::string> read_args = {"assimp", "info", c.file.string()};
  const std::vector<std::string> convert_args = {cli.string(), "convert", c.file.string(), "-o", out.string()};
  // One untimed pass of each: file cache and the libraries warm.
  run_child(read_args, work, std::nullopt);
  fs::remove_all(out);
  run_child(convert_args, work, err);
  for (int r = 0; r < o.runs; ++r) {
    Usage read, conv;
    fs::remove_all(out);
    if (r % 2 == 0) {
      read = run_child(read_args, work, std::nullopt);
      conv = run_child(convert_args, work, err);
    } else {
      conv = run_child(convert_args, work, err);
      read = run_child(read_args, work, std::nullopt);
    }
    rw.push_back(read.wall), rc.push_back(read.cpu), rm.push_back(read.peak_mib);
    cw.push_back(conv.wall), cc.push_back(conv.cpu), cm.push_back(conv.peak_mib);
    ratio_wall.push_back(conv.wall / read.wall);
    ratio_cpu.push_back(read.cpu > 0 ? conv.cpu / read.cpu : 0.0);
    ratio_mem.push_back(conv.peak_mib / read.peak_mib);
    for (const auto& [label, s] : sections_of(err)) sections[label].push_back(s);
  }
  std::printf("%-24s %7.3f %7.3f %6.2fx | %7.3f %7.3f %6.2fx | %6.0f %6.0f %5.2fx\n", c.name.c_str(), median(rw),
              median(cw), median(ratio_wall), median(rc), median(cc), median(ratio_cpu), median(rm), median(cm),
              median(ratio_mem));
  std::printf("    parts scene: %s\n", scene_check(c.file).c_str());
  std::vector<std::pair<double, std::string>> by_time;
  for (const auto& [label, v] : sections) by_time.emplace_back(median(v), label);
  std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double wall = median(cw);
  int shown = 0;
  for (const auto& [s, label] : by_time) {
    if (shown++ >= o.sections || s < 0.01 * wall) break;
    std::printf("    %-52s %7.3f s\n", label.c_str(), s);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "tarvell-urdf";
  kinemora::testing::TempDir scratch;
  try {
    std::vector<Case> cases;
    if (o.robots) {
      auto real = robot_cases(*o.robots, scratch.path());
      cases.insert(cases.end(), real.begin(), real.end());
    }
    if (o.generated) {
      auto gen = generated_cases(scratch.path());
      cases.insert(cases.end(), gen.begin(), gen.end());
    }
    std::printf("medians of %d paired runs; read = `assimp info`, convert = tarvell-urdf convert\n", o.runs);
    std::printf("%-24s %7s %7s %7s | %7s %7s %7s | %6s %6s %6s\n", "case", "read_s", "conv_s", "wall", "rcpu_s",
                "ccpu_s", "cpu", "r_MiB", "c_MiB", "mem");
    for (const auto& c : cases) {
      if (!o.filter.empty() && c.name.find(o.filter) == std::string::npos) continue;
      bench_case(c, o, cli, scratch.path());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
