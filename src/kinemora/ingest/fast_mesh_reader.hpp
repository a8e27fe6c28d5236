#pragma once
// The built-in reader of the heaviest mesh formats, OBJ and binary STL, read
// in the calling process without the mesh library.
//
// It gives exactly the geometry the mesh library's importers give for the
// same file (the same nodes carrying triangles, in the same order, with the
// same names, the same triangle corners in the same order and the same 32-bit
// coordinates), or nothing: every file outside the common subset it
// recognises is "not handled" (std::nullopt), and the caller reads it through
// the mesh library instead. Handled:
// - OBJ: lines "v x y z", "vt u v [w]", "vn x y z", triangles "f a b c"
//   (corners "v", "v/vt", "v//vn" or "v/vt/vn", one form per face, negative
//   indices relative to the lines read so far), "o name", "g name ...",
//   "usemtl name", "mtllib name", "s ...", "#" comments, blank lines, CRLF
//   line ends, tabs. Each "o" or "g" starts a node; triangles before the first
//   start a node named "defaultobject". Not handled: polygons of other than
//   three corners, lines and points, any other keyword, indented keywords,
//   indices that are zero, out of range or name a later line, repeated or
//   empty object names, line continuations, control characters, numbers in
//   any but the plain decimal form, a file without triangles.
// - Binary STL: a file of exactly 84 + 50 * count bytes (count > 0), which
//   the mesh library reads as binary whatever its header says; one node.
//   ASCII STL is not handled.
// Memory: nothing is allocated beyond the file's own bytes before its
// counts are known; a file whose reading (file, coordinates, corners and the
// expanded per-node arrays) would take more than `memory_budget` bytes is not
// handled, so the mesh library's reader reports the budget as it does.
// Parsing is bounds-checked; crafted input can only make it return nothing.
// Parsing runs on kinemora::parallel_for_index in fixed chunks of lines, so
// the result does not depend on the thread count.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::ingest {

struct FastMesh {
  // x, y, z per vertex, as the file gives them (32-bit, as the mesh library
  // keeps them).
  std::vector<float> positions;
  // 3 per triangle, file order: indices into positions. Empty when corner i
  // is vertex i (binary STL).
  std::vector<std::uint32_t> corners;
  struct Node {
    std::string name;
    std::size_t first_face = 0;  // the node's triangles: [first_face, end_face)
    std::size_t end_face = 0;
  };
  // Nodes that carry triangles, in order; together they cover every
  // triangle once, in file order.
  std::vector<Node> nodes;

  std::size_t num_faces() const { return nodes.empty() ? 0 : nodes.back().end_face; }
  std::uint32_t corner(std::size_t i) const { return corners.empty() ? static_cast<std::uint32_t>(i) : corners[i]; }

  // Gives the memory of the vertices before `vertex` and the triangles
  // before `face` back to the system while the arrays stay allocated: the
  // caller promises never to read them again (they read as zeros). Whole
  // pages only; a reader that has turned the first nodes into parts frees
  // what only they used.
  void drop_before(std::size_t vertex, std::size_t face);
};

std::optional<FastMesh> read_fast_obj(std::string_view text, std::uint64_t memory_budget);
std::optional<FastMesh> read_fast_binary_stl(std::string_view bytes, std::uint64_t memory_budget);

// The file read once and handed to the reader of its suffix (".obj", ".stl",
// lower case); nullopt for other suffixes, unreadable files and everything
// the readers do not handle.
std::optional<FastMesh> read_fast_mesh_file(const std::filesystem::path& path, const std::string& suffix,
                                            std::uint64_t memory_budget);
// The same for a file already in memory.
std::optional<FastMesh> read_fast_mesh_bytes(std::string_view bytes, const std::string& suffix,
                                             std::uint64_t memory_budget);

}  // namespace kinemora::ingest
