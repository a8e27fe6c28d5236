/*
 * Writes a mesh as binary STL and reads binary or ASCII STL back into a mesh. Both readers reduce
 * their input to a flat list of nine coordinates per face, which one shared helper numbers and
 * welds, because STL repeats corners instead of sharing vertices. The reader's entry point decides
 * between the formats and checks the binary length, which the binary reader relies on.
 */
#include "kinemora/geometry/stl.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/clean.hpp"

namespace kinemora::geometry {
namespace {

// Shifting instead of copying memory gives little-endian bytes on any host: 0x01020304 is stored
// as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// Narrows to float, so a coordinate that has no exact float value comes back slightly changed.
void put_f32(std::string& out, double value) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

void put_vec(std::string& out, const Vec3& v) {
  for (int a = 0; a < 3; ++a) put_f32(out, v(a));
}

// The caller must ensure that four bytes exist at this offset. The unsigned char cast keeps bytes
// of 0x80 and above from sign-extending into the higher bits.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])) << (8 * i);
  return value;
}

// Expects a multiple of nine numbers. Face i first gets its own vertices 3i to 3i + 2, so face 1
// uses 3, 4 and 5, and welding then joins the corners neighbours share.
TriMesh soup_to_mesh(const std::vector<double>& corners) {
  const Eigen::Index faces = static_cast<Eigen::Index>(corners.size() / 9);
  Vertices v(3 * faces, 3);
  Faces f(faces, 3);
  for (Eigen::Index i = 0; i < 3 * faces; ++i)
    for (int a = 0; a < 3; ++a) v(i, a) = corners[static_cast<std::size_t>(3 * i + a)];
  for (Eigen::Index i = 0; i < faces; ++i)
    for (int c = 0; c < 3; ++c) f(i, c) = 3 * i + c;
  return weld_vertices(make_mesh(std::move(v), std::move(f)));
}

TriMesh read_binary(std::string_view bytes) {
  const std::uint32_t n = get_u32(bytes, 80);
  std::vector<double> corners;
  corners.reserve(9 * static_cast<std::size_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    // A record is 50 bytes, and its first 12, the stored normal, are skipped. Record 1 starts at
    // 134 and its corners at 146; the two trailing attribute bytes are ignored.
    const std::size_t record = 84 + 50 * static_cast<std::size_t>(i);
    for (int k = 0; k < 9; ++k)
      corners.push_back(std::bit_cast<float>(get_u32(bytes, record + 12 + 4 * static_cast<std::size_t>(k))));
  }
  return soup_to_mesh(corners);
}

// Works word by word, so line breaks carry no meaning, and words other than the three keywords,
// such as the normal's numbers, are passed over.
TriMesh read_ascii(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  std::vector<double> corners;
  std::string word;
  int in_facet = -1;  // vertices seen in the open facet; -1 outside one
  while (in >> word) {
    if (word == "facet") {
      if (in_facet > 0) throw std::invalid_argument("STL facet with " + std::to_string(in_facet) + " vertices");
      in_facet = 0;
    } else if (word == "endfacet") {
      if (in_facet != 3) throw std::invalid_argument("STL facet with " + std::to_string(in_facet) + " vertices");
      in_facet = -1;
    } else if (word == "vertex") {
      if (in_facet < 0 || in_facet >= 3) throw std::invalid_argument("STL vertex outside a three-vertex facet");
      for (int a = 0; a < 3; ++a) {
        std::string number;
        if (!(in >> number)) throw std::invalid_argument("STL vertex without three numbers");
        std::size_t used = 0;
        double value = 0.0;
        try {
          value = std::stod(number, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        // The whole word must be consumed: for "1.5x" stod stops after 3 of 4 characters. A word
        // it cannot parse leaves used at 0, which never matches, as the word is not empty.
        if (used != number.size()) throw std::invalid_argument("STL vertex number '" + number + "' is not a number");
        corners.push_back(value);
      }
      ++in_facet;
    }
  }
  if (in_facet >= 0) throw std::invalid_argument("STL data ends inside a facet");
  return soup_to_mesh(corners);
}

}  // namespace

TriMesh read_stl_bytes(std::string_view bytes) {
  if (bytes.size() >= 84) {
    // Length is tested before the text, since a binary header may itself begin with "solid". The
    // 64-bit count keeps 50 * n from wrapping; two faces need exactly 184 bytes.
    const std::uint64_t n = get_u32(bytes, 80);
    if (bytes.size() == 84 + 50 * n) return read_binary(bytes);
  }
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && bytes.substr(start, 5) == "solid") return read_ascii(bytes);
  throw std::invalid_argument("not an STL file: " + std::to_string(bytes.size()) +
                              " bytes, neither a whole binary STL nor ASCII STL");
}

std::string stl_binary_bytes(const TriMesh& mesh) {
  if (mesh.num_faces() > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    throw std::length_error("binary STL holds at most 4294967295 faces, not " +
                            std::to_string(mesh.num_faces()));
  }
  std::string out;
  out.reserve(84 + 50 * static_cast<std::size_t>(mesh.num_faces()));
  std::string header = "binary STL written by kinemora";
  // Pads to exactly 80 bytes, so that the face count lands at the offset where readers expect it.
  header.resize(80, ' ');
  out += header;
  put_u32(out, static_cast<std::uint32_t>(mesh.num_faces()));
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 cross = (b - a).cross(c - a);
    const double length = cross.norm();
    // A zero or non-finite length would turn the division into NaN or meaningless values, so such
    // a face gets the zero normal.
    put_vec(out, length > 0.0 && std::isfinite(length) ? Vec3(cross / length) : Vec3::Zero());
    put_vec(out, a);
    put_vec(out, b);
    put_vec(out, c);
    // These two attribute bytes complete the record: 12 for the normal, 36 for the corners and 2
    // here make 50.
    out.push_back('\0');
    out.push_back('\0');
  }
  return out;
}

// The bytes are complete before the path is touched, so a mesh with too many faces throws without
// affecting an existing file.
void write_stl_binary(const std::filesystem::path& path, const TriMesh& mesh) {
  write_text_atomic(path, stl_binary_bytes(mesh));
}

}  // namespace kinemora::geometry
