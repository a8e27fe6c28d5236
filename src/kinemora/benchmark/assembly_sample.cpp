/*
 * Turns a packed OBJ and its answer key into one mesh per link plus the true joints between them.
 * Data goes through three stages: text to a global vertex list with faces per object, object names
 * to links through the key's "objects" map, and each link's faces to a compact mesh with its own
 * vertex numbers. Joints come last, because one is kept only if both its links became parts.
 * Errors leave as exceptions, so no partial sample is returned.
 */
#include "kinemora/benchmark/assembly_sample.hpp"

#include <lzma.h>

#include <charconv>
#include <map>
#include <stdexcept>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/json.hpp"

namespace kinemora::benchmark {

namespace fs = std::filesystem;

namespace {

struct ObjObject {
  std::string name;
  std::vector<std::array<std::int64_t, 3>> faces;  // 0-based global vertex indices
};

// Cuts the next word off the front of `line`, so repeated calls walk through it; an empty result
// means the line is used up. '\r' counts as a blank, which keeps CRLF files from leaving it on the
// last word.
std::string_view next_token(std::string_view& line) {
  const auto start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find_first_of(" \t\r"), line.size());
  const std::string_view token = line.substr(0, end);
  line.remove_prefix(end);
  return token;
}

double number(std::string_view token, const std::string& where) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // from_chars stops without an error at the first character it cannot use, so "1.5x" is caught
  // only by the pointer test. An empty token fails too, which makes a "v" line with fewer than
  // three numbers throw.
  if (ec != std::errc() || ptr != token.data() + token.size())
    throw std::runtime_error(where + ": '" + std::string(token) + "' is not a number");
  return v;
}

}  // namespace

std::string unpack_xz(const fs::path& file, std::uint64_t max_bytes) {
  const std::string packed = read_text_file(file);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) throw std::runtime_error("liblzma would not start");
  std::string out;
  std::vector<std::uint8_t> buf(1 << 20);
  strm.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  strm.avail_in = packed.size();
  for (;;) {
    strm.next_out = buf.data();
    strm.avail_out = buf.size();
    // All input is supplied up front, hence LZMA_FINISH from the first call; only the output
    // buffer is renewed each round. A truncated file ends in an error code, never in
    // LZMA_STREAM_END.
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - strm.avail_out);
    // Tested before the result code, so the final chunk counts too. Exactly `max_bytes` is
    // accepted, and `out` overshoots by at most one buffer before the throw.
    if (out.size() > max_bytes) {
      lzma_end(&strm);
      throw std::runtime_error(file.string() + " unpacks to more than " + std::to_string(max_bytes) + " bytes");
    }
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      lzma_end(&strm);
      throw std::runtime_error("corrupt xz stream in " + file.string());
    }
  }
  lzma_end(&strm);
  return out;
}

