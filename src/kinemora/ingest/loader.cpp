#include "kinemora/ingest/loader.hpp"

#include "kinemora/errors.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/isolated.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <optional>
#include <system_error>

// Header-only: the fast reader places coordinates with the mesh library's own
// float arithmetic, without linking the library.
#include <assimp/types.h>


#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/fast_mesh_reader.hpp"
#include "kinemora/ingest/read_result.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::ingest {

using geometry::TriMesh;

const std::set<std::string> SUPPORTED_SUFFIXES = {".stl", ".obj", ".ply", ".off",
                                                  ".3mf", ".dae", ".gltf", ".glb"};
const std::set<std::string> CAD_SUFFIXES(brep_suffixes().begin(), brep_suffixes().end());

namespace {

const std::set<std::string> kSceneSuffixes = {".glb", ".gltf", ".dae", ".3mf"};

void check_readable_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) throw_unreadable(path, "no such file");
  if (std::filesystem::is_directory(status)) throw_unreadable(path, "it is a directory, not a file");
  if (!std::filesystem::is_regular_file(status)) throw_unreadable(path, "not a regular file");
  if (std::filesystem::file_size(path, ec) == 0 || ec) throw_unreadable(path, "the file is empty");
}

std::string format_seconds(double seconds) {
  std::ostringstream out;
  out << seconds;
  return out.str();
}

// Cheap checks of a mesh file's own counts against its size, before any
// reader trusts them: a header that claims more entries than the file can
// hold makes the readers allocate or loop on nothing.
constexpr std::size_t kHeaderWindow = 64 * 1024;
constexpr std::uint64_t kMaxDeclaredCount = std::uint64_t{1} << 32;
// A polygon is triangulated in time quadratic in its corners.
constexpr std::size_t kMaxFaceCorners = 10000;

[[noreturn]] void refuse_counts(const std::filesystem::path& path, const std::string& why) {
  throw_unreadable(path, why + "; the file is truncated or malformed");
}

std::string read_head(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kHeaderWindow, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::optional<std::uint64_t> parse_count(const std::string& token) {
  if (token.empty() || token.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::size_t ply_scalar_size(const std::string& type) {
  static const std::map<std::string, std::size_t> sizes = {
      {"char", 1},   {"uchar", 1},  {"int8", 1},   {"uint8", 1},   {"short", 2},  {"ushort", 2},
      {"int16", 2},  {"uint16", 2}, {"int", 4},    {"uint", 4},    {"int32", 4},  {"uint32", 4},
      {"float", 4},  {"float32", 4}, {"double", 8}, {"float64", 8}};
  const auto it = sizes.find(type);
  return it == sizes.end() ? 0 : it->second;
}

void precheck_ply(const std::filesystem::path& path, std::uintmax_t size) {
  const std::string head = read_head(path);
  const auto end = head.find("end_header");
  if (end == std::string::npos) refuse_counts(path, "its PLY header has no end_header within 64 KB");
  const auto body_start = head.find('\n', end);
  const std::uintmax_t body = body_start == std::string::npos ? 0 : size - (body_start + 1);
  std::istringstream lines(head.substr(0, end));
  std::string line;
  bool ascii = true;
  struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t min_bytes = 0;
  };
  std::vector<Element> elements;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
      std::string kind;
      words >> kind;
      ascii = kind == "ascii";
    } else if (word == "element") {
      Element e;
      std::string count;
      words >> e.name >> count;
      const auto n = parse_count(count);
      if (!n || *n > kMaxDeclaredCount)
        refuse_counts(path, "its PLY header declares '" + count + "' " + e.name + " entries");
      e.count = *n;
      elements.push_back(e);
    } else if (word == "property" && !elements.empty()) {
      std::string type;
      words >> type;
      if (ascii) elements.back().min_bytes += 2;  // one digit and one separator at the least
      else if (type == "list") {
        std::string count_type;
        words >> count_type;
        elements.back().min_bytes += std::max<std::size_t>(1, ply_scalar_size(count_type));
      } else {
        elements.back().min_bytes += std::max<std::size_t>(1, ply_scalar_size(type));
      }
    }
  }
  long double needed = 0;
  for (const auto& e : elements) {
    needed += static_cast<long double>(e.count) * static_cast<long double>(e.min_bytes);
    if (needed > static_cast<long double>(body))
      refuse_counts(path, "its PLY header declares " + std::to_string(e.count) + " " + e.name +
                              " entries, more than its " + std::to_string(body) + " bytes of data can hold");
  }
}

