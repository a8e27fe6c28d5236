#include "kinemora/geometry/stl.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <Eigen/Geometry>

#include "kinemora/fs.hpp"

namespace kinemora::geometry {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

void put_f32(std::string& out, double value) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

void put_vec(std::string& out, const Vec3& v) {
  for (int a = 0; a < 3; ++a) put_f32(out, v(a));
}

}  // namespace

std::string stl_binary_bytes(const TriMesh& mesh) {
  if (mesh.num_faces() > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    throw std::length_error("binary STL holds at most 4294967295 faces, not " +
                            std::to_string(mesh.num_faces()));
  }
  std::string out;
  out.reserve(84 + 50 * static_cast<std::size_t>(mesh.num_faces()));
  std::string header = "binary STL written by kinemora";
  header.resize(80, ' ');
  out += header;
  put_u32(out, static_cast<std::uint32_t>(mesh.num_faces()));
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 cross = (b - a).cross(c - a);
    const double length = cross.norm();
    put_vec(out, length > 0.0 && std::isfinite(length) ? Vec3(cross / length) : Vec3::Zero());
    put_vec(out, a);
    put_vec(out, b);
    put_vec(out, c);
    out.push_back('\0');
    out.push_back('\0');
  }
  return out;
}

void write_stl_binary(const std::filesystem::path& path, const TriMesh& mesh) {
  write_text_atomic(path, stl_binary_bytes(mesh));
}

}  // namespace kinemora::geometry
