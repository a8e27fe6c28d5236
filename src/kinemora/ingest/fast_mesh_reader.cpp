#include "kinemora/ingest/fast_mesh_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The number parser is the mesh library's own, header only. Its one log line
// (an integer part that overflows 64 bits, which the digit limits here rule
// out) would be the library's only symbol in this process: without a logger
// created it writes nothing, so it is compiled out, and programs that read
// files only here never load the library.
#include <assimp/Logger.hpp>
#undef ASSIMP_LOG_WARN
#define ASSIMP_LOG_WARN(...) ((void)0)
#include <assimp/fast_atof.h>

#include "kinemora/parallel.hpp"

namespace kinemora::ingest {

namespace {

// The reader parses only numbers it has checked, so the mesh library's number
// parser never meets a string it would refuse; this type stands in for its
// exception all the same.
struct NumberRefused {
  template <class... Args>
  explicit NumberRefused(Args&&...) {}
};

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxNameBytes = 1000;
constexpr std::size_t kMaxNumberBytes = 64;
// Per triangle, the arrays a node's triangles are expanded into before welding
// (3 corners of 3 doubles, 3 indices of 8 bytes).
constexpr std::uint64_t kExpandedBytesPerFace = 9 * 8 + 3 * 8;
// Per "o"/"g" line: its start record and its entry in the set of names
// (the names' own bytes are counted with the file).
constexpr std::uint64_t kBytesPerObject = 160;

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes no line the reader handles may hold (the line end aside): control
// characters and the line-continuation backslash.
bool is_forbidden(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f || c == '\\';
}
bool all_allowed(const char* b, const char* e) {
  for (; b < e; ++b)
    if (is_forbidden(*b)) return false;
  return true;
}
const char* skip_space(const char* p, const char* e) {
  while (p < e && is_space(*p)) ++p;
  return p;
}
const char* word_end(const char* p, const char* e) {
  while (p < e && !is_space(*p)) ++p;
  return p;
}

// [begin, end) of every chunk: about kChunkBytes each, cut after a line end.
std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin + kChunkBytes;
    if (end >= text.size()) end = text.size();
    else {
      const std::size_t nl = text.find('\n', end - 1);
      end = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    out.emplace_back(begin, end);
    begin = end;
  }
  return out;
}

// An OBJ text handed over chunk by chunk; every chunk but the last ends
// with a line end, so no line straddles two chunks.
class ChunkedText {
 public:
  virtual ~ChunkedText() = default;
  virtual std::size_t chunk_count() const = 0;
  // The total number of bytes.
  virtual std::size_t size() const = 0;
  // Chunk i's bytes, possibly held in `scratch`; false when they cannot be
  // read as they were when the chunks were cut (the file changed).
  virtual bool chunk(std::size_t i, std::string& scratch, std::string_view& out) const = 0;
};

class TextInMemory final : public ChunkedText {
 public:
  explicit TextInMemory(std::string_view text) : text_(text), chunks_(chunks_of(text)) {}
  std::size_t chunk_count() const override { return chunks_.size(); }
  std::size_t size() const override { return text_.size(); }
  bool chunk(std::size_t i, std::string&, std::string_view& out) const override {
    out = text_.substr(chunks_[i].first, chunks_[i].second - chunks_[i].first);
    return true;
  }

 private:
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> chunks_;
};

// A file read one chunk at a time by whichever thread parses it, so the
// whole text is never held at once (only the chunks being parsed are).
// Chunks end after the first line end at or past each multiple of
// kChunkBytes. Reading is refused (false) when the file's size or
// modification time changed, or a chunk reads short.
class TextInFile final : public ChunkedText {
 public:
  // False when the file cannot be opened or cut into chunks.
  bool open(const std::filesystem::path& path, std::size_t size) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &stat_) != 0 || !S_ISREG(stat_.st_mode) ||
        static_cast<std::uintmax_t>(stat_.st_size) != size)
      return false;
    size_ = size;
    std::size_t begin = 0;
    std::string window;
    while (begin < size_) {
      std::size_t end = begin + kChunkBytes;
      if (end >= size_) {
        end = size_;
      } else {
        // The first line end at or after end - 1, read a window at a time.
        std::size_t at = end - 1;
        for (;;) {
          if (at >= size_) {
            end = size_;
            break;
          }
          const std::size_t n = std::min<std::size_t>(4096, size_ - at);
          window.resize(n);
          if (!read_at(at, window.data(), n)) return false;
          const auto nl = window.find('\n');
          if (nl != std::string::npos) {
            end = at + nl + 1;
            break;
          }
          at += n;
        }
      }
      bounds_.emplace_back(begin, end);
      begin = end;
    }
    return true;
  }
  ~TextInFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::size_t chunk_count() const override { return bounds_.size(); }
  std::size_t size() const override { return size_; }
  bool chunk(std::size_t i, std::string& scratch, std::string_view& out) const override {
    const auto [begin, end] = bounds_[i];
    scratch.resize(end - begin);
    if (!read_at(begin, scratch.data(), end - begin)) return false;
    out = scratch;
    return true;
  }
  // Whether the file still has the size and modification time it had when
  // opened.
  bool unchanged() const {
    struct stat now {};
    return ::fstat(fd_, &now) == 0 && now.st_size == stat_.st_size && now.st_mtim.tv_sec == stat_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == stat_.st_mtim.tv_nsec;
  }

 private:
  bool read_at(std::size_t offset, char* into, std::size_t n) const {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into += got;
      offset += static_cast<std::size_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  struct stat stat_ {};
  std::size_t size_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> bounds_;
};