// The mesh library reads an OFF face's corner past the vertex list as the
// last vertex, so a damaged file would convert into other triangles than it
// holds: every corner is checked against the vertex count first. The file is
// read as the library reads it, a line per vertex and per face after the
// header's counts, '#' starting a comment.
void check_off_face_indices(const std::filesystem::path& path, std::uint64_t vertices, std::uint64_t faces) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int counts_left = 4;  // the keyword and the vertex, face and edge counts (the last optional)
  std::uint64_t vertex_lines = 0, face = 0;
  while (face < faces && std::getline(in, line)) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::size_t i = 0;
    const auto skip_space = [&] {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    };
    skip_space();
    if (i == line.size()) continue;
    if (counts_left > 0) {
      // Header words may share a line or spread over several; the edge count
      // is optional, so a header is done once its line held the face count.
      bool saw_faces = false;
      while (i < line.size() && counts_left > 0) {
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        saw_faces = saw_faces || counts_left == 2;
        --counts_left;
        skip_space();
      }
      if (saw_faces || counts_left == 0) counts_left = 0;
      continue;
    }
    if (vertex_lines < vertices) {
      ++vertex_lines;
      continue;
    }
    ++face;
    // The corner count, then that many vertex numbers; what follows (a
    // colour) is not read.
    std::uint64_t corners = 0;
    for (bool first = true; i < line.size() && (first || corners > 0); first = false) {
      const std::size_t start = i;
      std::uint64_t value = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(line[i] - '0'), kMaxDeclaredCount);
      if (i == start || (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))))
        refuse_counts(path, "its face " + std::to_string(face) + " is not a list of vertex numbers");
      if (first) {
        corners = value;
      } else {
        --corners;
        if (value >= vertices)
          refuse_counts(path, "its face " + std::to_string(face) + " names vertex " + std::to_string(value) +
                                  ", but the file has " + std::to_string(vertices) + " vertices");
      }
      skip_space();
    }
  }
}

void precheck_off(const std::filesystem::path& path, std::uintmax_t size) {
  std::istringstream in(read_head(path));
  std::vector<std::string> tokens;
  std::string line;
  while (tokens.size() < 4 && std::getline(in, line)) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string w;
    while (tokens.size() < 4 && words >> w) tokens.push_back(w);
  }
  if (tokens.empty() || tokens[0].size() < 3 || tokens[0].compare(tokens[0].size() - 3, 3, "OFF") != 0) return;
  if (tokens.size() < 3) refuse_counts(path, "its OFF header has no vertex and face counts");
  const auto nv = parse_count(tokens[1]);
  const auto nf = parse_count(tokens[2]);
  if (!nv || !nf || *nv > kMaxDeclaredCount || *nf > kMaxDeclaredCount)
    refuse_counts(path, "its OFF header declares '" + tokens[1] + "' vertices and '" + tokens[2] + "' faces");
  // A vertex takes at least "0 0 0\n", a face at least "3 0 1 2\n".
  const long double needed = static_cast<long double>(*nv) * 6 + static_cast<long double>(*nf) * 8;
  if (needed > static_cast<long double>(size))
    refuse_counts(path, "its OFF header declares " + std::to_string(*nv) + " vertices and " + std::to_string(*nf) +
                            " faces, more than its " + std::to_string(size) + " bytes can hold");
  check_off_face_indices(path, *nv, *nf);
}

void precheck_obj(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::size_t row = 0;
  while (std::getline(in, line)) {
    ++row;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i + 1 >= line.size() || line[i] != 'f' || (line[i + 1] != ' ' && line[i + 1] != '\t')) continue;
    std::size_t corners = 0;
    bool in_word = false;
    for (std::size_t k = i + 1; k < line.size(); ++k) {
      const bool space = line[k] == ' ' || line[k] == '\t' || line[k] == '\r';
      if (!space && !in_word) ++corners;
      in_word = !space;
    }
    if (corners > kMaxFaceCorners)
      throw_unreadable(path, "the face on line " + std::to_string(row) + " has " + std::to_string(corners) +
                                 " corners, more than the " + std::to_string(kMaxFaceCorners) + " a face may have");
  }
}

void precheck_mesh_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return;
  const std::string suffix = lower_suffix(path);
  if (suffix == ".ply") precheck_ply(path, size);
  else if (suffix == ".off") precheck_off(path, size);
  else if (suffix == ".obj") precheck_obj(path);
}