RobotSample load_assembly_sample(const fs::path& folder, const std::string& name, const std::string& license_spdx) {
  const std::string text = unpack_xz(folder / "assembly.obj.xz");
  const Json key = read_json_file(folder / "joints.json");
  const std::string where = (folder / "assembly.obj.xz").string();

  std::vector<Eigen::Vector3d> vertices;
  std::vector<ObjObject> objects;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = std::min(text.find('\n', pos), text.size());
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    const std::string_view kind = next_token(line);
    if (kind == "o" || kind == "g") {
      objects.push_back({std::string(next_token(line)), {}});
    } else if (kind == "v") {
      Eigen::Vector3d p;
      for (int k = 0; k < 3; ++k) p[k] = number(next_token(line), where);
      vertices.push_back(p);
    } else if (kind == "f") {
      if (objects.empty()) objects.push_back({"", {}});
      std::vector<std::int64_t> corners;
      for (std::string_view t = next_token(line); !t.empty(); t = next_token(line)) {
        const std::string_view index = t.substr(0, t.find('/'));
        const double n = number(index, where);
        // OBJ indices start at 1, and negative ones count back from the newest vertex read so far.
        // With 8 vertices read, "3" gives 2 and "-1" gives 8 - 1 = 7, while "0" gives -1 and is
        // refused below. A face can therefore only use vertices that stand above it in the file.
        const auto i = static_cast<std::int64_t>(n < 0 ? static_cast<double>(vertices.size()) + n : n - 1);
        if (i < 0 || i >= static_cast<std::int64_t>(vertices.size()))
          throw std::runtime_error(where + ": a face names vertex " + std::string(index) + ", which does not exist");
        corners.push_back(i);
      }
      // Corners 0 1 2 3 give (0, 1, 2) and (0, 2, 3); fewer than three give nothing. Adding 1 to k
      // instead of subtracting from size() avoids unsigned wraparound on an empty list.
      for (std::size_t k = 1; k + 1 < corners.size(); ++k)  // a fan of triangles
        objects.back().faces.push_back({corners[0], corners[k], corners[k + 1]});
    }
  }

  std::map<std::string, std::string> link_of;
  for (const auto& [object, link] : key.at("objects").items()) link_of[object] = link.get<std::string>();
  std::vector<std::string> order;
  std::map<std::string, std::vector<const ObjObject*>> by_link;
  for (const ObjObject& o : objects) {
    const auto it = link_of.find(o.name);
    if (it == link_of.end() || o.faces.empty()) continue;
    // `by_link` iterates by name, so `order` records when each link first appears. This test must
    // come before the next line, which creates the entry. The stored pointers stay valid because
    // `objects` no longer changes.
    if (!by_link.count(it->second)) order.push_back(it->second);
    by_link[it->second].push_back(&o);
  }
  RobotSample sample{name, license_spdx, {}, {}};
  for (const std::string& link : order) {
    // Only the vertices the link's faces use, renumbered in first-use order.
    geometry::TriMesh mesh;
    std::map<std::int64_t, std::int64_t> local;
    std::vector<Eigen::Vector3d> used;
    std::vector<std::array<std::int64_t, 3>> faces;
    for (const ObjObject* o : by_link[link]) {
      for (const auto& f : o->faces) {
        std::array<std::int64_t, 3> g{};
        for (int k = 0; k < 3; ++k) {
          // The size of `used` is the number a new vertex will get, and a vertex seen before keeps
          // its old one. Faces (7, 9, 4) and (9, 7, 5) become (0, 1, 2) and (1, 0, 3), with `used`
          // holding global vertices 7, 9, 4, 5.
          const auto [it, added] = local.try_emplace(f[static_cast<std::size_t>(k)], static_cast<std::int64_t>(used.size()));
          if (added) used.push_back(vertices[static_cast<std::size_t>(f[static_cast<std::size_t>(k)])]);
          g[static_cast<std::size_t>(k)] = it->second;
        }
        faces.push_back(g);
      }
    }
    mesh.vertices.resize(static_cast<Eigen::Index>(used.size()), 3);
    for (std::size_t i = 0; i < used.size(); ++i) mesh.vertices.row(static_cast<Eigen::Index>(i)) = used[i];
    mesh.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
    for (std::size_t i = 0; i < faces.size(); ++i)
      for (int k = 0; k < 3; ++k) mesh.faces(static_cast<Eigen::Index>(i), k) = faces[i][static_cast<std::size_t>(k)];
    sample.parts.push_back(ingest::mesh_to_part(link, mesh));
  }
  const auto vector_of = [](const Json& j) -> std::optional<Eigen::Vector3d> {
    if (!j.is_array() || j.size() != 3) return std::nullopt;
    return Eigen::Vector3d(j[0].get<double>(), j[1].get<double>(), j[2].get<double>());
  };
  for (const Json& j : key.at("joints")) {
    const std::string parent = j.at("parent").get<std::string>();
    const std::string child = j.at("child").get<std::string>();
    if (!by_link.count(parent) || !by_link.count(child)) continue;
    GroundTruthJoint gt{parent, child, j.at("type").get<std::string>(), std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt};
    if (const auto axis = vector_of(j.value("axis", Json())); axis && axis->norm() > 1e-9) gt.world_axis = axis->normalized();
    gt.world_origin = vector_of(j.value("anchor", Json()));
    sample.gt_joints.push_back(std::move(gt));
  }
  if (sample.parts.size() < 2) throw std::runtime_error("'" + name + "' yielded < 2 parts with geometry");
  return sample;
}

}  // namespace kinemora::benchmark