enum class Kind { Blank, Comment, Vertex, TexCoord, Normal, Face, Object, Group, UseMtl, MtlLib, Smooth, Unknown };

// A line without its end ("\n", "\r\n" or none at the end of the file).
struct Line {
  const char* begin;
  const char* end;
  const char* args;  // after the keyword
  Kind kind;
};

Line classify(const char* b, const char* e) {
  if (e > b && e[-1] == '\r') --e;
  Line line{b, e, e, Kind::Unknown};
  if (b == e) {
    line.kind = Kind::Blank;
    return line;
  }
  if (*b == '#') {
    line.kind = Kind::Comment;
    return line;
  }
  if (is_space(*b)) {
    line.kind = skip_space(b, e) == e ? Kind::Blank : Kind::Unknown;  // an indented keyword is not handled
    return line;
  }
  const char* k = word_end(b, e);
  line.args = k;
  const std::string_view word(b, static_cast<std::size_t>(k - b));
  if (word == "v") line.kind = Kind::Vertex;
  else if (word == "f") line.kind = Kind::Face;
  else if (word == "vn") line.kind = Kind::Normal;
  else if (word == "vt") line.kind = Kind::TexCoord;
  else if (word == "o") line.kind = Kind::Object;
  else if (word == "g") line.kind = Kind::Group;
  else if (word == "usemtl") line.kind = Kind::UseMtl;
  else if (word == "mtllib") line.kind = Kind::MtlLib;
  else if (word == "s") line.kind = Kind::Smooth;
  return line;
}

template <class Visit>
void for_each_line(std::string_view text, std::size_t begin, std::size_t end, Visit visit) {
  const char* p = text.data() + begin;
  const char* const stop = text.data() + end;
  while (p < stop) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    const char* e = nl ? static_cast<const char*>(nl) : stop;
    if (!visit(classify(p, e))) return;
    p = e + 1;
  }
}

// A plain decimal number: '-'? digits ('.' digits?)? ([eE] [+-]? digits)?,
// at most 18 digits before the point and 4 in the exponent (the mesh
// library's integer parts overflow past that). Its value is read by the mesh
// library's own parser, so every bit matches.
bool parse_coordinate(const char* b, const char* e, float& out) {
  if (e - b > static_cast<std::ptrdiff_t>(kMaxNumberBytes)) return false;
  const char* p = b;
  if (p < e && *p == '-') ++p;
  const char* digits = p;
  while (p < e && is_digit(*p)) ++p;
  if (p == digits || p - digits > 18) return false;
  if (p < e && *p == '.') {
    ++p;
    const char* fraction = p;
    while (p < e && is_digit(*p)) ++p;
    if (p == fraction && p != e) return false;  // "1.e5" and the like
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '-' || *p == '+')) ++p;
    const char* exponent = p;
    while (p < e && is_digit(*p)) ++p;
    if (p == exponent || p - exponent > 4) return false;
  }
  if (p != e) return false;
  char buffer[kMaxNumberBytes + 1];
  const auto n = static_cast<std::size_t>(e - b);
  std::memcpy(buffer, b, n);
  buffer[n] = '\0';
  Assimp::fast_atoreal_move<float, NumberRefused>(buffer, out);
  return true;
}