// Runs the reader entry `entry` on `name` under `budget` and gives what it
// returned; any other outcome is thrown as an error of the file. The entry's
// own errors go to `rethrow` (type name, message) first; those it passes
// over are IngestError naming `reader` ("the mesh reader").
ChildOutcome run_reader(const char* entry, const std::filesystem::path& name, const ReadBudget& budget, Json args,
                        const std::string& bytes, const std::string& reader,
                        const std::function<void(const std::string&, const std::string&)>& rethrow) {
  ChildLimits limits;
  limits.seconds = budget.seconds;
  limits.memory_bytes = budget.memory_mb << 20;
  limits.kill_grace_seconds = 0.0;  // the reader keeps no state worth an orderly end
  ChildOutcome outcome = run_isolated_entry({entry, std::move(args), bytes}, limits);
  const std::string failed = "the " + reader + " failed on this file (";
  switch (outcome.kind) {
    case ChildOutcome::Kind::Returned: break;
    case ChildOutcome::Kind::TimedOut:
      throw InputTooLargeError("Reading '" + file_name_of(name) + "' took longer than its budget of " +
                               format_seconds(budget.seconds) + " s (KINEMORA_READ_SECONDS); the file is too " +
                               "large or malformed.");
    case ChildOutcome::Kind::Raised: {
      if (outcome.error.value("out_of_memory", false))
        throw InputTooLargeError("Reading '" + file_name_of(name) + "' needed more than its memory budget of " +
                                 std::to_string(budget.memory_mb) + " MB (KINEMORA_READ_MEMORY_MB).");
      const std::string type = outcome.error.value("type", std::string());
      const std::string message = outcome.error.value("message", std::string());
      rethrow(type, message);
      throw_unreadable(name, failed + type + ": " + message + ")");
    }
    case ChildOutcome::Kind::Died:
      if (outcome.exit_code < 0)
        throw_unreadable(name, failed + signal_name(-outcome.exit_code) + "); the file is malformed or crafted");
      throw_unreadable(name, failed + "the reader process ended with status " + std::to_string(outcome.exit_code) +
                                 ")");
  }
  return outcome;
}

// Reads a scene in the reader process under `budget`.
ReadResult read_isolated(const std::filesystem::path& name, const ReadBudget& budget, Json args,
                         const std::string& bytes = {}) {
  args["name"] = name.string();
  const ChildOutcome outcome =
      run_reader(kReadMeshEntry, name, budget, std::move(args), bytes, "mesh reader",
                 [](const std::string& type, const std::string& message) {
                   if (type == "IngestError") throw IngestError(message);
                 });
  try {
    return decode_read_result(outcome.attachment);
  } catch (const std::runtime_error&) {
    throw_unreadable(name, "the mesh reader returned an incomplete result");
  }
}

ReadResult read_with_assimp(const std::filesystem::path& path, const ReadBudget& budget) {
  check_readable_file(path);
  precheck_mesh_file(path);
  Json args = Json::object();
  args["path"] = path.string();
  return read_isolated(path, budget, std::move(args));
}

// Raw triangles to a valid mesh, welded unless asked not to (non-finite
// vertices and the faces that use them dropped).
TriMesh to_welded_mesh(const RawGeometry& g, bool weld = true) {
  TriMesh valid = geometry::remove_non_finite(g.xyz, g.tri);
  return weld ? geometry::weld_vertices(valid) : valid;
}

RawGeometry concatenate(const std::vector<RawGeometry>& parts) {
  RawGeometry all;
  for (const auto& p : parts) {
    const auto base = static_cast<std::int64_t>(all.xyz.size() / 3);
    all.xyz.insert(all.xyz.end(), p.xyz.begin(), p.xyz.end());
    for (auto i : p.tri) all.tri.push_back(base + i);
  }
  return all;
}

// A mesh too small to measure: later stages (bounds, hulls, inertia) need a
// surface with area and extent, so such a mesh is found here, at load.
constexpr double kMinExtent = 1e-9;  // in the file's units

// Why a mesh cannot be a part; empty when it can.
std::string unusable_reason(const TriMesh& mesh) {
  if (mesh.num_vertices() == 0 || mesh.num_faces() == 0) return "no vertices or faces";
  const double area = geometry::surface_area(mesh);
  if (!(area > 0) || !std::isfinite(area)) return "its faces have no area";
  const Eigen::Vector3d extent = mesh.vertices.colwise().maxCoeff() - mesh.vertices.colwise().minCoeff();
  if (!(extent.norm() >= kMinExtent)) return "it is too small to measure";
  return "";
}

bool is_usable(const TriMesh& mesh) { return unusable_reason(mesh).empty(); }

void report_dropped(std::vector<Json>* dropped, const std::string& name, const TriMesh& mesh) {
  if (dropped == nullptr) return;
  Json entry = Json::object();
  entry["name"] = name;
  entry["reason"] = unusable_reason(mesh);
  dropped->push_back(std::move(entry));
}

