#pragma once
// What the benchmark's assembly tests read back from OBJ text: the 12
// outward triangles of a box's corners and each object's box.
#include <array>
#include <map>
#include <sstream>
#include <string>

#include <Eigen/Geometry>

namespace kinemora::bench::testing {

// The 12 outward triangles of a box's corner indices (bit 0: x, bit 1: y, bit 2: z).
constexpr std::array<std::array<int, 3>, 12> kBoxFaces = {{{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6},
                                                           {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                                           {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}}};

// Per object, the box of its vertices.
inline std::map<std::string, Eigen::AlignedBox3d> boxes(const std::string& text) {
  std::map<std::string, Eigen::AlignedBox3d> out;
  std::istringstream in(text);
  std::string line, object;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0) object = line.substr(2);
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream v(line.substr(2));
    Eigen::Vector3d p;
    v >> p.x() >> p.y() >> p.z();
    out[object].extend(p);
  }
  return out;
}

}  // namespace kinemora::bench::testing
