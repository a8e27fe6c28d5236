#pragma once
// A servo-arm-like OBJ for the benchmarks: `links` stacked cylinders of
// `sides` sides and `rings` rings each, in millimetres, one object per link
// ("link_<k>"). Shared: each surface point written once, faces index them
// (20 links of 256 x 40: about 420,000 triangles, 15 MB). Per facet: as
// exporters that write triangle soup do (STL-to-OBJ, many CAD exports),
// every triangle has its own three vertices at six decimals, so the file is
// as large as a real export of that size (about 50 MB) and the weld has the
// whole job.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"

namespace kinemora::bench {

struct ArmShape {
  int links = 20;
  int sides = 256;
  int rings = 40;
  bool per_facet = false;
};

// The in-memory size of the arm's meshes once loaded and welded (double
// coordinates, 64-bit indices), in bytes.
inline double arm_mesh_bytes(const ArmShape& s) {
  const double vertices = (s.rings + 1.0) * s.sides + 2.0, faces = 2.0 * s.rings * s.sides + 2.0 * s.sides;
  return s.links * (vertices * 3 * sizeof(double) + faces * 3 * sizeof(std::int64_t));
}

inline std::filesystem::path write_arm(const std::filesystem::path& file, const ArmShape& shape) {
  namespace fs = std::filesystem;
  const int kSides = shape.sides, kRings = shape.rings, kLinks = shape.links;
  const bool per_facet = shape.per_facet;
  fs::create_directories(file.parent_path());
  std::string text;
  long next = 1;  // the next vertex number
  char line[160];
  std::vector<std::array<double, 3>> ring;
  for (int p = 0; p < kLinks; ++p) {
    const double r = 20.0 - 0.5 * (p % 20), h = 60.0, z0 = h * p;
    text += "o link_" + std::to_string(p) + "\n";
    ring.clear();
    for (int i = 0; i <= kRings; ++i)
      for (int k = 0; k < kSides; ++k) {
        const double a = 2.0 * 3.141592653589793 * k / kSides;
        ring.push_back({r * std::cos(a), r * std::sin(a), z0 + h * i / kRings});
      }
    ring.push_back({0, 0, z0});
    ring.push_back({0, 0, z0 + h});
    const long bottom = (kRings + 1) * kSides, top = bottom + 1;
    std::vector<std::array<long, 3>> faces;
    for (int i = 0; i < kRings; ++i)
      for (int k = 0; k < kSides; ++k) {
        const long a = i * kSides + k, b = i * kSides + (k + 1) % kSides, c = a + kSides, d = b + kSides;
        faces.push_back({a, b, d});
        faces.push_back({a, d, c});
      }
    for (int k = 0; k < kSides; ++k) {
      const long n = (k + 1) % kSides;
      faces.push_back({bottom, n, k});
      faces.push_back({top, kRings * kSides + k, kRings * kSides + n});
    }
    if (!per_facet) {
      for (const auto& v : ring) {
        std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", v[0], v[1], v[2]);
        text += line;
      }
      for (const auto& f : faces) {
        std::snprintf(line, sizeof line, "f %ld %ld %ld\n", next + f[0], next + f[1], next + f[2]);
        text += line;
      }
      next += static_cast<long>(ring.size());
      continue;
    }
    for (const auto& f : faces) {
      for (const long corner : f) {
        const auto& v = ring[static_cast<std::size_t>(corner)];
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", v[0], v[1], v[2]);
        text += line;
      }
      std::snprintf(line, sizeof line, "f %ld %ld %ld\n", next, next + 1, next + 2);
      text += line;
      next += 3;
    }
  }
  kinemora::write_text_atomic(file, text);
  return file;
}

}  // namespace kinemora::bench