// A node's (or the whole file's) triangles from the built-in reader, each
// coordinate placed as the mesh library places it (its identity transform,
// which turns -0 into +0), one vertex per corner as the library gives them.
RawGeometry expand_fast(const FastMesh& m, std::size_t first_face, std::size_t end_face) {
  static const aiMatrix4x4 identity;
  RawGeometry g;
  const std::size_t corners = 3 * (end_face - first_face);
  g.xyz.resize(3 * corners);
  g.tri.resize(corners);
  for (std::size_t i = 0; i < corners; ++i) {
    const std::size_t v = m.corner(3 * first_face + i);
    const aiVector3D p = identity * aiVector3D(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
    g.xyz[3 * i] = p.x;
    g.xyz[3 * i + 1] = p.y;
    g.xyz[3 * i + 2] = p.z;
    g.tri[i] = static_cast<std::int64_t>(i);
  }
  return g;
}

// The welded mesh of the built-in reader's triangles [first_face, end_face):
// the same as to_welded_mesh(expand_fast(...)). Corners naming the same file
// vertex have the same coordinates, so each file vertex is weighed once, the
// first time a corner names it, and its weld group remembered: the faces walk
// the corners in the order the weld would, without building the node's
// vertices apart first.
TriMesh welded_fast(const FastMesh& m, std::size_t first_face, std::size_t end_face) {
  static const aiMatrix4x4 identity;
  const std::size_t corners = 3 * (end_face - first_face);
  std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
  for (std::size_t i = 0; i < corners; ++i) {
    const std::uint32_t v = m.corner(3 * first_face + i);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const std::uint64_t span = corners == 0 ? 0 : std::uint64_t{hi} - lo + 1;
  if (span > 2 * std::uint64_t{corners} + 4096) return to_welded_mesh(expand_fast(m, first_face, end_face));
  const auto placed = [&](std::uint32_t v) {
    return identity * aiVector3D(m.positions[3 * std::size_t{v}], m.positions[3 * std::size_t{v} + 1],
                                 m.positions[3 * std::size_t{v} + 2]);
  };
  // A non-finite coordinate takes the general road, which drops it first.
  for (std::size_t i = 0; i < corners; ++i) {
    const aiVector3D p = placed(m.corner(3 * first_face + i));
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return to_welded_mesh(expand_fast(m, first_face, end_face));
  }
  constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> group_of_file_vertex(static_cast<std::size_t>(span), kUnseen);
  geometry::WeldGroups groups(std::min<std::size_t>(static_cast<std::size_t>(span), corners));
  std::vector<std::uint32_t> first_of_group;
  geometry::Faces faces(static_cast<Eigen::Index>(corners / 3), 3);
  for (std::size_t i = 0; i < corners; ++i) {
    const std::uint32_t v = m.corner(3 * first_face + i);
    std::uint32_t& group = group_of_file_vertex[v - lo];
    if (group == kUnseen) {
      const aiVector3D p = placed(v);
      group = groups.group_of(p.x, p.y, p.z);
      if (group == first_of_group.size()) first_of_group.push_back(v);
    }
    faces(static_cast<Eigen::Index>(i / 3), static_cast<Eigen::Index>(i % 3)) = group;
  }
  geometry::Vertices vertices(static_cast<Eigen::Index>(first_of_group.size()), 3);
  for (std::size_t j = 0; j < first_of_group.size(); ++j) {
    const aiVector3D p = placed(first_of_group[j]);
    const auto row = static_cast<Eigen::Index>(j);
    vertices(row, 0) = p.x;
    vertices(row, 1) = p.y;
    vertices(row, 2) = p.z;
  }
  return TriMesh{std::move(vertices), std::move(faces)};
}

// Faces with a corner whose coordinate is NaN or infinite: the weld drops
// them, and the load says so (a damaged export otherwise loses faces, or
// whole parts, without a word).
std::size_t non_finite_faces(const RawGeometry& g) {
  const auto n = static_cast<std::int64_t>(g.xyz.size() / 3);
  std::size_t count = 0;
  for (std::size_t f = 0; f + 2 < g.tri.size(); f += 3) {
    bool finite = true;
    for (std::size_t c = f; c < f + 3; ++c) {
      const std::int64_t v = g.tri[c];
      if (v < 0 || v >= n) continue;
      const auto k = static_cast<std::size_t>(3 * v);
      finite = finite && std::isfinite(g.xyz[k]) && std::isfinite(g.xyz[k + 1]) && std::isfinite(g.xyz[k + 2]);
    }
    if (!finite) ++count;
  }
  return count;
}

std::size_t non_finite_faces(const FastMesh& m, std::size_t first_face, std::size_t end_face) {
  std::size_t count = 0;
  for (std::size_t f = first_face; f < end_face; ++f) {
    bool finite = true;
    for (std::size_t c = 3 * f; c < 3 * f + 3; ++c) {
      const std::size_t k = 3 * std::size_t{m.corner(c)};
      finite = finite && std::isfinite(m.positions[k]) && std::isfinite(m.positions[k + 1]) &&
               std::isfinite(m.positions[k + 2]);
    }
    if (!finite) ++count;
  }
  return count;
}

std::string non_finite_warning(const std::string& part, const std::string& file_name, std::size_t faces) {
  return "[WARNING] '" + part + "' in '" + file_name + "': " + std::to_string(faces) +
         " face(s) dropped, their vertices have NaN or infinite coordinates (the file is damaged; export it again)";
}

// What load_assembly takes from one read: the nodes carrying triangles (or,
// when none does, the file's triangle meshes) and their welded meshes.
struct ReadNodes {
  std::vector<std::string> names;
  std::function<TriMesh(std::size_t)> welded;  // node i
  std::function<TriMesh()> welded_all;         // every node in order, as one mesh
  std::function<std::size_t(std::size_t)> non_finite;  // node i's faces the weld drops as not finite
  // When set, called once nodes [0, next) are all welded (never again read
  // after it): the source may free what only they use.
  std::function<void(std::size_t next)> done_before;
};

ReadNodes nodes_of(const ReadResult& r) {
  const auto& sources = r.nodes.empty() ? r.unplaced : r.nodes;
  ReadNodes out;
  for (const auto& g : sources) out.names.push_back(g.name);
  out.welded = [&sources](std::size_t i) { return to_welded_mesh(sources[i]); };
  out.welded_all = [&sources] { return to_welded_mesh(concatenate(sources)); };
  out.non_finite = [&sources](std::size_t i) { return non_finite_faces(sources[i]); };
  return out;
}

ReadNodes nodes_of(FastMesh& m) {
  ReadNodes out;
  for (const auto& n : m.nodes) out.names.push_back(n.name);
  out.welded = [&m](std::size_t i) { return welded_fast(m, m.nodes[i].first_face, m.nodes[i].end_face); };
  out.welded_all = [&m] { return welded_fast(m, 0, m.num_faces()); };
  out.non_finite = [&m](std::size_t i) { return non_finite_faces(m, m.nodes[i].first_face, m.nodes[i].end_face); };
  // The lowest vertex any node from i on names: what lies below it, and the
  // triangles of the nodes done, are read by no node still to come. In the
  // usual file (each object's vertices, then its faces) the read arrays are
  // thus given back as the parts are made.
  // Measured on the first call: only files with more nodes than a wave ask.
  auto lowest_from = std::make_shared<std::vector<std::uint32_t>>();
  out.done_before = [&m, lowest_from](std::size_t next) {
    const std::size_t n = m.nodes.size();
    if (lowest_from->empty()) {
      std::vector<std::uint32_t> lowest(n, std::numeric_limits<std::uint32_t>::max());
      parallel_for_index(n, [&](std::size_t i) {
        for (std::size_t c = 3 * m.nodes[i].first_face; c < 3 * m.nodes[i].end_face; ++c)
          lowest[i] = std::min(lowest[i], m.corner(c));
      });
      lowest_from->assign(n + 1, std::numeric_limits<std::uint32_t>::max());
      for (std::size_t i = n; i-- > 0;) (*lowest_from)[i] = std::min(lowest[i], (*lowest_from)[i + 1]);
    }
    const std::size_t face = next < n ? m.nodes[next].first_face : m.num_faces();
    const std::size_t vertex = next < n ? (*lowest_from)[next] : m.positions.size() / 3;
    m.drop_before(vertex, face);
  };
  return out;
}

// One part per node, welded and checked in parallel into pre-sized slots,
// then kept or reported as dropped in node order; faces dropped as not
// finite are warned of per node and counted into `non_finite`.
std::vector<AssemblyPart> scene_parts(const ReadNodes& nodes, std::vector<Json>* dropped,
                                      std::vector<std::string>* warnings, const std::string& file_name,
                                      std::size_t& non_finite) {
  struct Slot {
    std::string reason;
    std::size_t non_finite = 0;
    AssemblyPart part;
  };
  std::vector<Slot> slots(nodes.names.size());
  const auto weld = [&](std::size_t i) {
    slots[i].non_finite = nodes.non_finite(i);
    TriMesh mesh = nodes.welded(i);
    slots[i].reason = unusable_reason(mesh);
    if (!slots[i].reason.empty() && slots[i].non_finite > 0)
      slots[i].reason = "its faces have NaN or infinite coordinates";
    if (!slots[i].reason.empty()) return;
    AssemblyPart& part = slots[i].part;
    part.mesh.name = nodes.names[i];
    part.mesh.is_watertight = geometry::is_watertight(mesh);
    part.mesh.vertices = std::move(mesh.vertices);
    part.mesh.faces = std::move(mesh.faces);
  };
  const std::size_t wave = 2 * static_cast<std::size_t>(thread_limit());
  if (!nodes.done_before || slots.size() <= wave) {
    parallel_for_index(slots.size(), weld);
  } else {
    // In waves of a few nodes per thread, in node order, so the source can
    // free what the nodes done used while the rest are made (after the last
    // wave the source is freed whole anyway).
    for (std::size_t begin = 0; begin < slots.size(); begin += wave) {
      const std::size_t end = std::min(slots.size(), begin + wave);
      parallel_for_index(end - begin, [&](std::size_t k) { weld(begin + k); });
      if (end < slots.size()) nodes.done_before(end);
    }
  }
  std::vector<AssemblyPart> parts;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    non_finite += slots[i].non_finite;
    if (slots[i].non_finite > 0 && warnings != nullptr)
      warnings->push_back(non_finite_warning(nodes.names[i], file_name, slots[i].non_finite));
    if (slots[i].reason.empty()) {
      parts.push_back(std::move(slots[i].part));
    } else if (dropped != nullptr) {
      Json entry = Json::object();
      entry["name"] = nodes.names[i];
      entry["reason"] = slots[i].reason;
      dropped->push_back(std::move(entry));
    }
  }
  return parts;
}

// The built-in reader's result for the files it handles under `budget`.
std::optional<FastMesh> read_fast(const std::filesystem::path& path, const ReadBudget& budget) {
  check_readable_file(path);
  return read_fast_mesh_file(path, lower_suffix(path), std::uint64_t{budget.memory_mb} << 20);
}

// A file the reader read whole that holds no triangle: say what it holds
// and what a conversion needs instead.
[[noreturn]] void throw_faceless(const std::filesystem::path& path, const ReadResult& r) {
  const std::string what = r.has_points && !r.has_lines
                               ? "it holds points but no faces (a point cloud)"
                           : r.has_lines ? "it holds only lines (a path or wireframe) and no faces"
                                         : "it holds no faces";
  throw_unreadable(path, what +
                             ", so there is no surface to convert. Give a mesh with faces (triangles or polygons): "
                             "export the surface from the CAD or scanning tool, or build one from the points first.");
}

}  // namespace

