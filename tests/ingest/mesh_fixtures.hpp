/*
 * Turns boxes into eight-vertex triangle meshes, then either hands them over in memory as meshes
 * and assembly parts or prints them as the bytes of a mesh file. Nearly everything starts at
 * box_mesh, so a box has the same corner order and winding in each format, and results from
 * different readers can be compared. The text formats go through string streams, while the binary
 * ones append fixed-width fields with put, where the C++ type of a value sets its size in the
 * file. The 3MF package is built on the stored zip writer, which in turn needs the checksum
 * function. The functions share no state and return their results by value, leaving it to the
 * caller to put them on disk.
 */
#pragma once
// Small mesh files written in code, one writer per format the loader reads.
// Every writer takes a list of named boxes (axis-aligned cubes as 8 vertices
// and 12 outward triangles) so a test states its geometry in one line.
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::testing {

// Callers fill this by position, as in {"cube", {0, 0, 0}, 1.0}, so the order of the fields
// matters. The min field is the lowest corner and size is the edge length along all three axes.
// The name shows up only in formats that have a place for it; binary STL, PLY and OFF drop it.
struct Box {
  std::string name;
  std::array<double, 3> min{0, 0, 0};
  double size = 1.0;
};

// Face entries are zero-based rows of v. Writers that join several boxes, or whose format counts
// from one, have to shift them.
struct BoxMesh {
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<int, 3>> f;
};

inline BoxMesh box_mesh(const Box& b) {
  BoxMesh m;
  // The bits of i pick the corner: bit 0 moves along x, bit 1 along y, bit 2 along z. For the unit
  // box at the origin, i = 5 (binary 101) gives (1, 0, 1). The face table below is written for
  // this numbering, so changing one means changing the other.
  for (int i = 0; i < 8; ++i)
    m.v.push_back({b.min[0] + ((i & 1) ? b.size : 0), b.min[1] + ((i & 2) ? b.size : 0),
                   b.min[2] + ((i & 4) ? b.size : 0)});
  // Outward (counter-clockwise seen from outside) triangles.
  m.f = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
         {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// Copies element by element because the nested arrays hold int and double while the target is an
// Eigen matrix with its own scalar types. The indices stay zero-based and unshifted.
inline geometry::TriMesh to_trimesh(const BoxMesh& m) {
  geometry::TriMesh t;
  t.vertices.resize(static_cast<Eigen::Index>(m.v.size()), 3);
  t.faces.resize(static_cast<Eigen::Index>(m.f.size()), 3);
  for (std::size_t r = 0; r < m.v.size(); ++r)
    for (int k = 0; k < 3; ++k) t.vertices(static_cast<Eigen::Index>(r), k) = m.v[r][k];
  for (std::size_t r = 0; r < m.f.size(); ++r)
    for (int k = 0; k < 3; ++k) t.faces(static_cast<Eigen::Index>(r), k) = m.f[r][k];
  return t;
}

// The box name is left empty because a TriMesh built here carries only vertices and faces;
// box_part adds a name afterwards.
inline geometry::TriMesh box_trimesh(std::array<double, 3> min, double size) {
  return to_trimesh(box_mesh({"", min, size}));
}

// Sets just the name, vertices and faces. Every other member of the part keeps its default, so a
// test that depends on one must set it itself.
inline AssemblyPart part_of(const std::string& name, const geometry::TriMesh& mesh) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = mesh.vertices;
  p.mesh.faces = mesh.faces;
  return p;
}

inline AssemblyPart box_part(const std::string& name, std::array<double, 3> min, double size) {
  return part_of(name, box_trimesh(min, size));
}

// Several meshes as one (vertex indices offset).
inline geometry::TriMesh concat(const std::vector<geometry::TriMesh>& meshes) {
  // The first pass only adds up the rows so that each matrix is sized once; the second fills in
  // blocks. An empty list gives two matrices with no rows.
  geometry::TriMesh out;
  Eigen::Index nv = 0, nf = 0;
  for (const auto& m : meshes) nv += m.vertices.rows(), nf += m.faces.rows();
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Eigen::Index v = 0, f = 0;
  for (const auto& m : meshes) {
    out.vertices.middleRows(v, m.vertices.rows()) = m.vertices;
    // Adding v, the number of vertices already copied, keeps each face on its own mesh's vertices.
    // With two boxes the second is shifted by 8, so its face (0, 2, 1) becomes (8, 10, 9). This
    // has to happen before v is advanced.
    out.faces.middleRows(f, m.faces.rows()) = m.faces.array() + v;
    v += m.vertices.rows();
    f += m.faces.rows();
  }
  return out;
}

// An open, flat grid of `nx` x `ny` unit squares (two triangles each) at
// height z, starting at x0.
inline geometry::TriMesh grid_trimesh(int nx, int ny, double x0 = 0.0, double z = 0.0) {
  geometry::TriMesh t;
  // Neighbouring squares share their vertices, so a 2 x 1 grid has 3 * 2 = 6 of them and not 8.
  // Rows run along x first, which puts the point (i, j) at index j * (nx + 1) + i.
  t.vertices.resize((nx + 1) * (ny + 1), 3);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) t.vertices.row(j * (nx + 1) + i) << x0 + i, j, z;
  t.faces.resize(2 * nx * ny, 3);
  int f = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // The four corners of a square: a at its low corner, b one step in x, c one step in y, d
      // across from a. In a 2 x 1 grid the square i = 1 has a = 1, b = 2, c = 4, d = 5, giving (1,
      // 2, 5) and (1, 5, 4). Both wind counter-clockwise seen from above, so the normals point to
      // +z.
      const std::int64_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      t.faces.row(f++) << a, b, d;
      t.faces.row(f++) << a, d, c;
    }
  return t;
}

