#include "kinemora/ingest/scene_file.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ingest {
namespace {

template <class T>
void append(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

void pad_to_four(std::string& s, char fill) {
  while (s.size() % 4) s.push_back(fill);
}

}  // namespace

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path) {
  Json meshes = Json::array(), nodes = Json::array(), accessors = Json::array(), views = Json::array();
  Json scene_nodes = Json::array();
  std::string bin;
  for (const auto& part : parts) {
    const PartMesh& m = part.mesh;
    if (m.faces.rows() == 0) continue;
    if (m.vertices.rows() >= static_cast<Eigen::Index>(std::numeric_limits<std::uint32_t>::max()))
      throw std::invalid_argument("part '" + m.name + "' has too many vertices for a glTF scene");
    const std::size_t pos_offset = bin.size();
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::numeric_limits<double>::infinity();
      hi[k] = -lo[k];
    }
    for (Eigen::Index v = 0; v < m.vertices.rows(); ++v)
      for (int k = 0; k < 3; ++k) {
        const auto f = static_cast<float>(m.vertices(v, k));
        append(bin, f);
        lo[k] = std::min(lo[k], static_cast<double>(f));
        hi[k] = std::max(hi[k], static_cast<double>(f));
      }
    const std::size_t idx_offset = bin.size();
    for (Eigen::Index f = 0; f < m.faces.rows(); ++f)
      for (int k = 0; k < 3; ++k) append(bin, static_cast<std::uint32_t>(m.faces(f, k)));
    const std::size_t end = bin.size();
    pad_to_four(bin, '\0');

    const std::size_t view = views.size();
    views.push_back({{"buffer", 0}, {"byteOffset", pos_offset}, {"byteLength", idx_offset - pos_offset},
                     {"target", 34962}});
    views.push_back({{"buffer", 0}, {"byteOffset", idx_offset}, {"byteLength", end - idx_offset}, {"target", 34963}});
    const std::size_t acc = accessors.size();
    accessors.push_back({{"bufferView", view},
                         {"componentType", 5126},
                         {"count", m.vertices.rows()},
                         {"type", "VEC3"},
                         {"min", {lo[0], lo[1], lo[2]}},
                         {"max", {hi[0], hi[1], hi[2]}}});
    accessors.push_back(
        {{"bufferView", view + 1}, {"componentType", 5125}, {"count", 3 * m.faces.rows()}, {"type", "SCALAR"}});
    scene_nodes.push_back(nodes.size());
    nodes.push_back({{"name", m.name}, {"mesh", meshes.size()}});
    meshes.push_back(
        {{"name", m.name}, {"primitives", Json::array({{{"attributes", {{"POSITION", acc}}}, {"indices", acc + 1}, {"mode", 4}}})}});
  }
  if (meshes.empty()) throw std::invalid_argument("no part with faces to write as a scene");
  Json doc = {{"asset", {{"version", "2.0"}, {"generator", "kinemora"}}},
              {"scene", 0},
              {"scenes", Json::array({{{"nodes", scene_nodes}}})},
              {"nodes", nodes},
              {"meshes", meshes},
              {"accessors", accessors},
              {"bufferViews", views},
              {"buffers", Json::array({{{"byteLength", bin.size()}}})}};
  std::string json = dump_json(doc, JsonStyle::Compact);
  pad_to_four(json, ' ');
  std::string out;
  append(out, std::uint32_t{0x46546C67});  // "glTF"
  append(out, std::uint32_t{2});
  append(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  append(out, static_cast<std::uint32_t>(json.size()));
  append(out, std::uint32_t{0x4E4F534A});  // "JSON"
  out += json;
  append(out, static_cast<std::uint32_t>(bin.size()));
  append(out, std::uint32_t{0x004E4942});  // "BIN\0"
  out += bin;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  write_text_atomic(path, out);
}

}  // namespace kinemora::ingest
