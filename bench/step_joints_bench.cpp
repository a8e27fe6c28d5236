// How much B-rep evidence helps joint inference on STEP input: the pin
// (revolute) and slider (prismatic) assemblies of step_joint_assemblies.hpp
// are written to out/step_bench under the working folder, each file read
// twice, once as the reader gives it and once with every part's B-rep
// features removed, and joint inference run on both readings. The first
// predicted joint counts as a hit when its kind is exactly the expected one;
// for B-rep hits the angle to the known axis is collected.
//
// Usage: kinemora_bench_step_joints (no options but --help, and
// --write-cases DIR, which writes the scorecard's labelled STEP case set
// into DIR and does nothing else). Prints one line per
// assembly and, after "=== AGGREGATE ===", the mesh-only and B-rep recall of
// each grid with the B-rep median axis error. Any failure ends the run with
// a non-zero status and no aggregate.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/derive_stage.hpp"
#include "kinemora/pipeline/infer_parts.hpp"
#include "kinemora/pipeline/services.hpp"
#include "step_joint_assemblies.hpp"

namespace {

namespace fs = std::filesystem;
using kinemora::Triple;

struct Prediction {
  std::string kind;  // "none" when inference gave no joint
  std::optional<double> axis_err_deg;
};

// The first inferred joint of the parts, against the known axis.
Prediction predict(std::vector<kinemora::AssemblyPart> parts, const Triple& known_axis) {
  const auto joints = kinemora::pipeline::infer_joints(
      parts, {}, nullptr, {kinemora::pipeline::EnvironmentSwitches::from_environment().use_ml},
      kinemora::pipeline::default_services().derive.joint_models);
  if (joints.empty()) return {"none", std::nullopt};
  const auto& first = joints.front();
  std::optional<double> err;
  if (first.axis) err = kinemora::benchmark::axis_angle_deg(*first.axis, known_axis);
  return {std::string(kinemora::to_string(first.kind)), err};
}

std::optional<double> upper_median_2(std::vector<double> xs) {
  if (xs.empty()) return std::nullopt;
  std::sort(xs.begin(), xs.end());
  return kinemora::round_half_even(xs[xs.size() / 2], 2);
}

std::string pad(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

std::string axis_text(const Triple& a) {
  std::string out = "(";
  for (int i = 0; i < 3; ++i)
    out += (i ? ", " : "") + kinemora::shortest_repr(kinemora::round_half_even(a[i], 2));
  return out + ")";
}

struct GridResult {
  int mesh_rec = 0, brep_rec = 0;
  std::vector<double> brep_err;
};

GridResult run_grid(const std::string& label, const std::string& prefix, std::size_t rows,
                    const std::function<Triple(const fs::path&, std::size_t)>& generate,
                    const std::string& expected, const fs::path& out_dir) {
  GridResult r;
  std::cout << "\n--- " << label << " (expected: " << expected << ", n=" << rows << ") ---\n";
  for (std::size_t i = 0; i < rows; ++i) {
    char idx[24];  // room for any size_t
    std::snprintf(idx, sizeof idx, "%02zu", i);
    const fs::path path = out_dir / (prefix + "_" + idx + ".step");
    const Triple known = generate(path, i);
    const Prediction brep = predict(kinemora::ingest::load_step_assembly(path), known);
    auto mesh_parts = kinemora::ingest::load_step_assembly(path);
    for (auto& p : mesh_parts) p.mesh.brep.reset();
    const Prediction mesh = predict(std::move(mesh_parts), known);
    if (mesh.kind == expected) ++r.mesh_rec;
    const bool hit = brep.kind == expected;
    if (hit) {
      ++r.brep_rec;
      if (brep.axis_err_deg) r.brep_err.push_back(*brep.axis_err_deg);
    }
    std::cout << "  " << prefix << "_" << idx << " axis=" << pad(axis_text(known), 18) << " mesh=" << pad(mesh.kind, 9)
              << " brep=" << pad(brep.kind, 9);
    if (hit && brep.axis_err_deg) std::cout << " (" << kinemora::format_fixed(*brep.axis_err_deg, 1) << " deg)";
    std::cout << "\n" << std::flush;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "usage: " << argv[0] << " [--write-cases DIR]\n\nWrites the pin and slider assemblies to "
                 "out/step_bench and compares joint inference with and without B-rep features.\n"
                 "--write-cases DIR writes the scorecard's STEP cases and their cases.json into DIR instead.\n";
    return 0;
  }
  // The scorecard's shipped STEP cases (data/benchmark/step_cases) are
  // written this way.
  if (argc == 3 && std::string(argv[1]) == "--write-cases") {
    try {
      kinemora::bench::write_step_case_set(argv[2]);
      std::cout << "Wrote " << (fs::path(argv[2]) / "cases.json").string() << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << argv[0] << ": error: " << e.what() << "\n";
      return 1;
    }
  }
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << "\n" << argv[0] << ": error: unrecognized arguments:";
    for (int i = 1; i < argc; ++i) std::cerr << " " << argv[i];
    std::cerr << "\n";
    return 2;
  }
  using namespace kinemora::bench;
  try {
    const fs::path out_dir = fs::path("out") / "step_bench";
    kinemora::make_directories(out_dir);
    const GridResult pin = run_grid(
        "REVOLUTE pin joints", "pin", kPinGrid.size(),
        [](const fs::path& p, std::size_t i) { return pin_assembly(p, kPinGrid[i]); }, "revolute", out_dir);
    const GridResult sld = run_grid(
        "PRISMATIC slider joints", "sld", kSliderGrid.size(),
        [](const fs::path& p, std::size_t i) { return slider_assembly(p, kSliderGrid[i]); }, "prismatic", out_dir);
    const auto median_text = [](const std::vector<double>& xs) {
      const auto m = upper_median_2(xs);
      return m ? kinemora::shortest_repr(*m) : std::string("None");
    };
    std::cout << "\n=== AGGREGATE ===\n";
    std::cout << "  REVOLUTE : mesh-only recall " << pin.mesh_rec << "/" << kPinGrid.size() << "   B-Rep recall "
              << pin.brep_rec << "/" << kPinGrid.size() << "  axis_median_deg=" << median_text(pin.brep_err) << "\n";
    std::cout << "  PRISMATIC: mesh-only recall " << sld.mesh_rec << "/" << kSliderGrid.size() << "   B-Rep recall "
              << sld.brep_rec << "/" << kSliderGrid.size() << "  axis_median_deg=" << median_text(sld.brep_err)
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": error: " << e.what() << "\n";
    return 1;
  }
}
