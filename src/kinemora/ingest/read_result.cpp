#include "kinemora/ingest/read_result.hpp"

#include <cstring>
#include <stdexcept>

#include "kinemora/ingest/ingest_error.hpp"

namespace kinemora::ingest {

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

void throw_unreadable(const std::filesystem::path& path, const std::string& reason) {
  throw IngestError("Cannot read '" + file_name_of(path) + "': " + reason);
}

namespace {

void put_geometry(ByteWriter& b, const std::vector<RawGeometry>& list) {
  b.put<std::uint64_t>(list.size());
  for (const auto& g : list) {
    b.put_text(g.name);
    b.put_vector(g.xyz);
    b.put_vector(g.tri);
  }
}

std::vector<RawGeometry> get_geometry(ByteReader& in) {
  std::vector<RawGeometry> list(in.checked_count(1));
  for (auto& g : list) {
    g.name = in.get_text();
    g.xyz = in.get_vector<double>();
    g.tri = in.get_vector<std::int64_t>();
  }
  return list;
}

constexpr std::uint8_t kReadOk = 0;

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
  for (std::uint64_t i = 0; i < skipped && i < data.size(); ++i) r.skipped.push_back(in.get_text());
  return r;
}

}  // namespace kinemora::ingest