// Appends the bytes of value as they lie in memory, so T must be trivially copyable and the byte
// order is the host's. The STL, glTF and zip layouts are little-endian, which a little-endian host
// matches. T also fixes the field width: an untyped 0 would take the size of an int, hence the
// explicit types at the calls.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Binary STL of every box's triangles in one file.
inline std::string binary_stl(const std::vector<Box>& boxes) {
  // The 80-byte header is filled with spaces, so it does not start with "solid", the word that
  // marks an ASCII STL.
  std::string out(80, ' ');
  std::uint32_t n = 0;
  // The triangle count stands before the triangles, so it is summed in a pass of its own. One box
  // gives 12 triangles and a file of 80 + 4 + 12 * 50 = 684 bytes.
  for (const auto& b : boxes) n += static_cast<std::uint32_t>(box_mesh(b).f.size());
  put(out, n);
  for (const auto& b : boxes) {
    const auto m = box_mesh(b);
    for (const auto& t : m.f) {
      // A zero normal leaves the vertex order as the only record of which side is outside. A
      // triangle record is 12 bytes of normal, 36 of corners and the 2-byte attribute count, 50 in
      // total.
      for (int k = 0; k < 3; ++k) put(out, 0.0f);
      for (int c : t)
        for (int k = 0; k < 3; ++k) put(out, static_cast<float>(m.v[c][k]));
      put(out, std::uint16_t{0});
    }
  }
  return out;
}

// ASCII STL with one "solid" block per box.
inline std::string ascii_stl(const std::vector<Box>& boxes) {
  std::ostringstream s;
  for (const auto& b : boxes) {
    const auto m = box_mesh(b);
    // The name goes on the solid and endsolid lines alike. Coordinates use the stream's default
    // precision of six significant digits, so a value such as 0.1234567 is rounded in the file.
    s << "solid " << b.name << "\n";
    for (const auto& t : m.f) {
      s << " facet normal 0 0 0\n  outer loop\n";
      for (int c : t) s << "   vertex " << m.v[c][0] << " " << m.v[c][1] << " " << m.v[c][2] << "\n";
      s << "  endloop\n endfacet\n";
    }
    s << "endsolid " << b.name << "\n";
  }
  return s.str();
}

// OBJ with one "o" object per box; faces as quads where `quads` (triangulated
// by the reader).
inline std::string obj_file(const std::vector<Box>& boxes) {
  std::ostringstream s;
  // OBJ counts vertices from 1 and keeps counting across objects. Vertex 0 of the first box is
  // therefore 1, and after the step of 8 below vertex 0 of the second box is 9.
  int base = 1;
  for (const auto& b : boxes) {
    const auto m = box_mesh(b);
    s << "o " << b.name << "\n";
    for (const auto& p : m.v) s << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (const auto& t : m.f) s << "f " << t[0] + base << " " << t[1] + base << " " << t[2] + base << "\n";
    base += 8;
  }
  return s.str();
}

