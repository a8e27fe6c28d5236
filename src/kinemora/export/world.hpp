#pragma once
// A runnable SDFormat world, `<robot>.world.sdf`, around a written SDF model:
// physics (ode, 1 ms steps, real-time factor 1.0), gravity, a directional
// sun, an optional 50 m x 50 m ground plane, static obstacles in list order,
// and last the robot model itself, copied from the model file (its attributes
// and children unchanged, comments dropped) and optionally moved by a spawn
// pose, which becomes its first child when any spawn component exceeds 1e-9
// in magnitude.
//
// export_world(model_sdf_path, out_path, options):
//   1. creates out_path's parent directory (with ancestors);
//   2. reads the model file and takes the first direct child of its root
//      named "model"; none is an ExportError "<path> has no <model> to place
//      in a world";
//   3. builds the world and writes it with xml_document_text (the embedded
//      model re-indented with the rest), atomically, replacing any file.
// World numbers are ".6g" (world_number), unlike the model's nine digits.
// Obstacles: "box" writes all dims as its size, "sphere" the first as its
// radius, "cylinder" radius then length; any other shape an empty geometry.
// A sphere without dims or a cylinder with fewer than two is an ExportError,
// raised before anything is written. File and parse errors pass through.
// No state; any thread, for different outputs.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::formats {

struct Obstacle {
  std::string shape;          // "box", "sphere" or "cylinder" (exact)
  std::vector<double> dims;   // box: x y z edges; sphere: radius; cylinder: radius, length (m)
  Triple xyz{0.0, 0.0, 0.0};  // centre, world frame (m); never rotated
  std::string name = "obstacle";
  bool operator==(const Obstacle&) const = default;
};

struct WorldOptions {
  Triple gravity{0.0, 0.0, -9.81};  // m/s^2
  bool ground = true;
  Triple spawn_xyz{0.0, 0.0, 0.0};  // m
  std::vector<Obstacle> obstacles;
};

inline constexpr double kSpawnEpsilon = 1e-9;  // m

// ".6g" of each value, single blanks; negative zero keeps its sign.
std::string world_numbers(const std::vector<double>& values);

std::filesystem::path export_world(const std::filesystem::path& model_sdf_path,
                                   const std::filesystem::path& out_path, const WorldOptions& options = {});

}  // namespace kinemora::formats
