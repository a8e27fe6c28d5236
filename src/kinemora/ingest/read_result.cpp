/*
 * Flattens mesh reads and part lists into one byte string and rebuilds them, so a result can cross
 * between processes. The two encode functions write a leading kind byte and then the fields
 * through a ByteWriter; the decode functions check that byte and read the fields back in the same
 * order through a ByteReader. The bytes carry no field names or version, and plain values are
 * copied as they lie in memory. Both sides must therefore agree on field order, type sizes and
 * layout.
 */
#include "kinemora/ingest/read_result.hpp"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "kinemora/ingest/ingest_error.hpp"

namespace kinemora::ingest {

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

void throw_unreadable(const std::filesystem::path& path, const std::string& reason) {
  throw IngestError("Cannot read '" + file_name_of(path) + "': " + reason);
}

namespace {

// The layout is a count, then for each item its name, coordinates and indices, each with its own
// length. get_geometry must read in exactly this order.
void put_geometry(ByteWriter& b, const std::vector<RawGeometry>& list) {
  b.put<std::uint64_t>(list.size());
  for (const auto& g : list) {
    b.put_text(g.name);
    b.put_vector(g.xyz);
    b.put_vector(g.tri);
  }
}

std::vector<RawGeometry> get_geometry(ByteReader& in) {
  // The count is checked before the list is allocated: a count of 1,000,000 with 100 bytes left
  // throws here. One byte per item is a loose lower bound, as the three lengths alone take 24.
  std::vector<RawGeometry> list(in.checked_count(1));
  for (auto& g : list) {
    g.name = in.get_text();
    g.xyz = in.get_vector<double>();
    g.tri = in.get_vector<std::int64_t>();
  }
  return list;
}

// The first byte of a result tells the two kinds apart, so bytes from one encoder are refused by
// the other's decoder.
constexpr std::uint8_t kReadOk = 0;
constexpr std::uint8_t kPartsOk = 1;

// Features cross as their bytes.
static_assert(std::is_trivially_copyable_v<CylinderFeature> && std::is_trivially_copyable_v<PlaneFeature> &&
              std::is_trivially_copyable_v<SphereFeature>);

// Vertices and faces: their rows, then their values in row order.
template <class M>
void put_matrix(ByteWriter& b, const M& m) {
  // put_array adds its own count, so a matrix of 4 rows is written as 4, then 12, then 12 values.
  // The column count is not written; get_matrix takes it to be 3.
  b.put<std::uint64_t>(static_cast<std::uint64_t>(m.rows()));
  b.put_array(m.data(), static_cast<std::size_t>(m.size()));
}

template <class M>
M get_matrix(ByteReader& in) {
  // The unit is one whole row, 24 bytes for doubles, so an impossible row count throws before the
  // matrix is allocated. get_array then requires the second count to equal rows times 3.
  const std::size_t rows = in.checked_count(3 * sizeof(typename M::Scalar));
  M m(static_cast<Eigen::Index>(rows), 3);
  in.get_array(m.data(), static_cast<std::size_t>(m.size()));
  return m;
}

template <class T, class Put>
void put_optional(ByteWriter& b, const std::optional<T>& v, const Put& put) {
  // One presence byte, followed by the value only when there is one. get_optional calls its reader
  // only after a non-zero byte, which keeps the two sides in step.
  b.put<std::uint8_t>(v.has_value());
  if (v) put(*v);
}

template <class T, class Get>
std::optional<T> get_optional(ByteReader& in, const Get& get) {
  if (in.get<std::uint8_t>() == 0) return std::nullopt;
  return get();
}

void put_texts(ByteWriter& b, const std::vector<std::string>& texts) {
  b.put<std::uint64_t>(texts.size());
  for (const auto& t : texts) b.put_text(t);
}

std::vector<std::string> get_texts(ByteReader& in) {
  // A text takes at least the 8 bytes of its length, even when empty, which allows a tighter check
  // than one byte per item.
  std::vector<std::string> texts(in.checked_count(sizeof(std::uint64_t)));
  for (auto& t : texts) t = in.get_text();
  return texts;
}

// The order of these statements is the format. A field added, removed or moved here needs the same
// change at the same place in get_part, or everything after it is misread.
void put_part(ByteWriter& b, const AssemblyPart& part) {
  const PartMesh& m = part.mesh;
  b.put_text(m.name);
  put_matrix(b, m.vertices);
  put_matrix(b, m.faces);
  put_optional(b, m.visual_path, [&](const std::filesystem::path& p) { b.put_text(p.string()); });
  put_optional(b, m.visual_vertices, [&](const Vertices& v) { put_matrix(b, v); });
  put_optional(b, m.visual_faces, [&](const Faces& f) { put_matrix(b, f); });
  b.put<std::uint64_t>(m.visual_components.size());
  for (const VisualComponent& c : m.visual_components) {
    b.put_text(c.name);
    put_matrix(b, c.vertices);
    put_matrix(b, c.faces);
    put_optional(b, c.color, [&](const Rgba& rgba) { b.put(rgba); });
  }
  put_texts(b, m.collision_paths);
  b.put<std::uint64_t>(m.collision_primitives.size());
  for (const PrimitiveCollision& c : m.collision_primitives) {
    b.put_text(c.shape);
    b.put_vector(c.dims);
    b.put(c.xyz);
    b.put(c.rpy);
  }
  put_optional(b, m.color, [&](const Rgba& rgba) { b.put(rgba); });
  put_optional(b, m.density, [&](double v) { b.put(v); });
  put_optional(b, m.mass, [&](double v) { b.put(v); });
  // Three states survive: unknown is the single byte 0, false is 1 then 0, and true is 1 then 1.
  put_optional(b, m.is_watertight, [&](bool v) { b.put<std::uint8_t>(v); });
  put_optional(b, m.brep, [&](const BRepFeatures& f) {
    b.put_vector(f.cylinders);
    b.put_vector(f.planes);
    b.put_vector(f.spheres);
  });
  put_texts(b, m.merged_from);
  put_texts(b, m.assembly_path);
  b.put<std::int32_t>(part.parent_index);
}

// Mirrors put_part statement by statement. Each read moves the shared position in the reader, so
// these lines cannot be reordered even where the fields look independent.
AssemblyPart get_part(ByteReader& in) {
  AssemblyPart part;
  PartMesh& m = part.mesh;
  m.name = in.get_text();
  m.vertices = get_matrix<Vertices>(in);
  m.faces = get_matrix<Faces>(in);
  m.visual_path = get_optional<std::filesystem::path>(in, [&] { return std::filesystem::path(in.get_text()); });
  m.visual_vertices = get_optional<Vertices>(in, [&] { return get_matrix<Vertices>(in); });
  m.visual_faces = get_optional<Faces>(in, [&] { return get_matrix<Faces>(in); });
  m.visual_components.resize(in.checked_count(1));
  for (VisualComponent& c : m.visual_components) {
    c.name = in.get_text();
    c.vertices = get_matrix<Vertices>(in);
    c.faces = get_matrix<Faces>(in);
    c.color = get_optional<Rgba>(in, [&] { return in.get<Rgba>(); });
  }
  m.collision_paths = get_texts(in);
  m.collision_primitives.resize(in.checked_count(1));
  for (PrimitiveCollision& c : m.collision_primitives) {
    c.shape = in.get_text();
    c.dims = in.get_vector<double>();
    c.xyz = in.get<Triple>();
    c.rpy = in.get<Triple>();
  }
  m.color = get_optional<Rgba>(in, [&] { return in.get<Rgba>(); });
  m.density = get_optional<double>(in, [&] { return in.get<double>(); });
  m.mass = get_optional<double>(in, [&] { return in.get<double>(); });
  m.is_watertight = get_optional<bool>(in, [&] { return in.get<std::uint8_t>() != 0; });
  m.brep = get_optional<BRepFeatures>(in, [&] {
    BRepFeatures f;
    f.cylinders = in.get_vector<CylinderFeature>();
    f.planes = in.get_vector<PlaneFeature>();
    f.spheres = in.get_vector<SphereFeature>();
    return f;
  });
  m.merged_from = get_texts(in);
  m.assembly_path = get_texts(in);
  part.parent_index = in.get<std::int32_t>();
  return part;
}

}  // namespace

std::string encode_read_result(const ReadResult& r) {
  ByteWriter b;
  b.put(kReadOk);
  b.put<std::uint32_t>(r.num_meshes);
  b.put<std::uint8_t>(r.has_points);
  b.put<std::uint8_t>(r.has_lines);
  put_geometry(b, r.nodes);
  put_geometry(b, r.unplaced);
  b.put<std::uint64_t>(r.skipped.size());
  for (const auto& s : r.skipped) b.put_text(s);
  return b.data();
}

std::string encode_parts(const std::vector<AssemblyPart>& parts) {
  ByteWriter b;
  b.put(kPartsOk);
  b.put<std::uint64_t>(parts.size());
  for (const AssemblyPart& part : parts) put_part(b, part);
  return b.data();
}

std::vector<AssemblyPart> decode_parts(const std::string& data) {
  ByteReader in(data);
  if (in.get<std::uint8_t>() != kPartsOk) throw std::runtime_error("unexpected reader result");
  std::vector<AssemblyPart> parts;
  // Checked before reserve, so a damaged count throws instead of asking for a huge allocation.
  const std::size_t count = in.checked_count(1);
  parts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) parts.push_back(get_part(in));
  // Leftover bytes mean the two sides disagree about the layout, even if every field seemed to
  // read well.
  if (!in.at_end()) throw std::runtime_error("unexpected bytes after the reader result");
  return parts;
}

ReadResult decode_read_result(const std::string& data) {
  ByteReader in(data);
  ReadResult r;
  if (in.get<std::uint8_t>() != kReadOk) throw std::runtime_error("unexpected reader result");
  r.num_meshes = in.get<std::uint32_t>();
  r.has_points = in.get<std::uint8_t>() != 0;
  r.has_lines = in.get<std::uint8_t>() != 0;
  r.nodes = get_geometry(in);
  r.unplaced = get_geometry(in);
  const auto skipped = in.get<std::uint64_t>();
  // Texts are appended one at a time with nothing reserved, so a count that is too large ends in
  // the reader's exception once the bytes run out.
  for (std::uint64_t i = 0; i < skipped && i < data.size(); ++i) r.skipped.push_back(in.get_text());
  return r;
}

}  // namespace kinemora::ingest