// Joins the boxes into a single ASCII mesh, so their names and boundaries are not recorded. With
// with_faces false both the face element in the header and the face lines are left out, which
// gives a plain point cloud; the two must go together, as the header announces what follows.
inline std::string ply_file(const std::vector<Box>& boxes, bool with_faces = true) {
  BoxMesh all;
  for (const auto& b : boxes) {
    const auto m = box_mesh(b);
    // Taken before the insert, so it is the index that this box's vertex 0 is about to get: 0 for
    // the first box, 8 for the second.
    const int base = static_cast<int>(all.v.size());
    all.v.insert(all.v.end(), m.v.begin(), m.v.end());
    for (auto t : m.f) all.f.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  std::ostringstream s;
  s << "ply\nformat ascii 1.0\nelement vertex " << all.v.size()
    << "\nproperty float x\nproperty float y\nproperty float z\n";
  if (with_faces) s << "element face " << all.f.size() << "\nproperty list uchar int vertex_indices\n";
  s << "end_header\n";
  for (const auto& p : all.v) s << p[0] << " " << p[1] << " " << p[2] << "\n";
  if (with_faces)
    for (const auto& t : all.f) s << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
  return s.str();
}

// Merges the boxes as the PLY writer does, with base read before the vertices are appended. The
// third number on the count line is the edge count, written as 0.
inline std::string off_file(const std::vector<Box>& boxes) {
  BoxMesh all;
  for (const auto& b : boxes) {
    const auto m = box_mesh(b);
    const int base = static_cast<int>(all.v.size());
    all.v.insert(all.v.end(), m.v.begin(), m.v.end());
    for (auto t : m.f) all.f.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  std::ostringstream s;
  s << "OFF\n" << all.v.size() << " " << all.f.size() << " 0\n";
  for (const auto& p : all.v) s << p[0] << " " << p[1] << " " << p[2] << "\n";
  for (const auto& t : all.f) s << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
  return s.str();
}

// glTF 2.0: one unit cube mesh "cube" instanced by one node per translation
// (nodes named "inst_<i>"), plus a node "wire" holding a line-only mesh.
struct GltfFiles {
  std::string json;           // the .gltf text (buffer uri "data.bin")
  std::string json_embedded;  // the .gltf text with the buffer as a data: URI
  std::string bin;            // the buffer
  std::string glb;   // the same scene as one .glb
};

// The geometry buffer is the same for any list of translations; only the node list changes. An
// empty list still gives a valid scene that holds just the wire node.
inline GltfFiles gltf_instanced_cubes(const std::vector<std::array<double, 3>>& translations) {
  const auto m = box_mesh({"cube", {0, 0, 0}, 1.0});
  std::string bin;
  for (const auto& p : m.v)
    for (double c : p) put(bin, static_cast<float>(c));
  // Eight corners of three 4-byte floats put the indices at byte 96. The 36 two-byte indices end
  // at 168, already a multiple of four, which the float data after them needs for alignment.
  const std::size_t idx_offset = bin.size();
  for (const auto& t : m.f)
    for (int c : t) put(bin, static_cast<std::uint16_t>(c));
  while (bin.size() % 4) bin.push_back('\0');
  const std::size_t line_offset = bin.size();
  // The two ends of a line from the origin to (0, 0, 5), 24 bytes that bring the buffer to 192.
  // The wire mesh draws them in mode 1 (lines), so a loader finds a node whose mesh has no
  // triangles.
  for (float c : {0.f, 0.f, 0.f, 0.f, 0.f, 5.f}) put(bin, c);

  // Builds the JSON text around one varying piece: buffer is the uri member with its trailing
  // comma, or empty, and is placed straight before byteLength.
  auto body = [&](const std::string& buffer) {
    std::ostringstream s;
    s << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
    // Runs to translations.size() inclusive because the wire node follows the instances. Two
    // translations list the nodes 0, 1 and 2.
    for (std::size_t i = 0; i <= translations.size(); ++i) s << (i ? "," : "") << i;
    s << "]}],\"nodes\":[";
    for (std::size_t i = 0; i < translations.size(); ++i)
      s << "{\"name\":\"inst_" << i << "\",\"mesh\":0,\"translation\":[" << translations[i][0] << ","
        << translations[i][1] << "," << translations[i][2] << "]},";
    s << "{\"name\":\"wire\",\"mesh\":1}],";
    s << "\"meshes\":[{\"name\":\"cube\",\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
         "\"mode\":4}]},{\"name\":\"wire\",\"primitives\":[{\"attributes\":{\"POSITION\":2},\"mode\":1}]}],";
    s << "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":8,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,1]},"
         "{\"bufferView\":1,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"},"
         "{\"bufferView\":2,\"componentType\":5126,\"count\":2,\"type\":\"VEC3\",\"min\":[0,0,0],"
         "\"max\":[0,0,5]}],";
    // The lengths 96, 72 and 24 are written out and must match the data appended above, while the
    // offsets are taken from the buffer as it was built. A change to the cube or the line has to
    // be made in these lengths and in the accessor counts too.
    s << "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":96},"
         "{\"buffer\":0,\"byteOffset\":"
      << idx_offset << ",\"byteLength\":72},{\"buffer\":0,\"byteOffset\":" << line_offset
      << ",\"byteLength\":24}],";
    s << "\"buffers\":[{" << buffer << "\"byteLength\":" << bin.size() << "}]}";
    return s.str();
  };
  GltfFiles out;
  out.bin = bin;
  out.json = body("\"uri\":\"data.bin\",");
  out.json_embedded = body("\"uri\":\"data:application/octet-stream;base64," + base64_encode(bin) + "\",");
  // Without a uri the first buffer refers to the binary chunk of the .glb. The padding with spaces
  // keeps the JSON valid and its chunk length a multiple of four.
  std::string json = body("");
  while (json.size() % 4) json.push_back(' ');
  std::string glb = "glTF";
  put(glb, std::uint32_t{2});
  // The length of the whole file: a 12-byte header plus two chunks, each with 8 bytes for its
  // length and type. A JSON chunk of 1000 bytes and the 192-byte buffer give 1220.
  put(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put(glb, static_cast<std::uint32_t>(json.size()));
  glb += "JSON";
  glb += json;
  put(glb, static_cast<std::uint32_t>(bin.size()));
  // The explicit count of 4 keeps the zero byte that ends the chunk type; appending the literal as
  // a C string would stop after "BIN".
  glb.append("BIN\0", 4);
  glb += bin;
  out.glb = glb;
  return out;
}

