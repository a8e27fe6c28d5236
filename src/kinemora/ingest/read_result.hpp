#pragma once
// What one read of a mesh file through the mesh library gives, and how the
// reader process (kinemora-isolated) hands it back to the loader as bytes.
// Shared by the loader and the reader; only the reader links the mesh
// library, so programs that read no scene through it never load it.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

// One node's (or one unplaced mesh's) triangles, transformed, unwelded.
struct RawGeometry {
  std::string name;
  std::vector<double> xyz;        // 3 per vertex
  std::vector<std::int64_t> tri;  // 3 per triangle
  bool has_triangles() const { return !tri.empty(); }
};

// What one read through Assimp gave.
struct ReadResult {
  unsigned num_meshes = 0;
  std::vector<RawGeometry> nodes;     // nodes carrying triangles, depth-first
  std::vector<RawGeometry> unplaced;  // triangle meshes, untransformed, file order; only when no node has any
  std::vector<std::string> skipped;   // nodes holding only lines or points
  bool has_points = false;
  bool has_lines = false;
};

// Plain values, texts and vectors of plain values as bytes, and back: how a
// reader process hands its result back. Reading past the end throws
// std::runtime_error("truncated reader result").
class ByteWriter {
 public:
  template <typename T>
  void put(const T& v) {
    data_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put_text(const std::string& s) {
    put<std::uint64_t>(s.size());
    data_ += s;
  }
  template <typename T>
  void put_vector(const std::vector<T>& v) {
    put_array(v.data(), v.size());
  }
  // `n` values from `v`, as put_vector writes a vector of them.
  template <typename T>
  void put_array(const T* v, std::size_t n) {
    put<std::uint64_t>(n);
    data_.append(reinterpret_cast<const char*>(v), n * sizeof(T));
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

class ByteReader {
 public:
  explicit ByteReader(const std::string& data) : data_(data) {}
  template <typename T>
  T get() {
    T v{};
    take(&v, sizeof v);
    return v;
  }
  std::string get_text() {
    std::string s(checked_count(1), '\0');
    take(s.data(), s.size());
    return s;
  }
  template <typename T>
  std::vector<T> get_vector() {
    std::vector<T> v(checked_count(sizeof(T)));
    take(v.data(), v.size() * sizeof(T));
    return v;
  }
  // What put_array wrote, into `n` values at `out`; refused unless it holds
  // exactly `n`.
  template <typename T>
  void get_array(T* out, std::size_t n) {
    if (checked_count(sizeof(T)) != n) throw std::runtime_error("truncated reader result");
    take(out, n * sizeof(T));
  }
  bool at_end() const { return at_ == data_.size(); }
  // A count read next, refused when `unit`-sized items that many could not
  // follow in what is left.
  std::size_t checked_count(std::size_t unit) {
    const auto n = get<std::uint64_t>();
    if (n > (data_.size() - at_) / unit) throw std::runtime_error("truncated reader result");
    return static_cast<std::size_t>(n);
  }

 private:
  void take(void* out, std::size_t size) {
    if (size > data_.size() - at_) throw std::runtime_error("truncated reader result");
    std::memcpy(out, data_.data() + at_, size);
    at_ += size;
  }
  const std::string& data_;
  std::size_t at_ = 0;
};

std::string encode_read_result(const ReadResult& r);
// Throws std::runtime_error on bytes that are not a whole result.
ReadResult decode_read_result(const std::string& data);

// The parts of a STEP/IGES read as bytes, and back: every field of each
// part's record but the feature cache, numbers as their bits, so the parts
// read in the reader process are the parts the loader would have read.
std::string encode_parts(const std::vector<AssemblyPart>& parts);
// Throws std::runtime_error on bytes that are not a whole list of parts.
std::vector<AssemblyPart> decode_parts(const std::string& data);

std::string file_name_of(const std::filesystem::path& path);
// IngestError "Cannot read '<file name>': <reason>".
[[noreturn]] void throw_unreadable(const std::filesystem::path& path, const std::string& reason);

}  // namespace kinemora::ingest