ReadBudget read_budget_from_environment() {
  ReadBudget b;
  if (const char* v = std::getenv("KINEMORA_READ_SECONDS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(s) || s <= 0)
      throw ConfigurationError(std::string("KINEMORA_READ_SECONDS must be a positive number of seconds, not '") + v +
                               "'");
    b.seconds = s;
  }
  if (const char* v = std::getenv("KINEMORA_READ_MEMORY_MB"); v != nullptr && *v != '\0') {
    const auto mb = parse_count(v);
    if (!mb || *mb == 0 || *mb > (std::uint64_t{1} << 24))
      throw ConfigurationError(std::string("KINEMORA_READ_MEMORY_MB must be a positive whole number, not '") + v +
                               "'");
    b.memory_mb = static_cast<std::size_t>(*mb);
  }
  return b;
}

namespace {
thread_local std::size_t t_read_memory_cap = 0;  // 0: none
}  // namespace

ReadMemoryCap::ReadMemoryCap(std::size_t memory_mb) : previous_(t_read_memory_cap) {
  if (memory_mb > 0 && (t_read_memory_cap == 0 || memory_mb < t_read_memory_cap)) t_read_memory_cap = memory_mb;
}

ReadMemoryCap::~ReadMemoryCap() { t_read_memory_cap = previous_; }

ReadBudget current_read_budget() {
  ReadBudget b = read_budget_from_environment();
  if (t_read_memory_cap > 0) b.memory_mb = std::min(b.memory_mb, t_read_memory_cap);
  return b;
}

std::string lower_suffix(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string s = name.substr(dot);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool reads_in_metres(std::string_view bytes, const std::filesystem::path& name) {
  const std::string suffix = lower_suffix(name);
  if (suffix == ".3mf") return true;
  if (suffix != ".dae") return false;
  // The mesh library scales a COLLADA scene by its asset's unit; a document
  // without one keeps the numbers as written.
  const auto asset = bytes.find("<asset");
  if (asset == std::string_view::npos) return false;
  const auto unit = bytes.find("<unit", asset);
  if (unit == std::string_view::npos || unit > bytes.find("</asset>", asset)) return false;
  const auto close = bytes.find('>', unit);
  return bytes.substr(unit, close == std::string_view::npos ? close : close - unit).find("meter=") !=
         std::string_view::npos;
}

std::string unsupported_input_message(const std::string& suffix) {
  std::vector<std::string> all(SUPPORTED_SUFFIXES.begin(), SUPPORTED_SUFFIXES.end());
  all.insert(all.end(), CAD_SUFFIXES.begin(), CAD_SUFFIXES.end());
  std::sort(all.begin(), all.end());
  std::string list = "[";
  for (std::size_t i = 0; i < all.size(); ++i) list += (i ? ", '" : "'") + all[i] + "'";
  list += "]";
  std::string hint;
  if (file_kind_of_suffix(suffix) == FileKind::NativeCad)
    hint = " '" + suffix +
           "' is a native CAD format no open reader supports; export it to STEP (.step) from your CAD tool "
           "(preserves B-Rep so joint axes are recovered), or to STL/OBJ for the mesh path.";
  return "Unsupported input '" + suffix + "'. Supported: " + list + "." + hint;
}

AssemblyPart mesh_to_part(const std::string& name, const TriMesh& mesh) {
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = mesh.vertices;
  part.mesh.faces = mesh.faces;
  part.mesh.is_watertight = geometry::is_watertight(mesh);
  return part;
}

std::vector<AssemblyPart> parts_from_single_mesh(const std::string& stem, const TriMesh& mesh, bool segment,
                                                 const MonolithSegmenter& segmenter, const LoadOptions& options) {
  std::vector<std::string>* warnings = options.warnings;
  std::vector<TriMesh> components;
  if (segment) components = split_connected_components(mesh);
  else components = {mesh};

  if (segment && components.size() == 1) {
    std::vector<TriMesh> bodies;
    if (options.learned_segmentation) {
      bodies = segmenter.segment_learned(components.front());
      // Asked for by name, so a segmenter that could not run says why, and
      // one that cut the shell says so.
      if (bodies.size() >= 2 && warnings)
        warnings->push_back("[INFO] learned segmentation: the segmentation network split the shell into " +
                            std::to_string(bodies.size()) + " bodies.");
      if (bodies.empty() && warnings) {
        if (const auto reason = segmenter.learned_unavailable())
          warnings->push_back("[INFO] " + *reason);
        else
          warnings->push_back("[INFO] learned segmentation: the segmentation network kept the shell as one body.");
      }
    }
    if (bodies.size() < 2 && options.deterministic_segmentation)
      bodies = segmenter.segment_deterministic(components.front());
    if (bodies.size() >= 2) components = std::move(bodies);
  }

  std::vector<AssemblyPart> parts;
  if (components.size() == 1) {
    parts.push_back(mesh_to_part(stem, components.front()));
    return parts;
  }
  const std::size_t width = std::to_string(components.empty() ? 0 : components.size() - 1).size();
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string index = std::to_string(i);
    index.insert(0, width - std::min(width, index.size()), '0');
    parts.push_back(mesh_to_part(stem + "_part_" + index, components[i]));
  }
  return parts;
}

TriMesh read_combined_mesh(const std::filesystem::path& path, bool weld, const ReadBudget& budget,
                           bool fast_readers) {
  if (const auto fast = fast_readers ? read_fast(path, budget) : std::nullopt) {
    if (weld) return welded_fast(*fast, 0, fast->num_faces());
    return to_welded_mesh(expand_fast(*fast, 0, fast->num_faces()), false);
  }
  const ReadResult r = read_with_assimp(path, budget);
  return to_welded_mesh(concatenate(r.nodes.empty() ? r.unplaced : r.nodes), weld);
}

TriMesh read_combined_mesh_bytes(std::string_view bytes, const std::filesystem::path& name,
                                 const ReadBudget& budget) {
  if (bytes.empty()) throw_unreadable(name, "the file is empty");
  if (const auto fast = read_fast_mesh_bytes(bytes, lower_suffix(name), std::uint64_t{budget.memory_mb} << 20))
    return welded_fast(*fast, 0, fast->num_faces());
  std::string hint = lower_suffix(name);
  if (!hint.empty()) hint.erase(0, 1);
  Json args = Json::object();
  args["hint"] = hint;
  const ReadResult r = read_isolated(name, budget, std::move(args), std::string(bytes));
  return to_welded_mesh(concatenate(r.nodes.empty() ? r.unplaced : r.nodes));
}

// Reads a STEP/IGES file in the reader process under `budget`; its errors
// are those load_step_assembly gives in process, as load_assembly reports
// them, and a reader that dies or runs out of its budget is an error of the
// file, never of the caller.
std::vector<AssemblyPart> read_step_isolated(const std::filesystem::path& path, const ReadBudget& budget,
                                             std::vector<Json>* dropped) {
  Json args = Json::object();
  args["path"] = path.string();
  const ChildOutcome outcome =
      run_reader(kReadStepEntry, path, budget, std::move(args), {}, "STEP/IGES reader",
                 [](const std::string& type, const std::string& message) {
                   if (type == "StepTooLargeError") throw InputTooLargeError(message);
                   if (type == "StepIngestError") throw IngestError(message);
                 });
  std::vector<AssemblyPart> parts;
  try {
    parts = decode_parts(outcome.attachment);
  } catch (const std::runtime_error&) {
    throw_unreadable(path, "the STEP/IGES reader returned an incomplete result");
  }
  if (dropped != nullptr && outcome.value.contains("dropped") && outcome.value["dropped"].is_array())
    for (const Json& record : outcome.value["dropped"]) dropped->push_back(record);
  return parts;
}

std::vector<AssemblyPart> load_assembly(const std::filesystem::path& path, const LoadOptions& options,
                                        std::vector<Json>* dropped) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw_unreadable(path, "it is a folder; give one mesh, STEP or IGES file (triage reads whole folders)");
  const std::string suffix = lower_suffix(path);
  if (CAD_SUFFIXES.count(suffix))
    return read_step_isolated(path, options.budget ? *options.budget : current_read_budget(), dropped);
  if (!SUPPORTED_SUFFIXES.count(suffix)) throw IngestError(unsupported_input_message(suffix));

  const std::string file_name = file_name_of(path);
  const ReadBudget budget = options.budget ? *options.budget : current_read_budget();
  // The built-in reader gives the nodes carrying triangles exactly as the
  // mesh library would, and only for files with triangles (none skipped).
  std::optional<FastMesh> fast;
  if (options.fast_readers) fast = read_fast(path, budget);
  ReadResult r;
  if (!fast) r = read_with_assimp(path, budget);
  const ReadNodes nodes = fast ? nodes_of(*fast) : nodes_of(r);
  const std::size_t nodes_with_triangles = fast ? fast->nodes.size() : r.nodes.size();
  std::vector<AssemblyPart> parts;
  std::size_t non_finite = 0;

  // An OBJ's objects and an STL's named solids are the parts as authored.
  const bool scene =
      kSceneSuffixes.count(suffix) || ((suffix == ".obj" || suffix == ".stl") && nodes_with_triangles > 1);
  if (scene) {
    if (!fast && r.num_meshes == 0) throw IngestError("No geometry found in scene '" + file_name + "'");
    for (const auto& name : r.skipped)
      if (options.warnings)
        options.warnings->push_back("[WARNING] scene node '" + name + "' in '" + file_name +
                                    "' holds only lines or points; skipped");
    parts = scene_parts(nodes, dropped, options.warnings, file_name, non_finite);
  } else {
    // One bare mesh: every triangle of the file, placed by its node.
    if (nodes.names.empty() && (r.has_points || r.has_lines)) throw_faceless(path, r);
    const std::string stem = path.stem().string();
    for (std::size_t i = 0; i < nodes.names.size(); ++i) non_finite += nodes.non_finite(i);
    if (non_finite > 0 && options.warnings) options.warnings->push_back(non_finite_warning(stem, file_name, non_finite));
    const TriMesh mesh = nodes.welded_all();
    if (!is_usable(mesh)) report_dropped(dropped, stem, mesh);
    else {
      const auto& segmenter = options.segmenter ? *options.segmenter : default_monolith_segmenter();
      parts = parts_from_single_mesh(stem, mesh, options.segment, segmenter, options);
    }
  }
  if (parts.empty() && non_finite > 0)
    throw IngestError("No usable parts in '" + file_name + "': " + std::to_string(non_finite) +
                      " face(s) have vertices with NaN or infinite coordinates and no other face has an area to "
                      "convert; the file is damaged, export it again");
  if (parts.empty()) throw IngestError("No usable parts in '" + file_name + "'");
  return parts;
}

}  // namespace kinemora::ingest