// COLLADA with one geometry per box, each placed by a node of the box's name
// (translated by +10 in x), and a Z_UP asset that must not rotate anything.
inline std::string dae_file(const std::vector<Box>& boxes) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
       "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Z_UP</up_axis></asset>\n"
       "<library_geometries>\n";
  // Geometries are called g0, g1 and so on, while the box's name appears only on its node, so a
  // test can tell which of the two a loader reports.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto m = box_mesh(boxes[i]);
    s << "<geometry id=\"g" << i << "\" name=\"g" << i << "\"><mesh><source id=\"g" << i
      << "-pos\"><float_array id=\"g" << i << "-arr\" count=\"24\">";
    for (const auto& p : m.v) s << p[0] << " " << p[1] << " " << p[2] << " ";
    s << "</float_array><technique_common><accessor source=\"#g" << i
      << "-arr\" count=\"8\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
         "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
      << "<vertices id=\"g" << i << "-vtx\"><input semantic=\"POSITION\" source=\"#g" << i
      << "-pos\"/></vertices><triangles count=\"12\"><input semantic=\"VERTEX\" source=\"#g" << i
      << "-vtx\" offset=\"0\"/><p>";
    for (const auto& t : m.f) s << t[0] << " " << t[1] << " " << t[2] << " ";
    s << "</p></triangles></mesh></geometry>\n";
  }
  s << "</library_geometries>\n<library_visual_scenes><visual_scene id=\"Scene\" name=\"Scene\">\n";
  // The matrix is written row by row, with the x shift fourth in the first row. A unit box at the
  // origin lands at x = 10 to 11, so a loader that ignores node transforms is noticed.
  for (std::size_t i = 0; i < boxes.size(); ++i)
    s << "<node id=\"n" << i << "\" name=\"" << boxes[i].name
      << "\"><matrix>1 0 0 10 0 1 0 0 0 0 1 0 0 0 0 1</matrix><instance_geometry url=\"#g" << i
      << "\"/></node>\n";
  s << "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#Scene\"/></scene>\n"
       "</COLLADA>\n";
  return s.str();
}