// Exactly `count` numbers separated by spaces or tabs (trailing ones allowed).
bool parse_numbers(const char* p, const char* e, float* out, int count) {
  for (int i = 0; i < count; ++i) {
    p = skip_space(p, e);
    const char* w = word_end(p, e);
    if (w == p || !parse_coordinate(p, w, out[i])) return false;
    p = w;
  }
  return skip_space(p, e) == e;
}

// An index: '-'? [1-9][0-9]{0,9} (no sign '+', no leading zero: the mesh
// library's face parser steps over an index by the digits of its value).
bool parse_index(const char*& p, const char* e, std::int64_t& out) {
  const char* s = p;
  const bool negative = s < e && *s == '-';
  if (negative) ++s;
  if (s >= e || *s < '1' || *s > '9') return false;
  const char* d = s;
  while (d < e && is_digit(*d)) ++d;
  if (d - s > 10) return false;
  std::int64_t v = 0;
  std::from_chars(s, d, v);
  out = negative ? -v : v;
  p = d;
  return true;
}

// 0-based index of a 1-based or negative OBJ reference among `count` entries
// read so far; -1 when it names nothing (zero, past the end, a later line).
std::int64_t resolve(std::int64_t ref, std::uint64_t count) {
  const auto n = static_cast<std::int64_t>(count);
  if (ref > 0) return ref <= n ? ref - 1 : -1;
  return -ref <= n ? n + ref : -1;
}

struct ChunkCounts {
  std::uint64_t v = 0, vt = 0, vn = 0, f = 0, objects = 0;
};

struct ObjectStart {
  std::uint64_t face;  // global index of the first triangle after the line
  std::string name;
};

struct ChunkResult {
  bool ok = true;
  ChunkCounts seen;
  std::vector<ObjectStart> objects;
};

// Parses one chunk into the shared arrays at the offsets of `base`.
void parse_chunk(std::string_view text, std::size_t begin, std::size_t end, const ChunkCounts& base,
                 const ChunkCounts& total, float* positions, std::uint32_t* corners, ChunkResult& out) {
  ChunkCounts at = base;
  for_each_line(text, begin, end, [&](const Line& line) {
    const char* e = line.end;
    switch (line.kind) {
      case Kind::Blank: return true;
      case Kind::Comment: return out.ok = all_allowed(line.begin, e);
      case Kind::Vertex:
        if (at.v >= total.v) return out.ok = false;  // the arrays are sized by the first pass
        if (!parse_numbers(line.args, e, positions + 3 * at.v, 3)) return out.ok = false;
        ++at.v;
        return true;
      case Kind::TexCoord: {
        float scratch[3];
        if (!parse_numbers(line.args, e, scratch, 2) && !parse_numbers(line.args, e, scratch, 3))
          return out.ok = false;
        ++at.vt;
        return true;
      }
      case Kind::Normal: {
        float scratch[3];
        if (!parse_numbers(line.args, e, scratch, 3)) return out.ok = false;
        ++at.vn;
        return true;
      }
      case Kind::Face: {
        if (at.f >= total.f) return out.ok = false;
        const char* p = line.args;
        int form = -1;  // 0 "v", 1 "v/vt", 2 "v//vn", 3 "v/vt/vn"
        std::uint32_t* slot = corners + 3 * at.f;
        for (int c = 0; c < 3; ++c) {
          p = skip_space(p, e);  // corners end at a blank (checked below) or the line end
          if (p == e) return out.ok = false;
          std::int64_t v = 0, vt = 0, vn = 0;
          int this_form = 0;
          if (!parse_index(p, e, v)) return out.ok = false;
          if (p < e && *p == '/') {
            ++p;
            if (p < e && *p == '/') {
              ++p;
              if (!parse_index(p, e, vn)) return out.ok = false;
              this_form = 2;
            } else {
              if (!parse_index(p, e, vt)) return out.ok = false;
              this_form = 1;
              if (p < e && *p == '/') {
                ++p;
                if (!parse_index(p, e, vn)) return out.ok = false;
                this_form = 3;
              }
            }
          }
          if (p < e && !is_space(*p)) return out.ok = false;
          if (form >= 0 && this_form != form) return out.ok = false;
          form = this_form;
          const std::int64_t index = resolve(v, at.v);
          if (index < 0) return out.ok = false;
          if ((form == 1 || form == 3) && resolve(vt, at.vt) < 0) return out.ok = false;
          if ((form == 2 || form == 3) && resolve(vn, at.vn) < 0) return out.ok = false;
          slot[c] = static_cast<std::uint32_t>(index);
        }
        if (skip_space(p, e) != e) return out.ok = false;  // a fourth corner or anything else
        ++at.f;
        return true;
      }
      case Kind::Object: {
        // The first word names the object; anything after it is not handled.
        const char* n = skip_space(line.args, e);
        const char* w = word_end(n, e);
        if (w == n || skip_space(w, e) != e) return out.ok = false;
        if (static_cast<std::size_t>(w - n) > kMaxNameBytes || !all_allowed(n, w)) return out.ok = false;
        out.objects.push_back({at.f, std::string(n, w)});
        return true;
      }
      case Kind::Group: {
        // The rest of the line names the group, trailing blanks included.
        const char* n = skip_space(line.args, e);
        if (n == e || static_cast<std::size_t>(e - n) > kMaxNameBytes || !all_allowed(n, e)) return out.ok = false;
        out.objects.push_back({at.f, std::string(n, e)});
        return true;
      }
      case Kind::UseMtl:
      case Kind::MtlLib:
      case Kind::Smooth:
        // Materials and smoothing groups split meshes within a node, never
        // the node's triangles or their order; the material library is not
        // needed for geometry.
        if (line.args == e || skip_space(line.args, e) == e) return out.ok = false;
        return out.ok = all_allowed(line.args, e);
      case Kind::Unknown: return out.ok = false;
    }
    return out.ok = false;
  });
  if (out.ok) {
    out.seen = {at.v - base.v, at.vt - base.vt, at.vn - base.vn, at.f - base.f};
  }
}

}  // namespace

