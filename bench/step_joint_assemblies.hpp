#pragma once
// Two-body STEP assemblies whose joint is known by construction, written
// through OpenCASCADE:
// - pin_assembly: a 40x40x10 mm block with a pin of radius pin_r standing on
//   its top face along Z (z 10..40), and a lever (lever_w x lever_d x 12,
//   z 19..31) with a bore of radial clearance 0.2 threaded on the pin: a
//   revolute joint about Z;
// - slider_assembly: a 40x40x20 mm block with a rectangular through-slot
//   along Z and a key (key_w x key_d x 8, z 6..14) 0.2 from each slot wall:
//   a prismatic joint along Z.
// Both bodies are then rotated by `angle_deg` (right-hand rule) about
// `rot_axis` through the origin, so the joint axis line passes through the
// origin along the returned unit direction. The file holds one compound,
// the fixed body first and the moving body second, in millimetres, without
// names or colours; the two bodies touch nowhere.
//
// build_step_cases writes the first `limit` rows of each grid (a negative
// limit leaves out that many rows at the end) as pin_NN.step and
// sld_NN.step into `out_dir` (created with its parents), or into a new
// folder "kinemora_step_bench_XXXXXX" of the system's temporary folder, left
// in place; reads each back with load_step_assembly and labels the first
// two parts with one joint ("revolute" or "prismatic", the generator's axis,
// no origin). A file that loads as fewer than two parts gives no case.
//
// Errors: std::runtime_error when a shape cannot be built or the STEP file
// cannot be transferred or written (no file is left half-written); the
// reader's StepIngestError when a written file cannot be read.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/benchmark/sample.hpp"
#include "kinemora/models.hpp"

namespace kinemora::bench {

struct PinRow {
  std::array<double, 3> rot_axis;
  double angle_deg;
  double lever_w, lever_d, pin_r;
};
struct SliderRow {
  std::array<double, 3> rot_axis;
  double angle_deg;
  double key_w, key_d;
};

// Eight orientations, the same in both grids row by row. Every pin leaves a
// wall of at least 0.8 mm on each side of its bore, so each lever is one
// solid.
extern const std::vector<PinRow> kPinGrid;
extern const std::vector<SliderRow> kSliderGrid;

Triple pin_assembly(const std::filesystem::path& out, const PinRow& row);
Triple slider_assembly(const std::filesystem::path& out, const SliderRow& row);

struct StepCase {
  std::string name;  // "pin_00" ... / "sld_00" ...
  std::vector<AssemblyPart> parts;
  std::vector<benchmark::GroundTruthJoint> gt_joints;
};

std::vector<StepCase> build_step_cases(const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                                       int limit = 4);

// The scorecard's shipped case set: build_step_cases into `dir` (created)
// and their labels as dir/cases.json (the form benchmark/step_cases.hpp
// reads).
void write_step_case_set(const std::filesystem::path& dir);

}  // namespace kinemora::bench