// The CRC-32 that zip uses, worked out bit by bit without a table. Empty data gives 0, and
// "123456789" gives 0xCBF43926. Reading the bytes as unsigned char matters: a negative char would
// spread its sign into the upper bits of crc.
inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip archive with every entry stored (no compression).
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    // Read before the local header is written, because the central record must point at the start
    // of that header. A first entry with a 5-byte name and 10 bytes of data takes 30 + 5 + 10, so
    // the second starts at 45.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint16_t>(name.size());
    put(out, std::uint32_t{0x04034b50});
    put(out, std::uint16_t{20});
    put(out, std::uint16_t{0});
    put(out, std::uint16_t{0});
    put(out, std::uint16_t{0});
    // The DOS date field packs the month from bit 5 and the day in the low bits, so 0x21 is month
    // 1, day 1. Zero would name no real day.
    put(out, std::uint16_t{0x21});
    put(out, crc);
    // Written twice, as the compressed and the plain size, which are equal for a stored entry.
    put(out, size);
    put(out, size);
    put(out, name_len);
    put(out, std::uint16_t{0});
    out += name;
    out += data;
    // The central record repeats the fields of the local header and adds its own, ending in the
    // offset. It is gathered in a separate string because the directory comes after the last
    // entry's data.
    put(central, std::uint32_t{0x02014b50});
    put(central, std::uint16_t{20});
    put(central, std::uint16_t{20});
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0x21});
    put(central, crc);
    put(central, size);
    put(central, size);
    put(central, name_len);
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0});
    put(central, std::uint16_t{0});
    put(central, std::uint32_t{0});
    put(central, offset);
    central += name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record lets a reader find the directory from the back of the file. The entry count is
  // 16 bits wide and appears twice, for this disk and for the whole archive.
  put(out, std::uint32_t{0x06054b50});
  put(out, std::uint16_t{0});
  put(out, std::uint16_t{0});
  put(out, static_cast<std::uint16_t>(entries.size()));
  put(out, static_cast<std::uint16_t>(entries.size()));
  put(out, static_cast<std::uint32_t>(central.size()));
  put(out, cd_offset);
  put(out, std::uint16_t{0});
  return out;
}

// 3MF package with one object per box, each placed once by a build item
// unless `place_boxes` is false. `unit` is the model's unit attribute; empty
// leaves it out. `more_objects` and `more_items` are written after the boxes'
// objects and build items, as they stand.
inline std::string three_mf_file(const std::vector<Box>& boxes, const std::string& unit = "millimeter",
                                 const std::string& more_objects = "", const std::string& more_items = "",
                                 bool place_boxes = true) {
  std::ostringstream model;
  model << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model"
        << (unit.empty() ? std::string() : " unit=\"" + unit + "\"")
        << " xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto m = box_mesh(boxes[i]);
    // Object ids start at 1, so box i has id i + 1 and the build items below use the same sum.
    // Objects passed in more_objects need ids above boxes.size() to stay unique.
    model << "<object id=\"" << i + 1 << "\" type=\"model\" name=\"" << boxes[i].name
          << "\"><mesh><vertices>";
    for (const auto& p : m.v) model << "<vertex x=\"" << p[0] << "\" y=\"" << p[1] << "\" z=\"" << p[2] << "\"/>";
    model << "</vertices><triangles>";
    for (const auto& t : m.f) model << "<triangle v1=\"" << t[0] << "\" v2=\"" << t[1] << "\" v3=\"" << t[2] << "\"/>";
    model << "</triangles></mesh></object>";
  }
  model << more_objects << "</resources><build>";
  // With place_boxes false the boxes are still defined as objects, but they enter the build only
  // if more_objects or more_items refers to them.
  if (place_boxes)
    for (std::size_t i = 0; i < boxes.size(); ++i) model << "<item objectid=\"" << i + 1 << "\"/>";
  model << more_items << "</build></model>\n";
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
      "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  // The relationship tells a reader which member is the model. Its target has a leading slash and
  // must otherwise equal the name of the zip entry that holds the model text.
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  return stored_zip({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"3D/3dmodel.model", model.str()}});
}

}  // namespace kinemora::testing