namespace {

std::optional<FastMesh> read_fast_obj_chunks(const ChunkedText& text, std::uint64_t memory_budget) {
  const std::size_t chunk_count = text.chunk_count();
  // First pass: how many lines of each kind every chunk holds, so the arrays
  // are sized (and checked against the budget) before anything is parsed.
  std::vector<ChunkCounts> counts(chunk_count);
  std::vector<char> read(chunk_count, 1);
  parallel_for_index(chunk_count, [&](std::size_t i) {
    ChunkCounts& c = counts[i];
    std::string scratch;
    std::string_view bytes;
    if (!text.chunk(i, scratch, bytes)) {
      read[i] = 0;
      return;
    }
    for_each_line(bytes, 0, bytes.size(), [&](const Line& line) {
      switch (line.kind) {
        case Kind::Vertex: ++c.v; break;
        case Kind::TexCoord: ++c.vt; break;
        case Kind::Normal: ++c.vn; break;
        case Kind::Face: ++c.f; break;
        case Kind::Object:
        case Kind::Group: ++c.objects; break;
        default: break;
      }
      return true;
    });
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;
  std::vector<ChunkCounts> bases(chunk_count);
  ChunkCounts total;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    bases[i] = total;
    total.v += counts[i].v;
    total.vt += counts[i].vt;
    total.vn += counts[i].vn;
    total.f += counts[i].f;
    total.objects += counts[i].objects;
  }
  if (total.f == 0 || total.v >= std::uint64_t{0xffffffffu}) return std::nullopt;
  const std::uint64_t needed = text.size() + 12 * total.v + 12 * total.f + kExpandedBytesPerFace * total.f +
                               kBytesPerObject * total.objects;
  if (needed > memory_budget) return std::nullopt;

  FastMesh mesh;
  mesh.positions.resize(3 * total.v);
  mesh.corners.resize(3 * total.f);
  std::vector<ChunkResult> results(chunk_count);
  parallel_for_index(chunk_count, [&](std::size_t i) {
    std::string scratch;
    std::string_view bytes;
    if (!text.chunk(i, scratch, bytes)) {
      results[i].ok = false;
      return;
    }
    parse_chunk(bytes, 0, bytes.size(), bases[i], total, mesh.positions.data(), mesh.corners.data(), results[i]);
  });
  for (std::size_t i = 0; i < chunk_count; ++i) {
    const ChunkResult& r = results[i];
    if (!r.ok || r.seen.v != counts[i].v || r.seen.vt != counts[i].vt || r.seen.vn != counts[i].vn ||
        r.seen.f != counts[i].f)
      return std::nullopt;
  }

  // Nodes: every "o" and "g" line starts one; triangles before the first go
  // to "defaultobject". A name used twice is not handled (the mesh library
  // may then add triangles to an earlier node).
  std::set<std::string> used;
  std::optional<FastMesh::Node> current;
  std::uint64_t cursor = 0;
  const auto close_until = [&](std::uint64_t face) {
    if (face > cursor && !current) {
      if (!used.insert("defaultobject").second) return false;
      current = FastMesh::Node{"defaultobject", cursor, cursor};
    }
    if (current) current->end_face = face;
    cursor = face;
    return true;
  };
  const auto flush = [&] {
    if (current && current->end_face > current->first_face) mesh.nodes.push_back(std::move(*current));
    current.reset();
  };
  for (auto& r : results) {
    for (auto& start : r.objects) {
      if (!close_until(start.face)) return std::nullopt;
      flush();
      if (!used.insert(start.name).second) return std::nullopt;
      current = FastMesh::Node{std::move(start.name), start.face, start.face};
    }
  }
  if (!close_until(total.f)) return std::nullopt;
  flush();
  return mesh;
}

}  // namespace

namespace {

// The whole pages inside [data, data + bytes) handed back to the system.
void drop_pages(void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

void FastMesh::drop_before(std::size_t vertex, std::size_t face) {
  drop_pages(positions.data(), std::min(3 * vertex, positions.size()) * sizeof(float));
  drop_pages(corners.data(), std::min(3 * face, corners.size()) * sizeof(std::uint32_t));
}

std::optional<FastMesh> read_fast_obj(std::string_view text, std::uint64_t memory_budget) {
  return read_fast_obj_chunks(TextInMemory(text), memory_budget);
}

std::optional<FastMesh> read_fast_binary_stl(std::string_view bytes, std::uint64_t memory_budget) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  constexpr std::size_t kHeader = 84, kFacet = 50;
  if (bytes.size() < kHeader) return std::nullopt;
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  if (count == 0 || bytes.size() != kHeader + kFacet * std::uint64_t{count}) return std::nullopt;
  if (3 * std::uint64_t{count} >= std::uint64_t{0xffffffffu}) return std::nullopt;
  const std::uint64_t needed = bytes.size() + 36 * std::uint64_t{count} + kExpandedBytesPerFace * count;
  if (needed > memory_budget) return std::nullopt;
  FastMesh mesh;
  mesh.positions.resize(9 * std::size_t{count});
  const std::size_t per_chunk = 1 << 16;
  const std::size_t n = (count + per_chunk - 1) / per_chunk;
  parallel_for_index(n, [&](std::size_t c) {
    const std::size_t end = std::min<std::size_t>(count, (c + 1) * per_chunk);
    for (std::size_t i = c * per_chunk; i < end; ++i)
      std::memcpy(mesh.positions.data() + 9 * i, bytes.data() + kHeader + kFacet * i + 12, 36);
  });
  mesh.nodes.push_back({"", 0, count});
  return mesh;
}

std::optional<FastMesh> read_fast_mesh_file(const std::filesystem::path& path, const std::string& suffix,
                                            std::uint64_t memory_budget) {
  if (suffix != ".obj" && suffix != ".stl") return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > memory_budget || size > std::numeric_limits<std::size_t>::max() / 2)
    return std::nullopt;
  if (suffix == ".obj") {
    // Read a chunk at a time while parsing: the text is never held whole.
    TextInFile text;
    if (!text.open(path, static_cast<std::size_t>(size))) return std::nullopt;
    auto mesh = read_fast_obj_chunks(text, memory_budget);
    if (mesh && !text.unchanged()) return std::nullopt;  // the file changed while it was read
    return mesh;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  {
    // Only a binary STL is handled: its size, known from the header, decides
    // before the rest is read.
    char header[84];
    std::uint32_t count = 0;
    if (size < sizeof header || !in.read(header, sizeof header)) return std::nullopt;
    std::memcpy(&count, header + 80, 4);
    if (size != sizeof header + 50 * std::uint64_t{count}) return std::nullopt;
    in.seekg(0);
  }
  const std::unique_ptr<char[]> data(new char[static_cast<std::size_t>(size)]);
  in.read(data.get(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof())
    return std::nullopt;  // the file changed while it was read
  return read_fast_mesh_bytes(std::string_view(data.get(), static_cast<std::size_t>(size)), suffix, memory_budget);
}

std::optional<FastMesh> read_fast_mesh_bytes(std::string_view bytes, const std::string& suffix,
                                             std::uint64_t memory_budget) {
  if (suffix == ".obj") return read_fast_obj(bytes, memory_budget);
  if (suffix == ".stl") return read_fast_binary_stl(bytes, memory_budget);
  return std::nullopt;
}

}  // namespace kinemora::ingest
