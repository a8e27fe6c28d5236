#include "kinemora/ingest/scene_file.hpp"

// Header-only: the length of the exporter's name buffer (MAXLEN).
#include <assimp/types.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/ingest/read_result.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::ingest {

std::vector<const PartMesh*> scene_meshes(const std::vector<AssemblyPart>& parts) {
  std::vector<const PartMesh*> kept;
  for (const auto& part : parts) {
    const PartMesh& m = part.mesh;
    if (m.faces.rows() == 0) continue;
    if (m.vertices.rows() >= static_cast<Eigen::Index>(std::numeric_limits<unsigned>::max()) ||
        m.faces.rows() >= static_cast<Eigen::Index>(std::numeric_limits<unsigned>::max()))
      throw std::invalid_argument("part '" + m.name + "' is too large for a glTF scene");
    for (Eigen::Index f = 0; f < m.faces.rows(); ++f)
      for (int k = 0; k < 3; ++k)
        if (m.faces(f, k) < 0 || m.faces(f, k) >= m.vertices.rows())
          throw std::invalid_argument("part '" + m.name + "' has a face index outside its vertices");
    kept.push_back(&m);
  }
  if (kept.empty()) throw std::invalid_argument("no part with faces to write as a scene");
  return kept;
}

std::string scene_meshes_bytes(const std::vector<const PartMesh*>& kept) {
  ByteWriter b;
  b.put<std::uint64_t>(kept.size());
  for (const PartMesh* m : kept) {
    b.put_text(m->name);
    std::vector<double> xyz(static_cast<std::size_t>(m->vertices.rows()) * 3);
    for (Eigen::Index v = 0; v < m->vertices.rows(); ++v)
      for (int c = 0; c < 3; ++c) xyz[3 * static_cast<std::size_t>(v) + static_cast<std::size_t>(c)] = m->vertices(v, c);
    std::vector<std::uint32_t> tri(static_cast<std::size_t>(m->faces.rows()) * 3);
    for (Eigen::Index f = 0; f < m->faces.rows(); ++f)
      for (int c = 0; c < 3; ++c)
        tri[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(m->faces(f, c));
    b.put_vector(xyz);
    b.put_vector(tri);
  }
  return b.data();
}

namespace {

// ---- Through Assimp's exporter ---------------------------------------------
//
// The exporter runs in the reader process (kinemora-isolated), which links
// the mesh library; the meshes go there as bytes and the file's bytes come
// back. A failed export comes back as the exporter's reason.

std::string glb_through_assimp(const std::vector<const PartMesh*>& kept) {
  // No bounds of its own: a large scene may take the exporter long, and its
  // memory is that of the scene, which this process already holds.
  ChildLimits limits;
  limits.seconds = 24.0 * 3600.0;
  limits.memory_bytes = 0;
  limits.kill_grace_seconds = 0.0;
  ChildOutcome outcome = run_isolated_entry({kExportSceneEntry, Json::object(), scene_meshes_bytes(kept)}, limits);
  switch (outcome.kind) {
    case ChildOutcome::Kind::Returned: return std::move(outcome.attachment);
    case ChildOutcome::Kind::Raised:
      if (outcome.error.value("out_of_memory", false)) throw std::bad_alloc();
      throw std::runtime_error(outcome.error.value("message", std::string("the scene exporter failed")));
    case ChildOutcome::Kind::TimedOut: throw std::runtime_error("the scene exporter did not finish");
    case ChildOutcome::Kind::Died: break;
  }
  throw std::runtime_error("the scene exporter ended without a result (status " + std::to_string(outcome.exit_code) +
                           ")");
}

// ---- Direct encoding ---------------------------------------------------------
//
// The same bytes as the exporter for the scenes it is used on, without the
// exporter's copies of the scene (a scene of small per-face allocations, a
// copy of it, its own buffers and the blob: several times the meshes).
// What the exporter does to such a scene, and so what is reproduced here:
// vertices become 32-bit floats; the faces are unshared into one vertex per
// corner and joined again, which keeps, in the order the faces first use
// them, one vertex per position and drops unused ones. It joins two corners
// when their squared distance, in float arithmetic, is within a few units of
// the smallest float: equal positions (0 and -0 alike; a position with a NaN
// joins nothing), and unequal ones only when they differ in coordinates
// below 1e-14 alone. A mesh with two unequal positions that close, an
// infinite coordinate, or a name the exporter would shorten, drop or rename
// (a node named like another, or like the root, "scene"), sends the scene
// through the exporter.

// Assimp keeps names in a fixed buffer: longer ones are cut there, and the
// glTF writer reads them up to the first NUL.
std::string exported_name(const std::string& name) {
  std::string s = name.substr(0, std::min<std::size_t>(name.size(), MAXLEN - 1));
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

struct EncodedMesh {
  std::vector<std::uint32_t> used;  // original index of each written vertex, in written order
  std::vector<std::uint32_t> index_of;  // original index -> written index (unset: max)
  double lo[3], hi[3];                  // the written positions' range, per axis
  std::uint32_t imin = 0, imax = 0;     // the written indices' range
  std::size_t offset = 0;               // where the positions start in the binary chunk
};

// The written positions' and indices' ranges of a planned mesh.
void measure_ranges(const PartMesh& m, EncodedMesh& plan) {
  for (int c = 0; c < 3; ++c) {
    plan.lo[c] = std::numeric_limits<double>::max();
    plan.hi[c] = -std::numeric_limits<double>::max();
  }
  for (const std::uint32_t v : plan.used)
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<float>(m.vertices(v, c));
      if (d < plan.lo[c]) plan.lo[c] = d;
      if (d > plan.hi[c]) plan.hi[c] = d;
    }
  plan.imin = std::numeric_limits<std::uint32_t>::max();
  plan.imax = 0;
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t idx = plan.index_of[static_cast<std::size_t>(m.faces(f, k))];
      plan.imin = std::min(plan.imin, idx);
      plan.imax = std::max(plan.imax, idx);
    }
}

// The planned mesh's positions, then its indices, from `at` on.
void fill_binary(const PartMesh& m, const EncodedMesh& plan, char* at) {
  for (const std::uint32_t v : plan.used)
    for (int c = 0; c < 3; ++c) {
      const float f = static_cast<float>(m.vertices(v, c));
      std::memcpy(at, &f, 4);  // glb is little-endian, as is every machine this builds for
      at += 4;
    }
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t idx = plan.index_of[static_cast<std::size_t>(m.faces(f, k))];
      std::memcpy(at, &idx, 4);
      at += 4;
    }
}

// The bits a welded position is compared by: -0 as 0.
std::uint32_t weld_bits(float x) {
  if (x == 0.0f) return 0;
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// Coordinates below this are "tiny": two unequal floats that are not both
// tiny differ by at least 8e-22, whose square is hundreds of units of the
// smallest float, far beyond the exporter's joining distance.
constexpr float kTiny = 1e-14f;

// The bits of a coordinate with every tiny one as 0: unequal positions the
// exporter could join share these.
std::uint32_t coarse_bits(float x) { return std::abs(x) < kTiny ? 0 : weld_bits(x); }

// The exporter's test of two positions: the squared distance, in float
// arithmetic, within a few units of the smallest float (1e-40 keeps on the
// safe side of that).
bool exporter_would_join(const float* p, const float* q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return dx * dx + dy * dy + dz * dz <= 1e-40f;
}

// Returns false when the mesh needs the exporter's own road.
bool plan_mesh(const PartMesh& m, EncodedMesh& out, std::vector<float>& positions) {
  const auto nv = static_cast<std::size_t>(m.vertices.rows());
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  // The vertices in the order the faces first use them.
  std::vector<std::uint32_t> first_use;
  out.index_of.assign(nv, kUnset);
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const auto v = static_cast<std::size_t>(m.faces(f, k));
      if (out.index_of[v] == kUnset) {
        out.index_of[v] = static_cast<std::uint32_t>(first_use.size());
        first_use.push_back(static_cast<std::uint32_t>(v));
      }
    }
  const std::size_t n = first_use.size();
  positions.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) positions[3 * i + c] = static_cast<float>(m.vertices(first_use[i], c));
  if (std::any_of(positions.begin(), positions.end(), [](float x) { return std::isinf(x); })) return false;
  const std::string name = exported_name(m.name);
  if (name.empty() || name.size() != m.name.size()) return false;

  // Equal positions, by their bits: each one's first user stands for all.
  using Key = std::array<std::uint32_t, 3>;
  const auto key = [&](std::size_t i) {
    return Key{weld_bits(positions[3 * i]), weld_bits(positions[3 * i + 1]), weld_bits(positions[3 * i + 2])};
  };
  const auto coarse = [&](std::size_t i) {
    return Key{coarse_bits(positions[3 * i]), coarse_bits(positions[3 * i + 1]), coarse_bits(positions[3 * i + 2])};
  };
  const auto has_nan = [&](std::size_t i) {
    return std::isnan(positions[3 * i]) || std::isnan(positions[3 * i + 1]) || std::isnan(positions[3 * i + 2]);
  };
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Key ca = coarse(a), cb = coarse(b);
    if (ca != cb) return ca < cb;
    const Key ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  // Unequal positions that differ in tiny coordinates only: the exporter
  // might join them, and which of several it joins is its own affair.
  for (std::size_t r = 0; r < n;) {
    std::size_t end = r + 1;
    while (end < n && coarse(order[end]) == coarse(order[r])) ++end;
    std::vector<std::uint32_t> distinct;
    for (std::size_t t = r; t < end; ++t)
      if (t == r || key(order[t]) != key(order[t - 1])) distinct.push_back(order[t]);
    if (distinct.size() > 64) return false;
    for (std::size_t x = 0; x < distinct.size(); ++x)
      for (std::size_t y = x + 1; y < distinct.size(); ++y)
        if (exporter_would_join(&positions[3 * distinct[x]], &positions[3 * distinct[y]])) return false;
    r = end;
  }
  std::vector<std::uint32_t> stands_for(n);  // first user of the same position
  for (std::size_t r = 0; r < n; ++r) {
    const std::uint32_t i = order[r];
    stands_for[i] = r > 0 && !has_nan(i) && key(order[r - 1]) == key(i) ? stands_for[order[r - 1]] : i;
  }
  std::vector<std::uint32_t> written(n);
  out.used.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (stands_for[i] == i) {
      written[i] = static_cast<std::uint32_t>(out.used.size());
      out.used.push_back(first_use[i]);
    } else {
      written[i] = written[stands_for[i]];
    }
  }
  for (auto& idx : out.index_of)
    if (idx != kUnset) idx = written[idx];
  return true;
}

void put_u32(std::string& s, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);  // glb is little-endian, as is every machine this builds for
  s.append(b, 4);
}

// The direct encoding handed to `put` in pieces (the head, then batches of
// meshes): false, with nothing put, when the scene needs the exporter.
bool glb_direct(const std::vector<const PartMesh*>& kept, const std::function<void(std::string_view)>& put) {
  std::set<std::string> names{"scene"};
  for (const PartMesh* m : kept)
    if (!names.insert(m->name).second) return false;
  std::vector<EncodedMesh> plans(kept.size());
  using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
  rapidjson::StringBuffer json_text;
  Writer w(json_text);
  // Meshes are planned and measured in parallel, each into its own slot.
  std::vector<char> direct(kept.size(), 0);
  parallel_for_index(kept.size(), [&](std::size_t i) {
    std::vector<float> scratch;
    direct[i] = plan_mesh(*kept[i], plans[i], scratch) ? 1 : 0;
    if (direct[i]) measure_ranges(*kept[i], plans[i]);
  });
  std::size_t bin_size = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!direct[i]) return false;
    plans[i].offset = bin_size;
    bin_size += 12 * plans[i].used.size() + 12 * static_cast<std::size_t>(kept[i]->faces.rows());
  }

  w.StartObject();
  w.Key("asset");
  w.StartObject();
  w.Key("version");
  w.String("2.0");
  w.Key("generator");
  w.String("Open Asset Import Library (assimp v5.2.0)");
  w.EndObject();
  w.Key("extensionsUsed");
  w.StartArray();
  w.String("KHR_materials_volume");
  w.String("FB_ngon_encoding");
  w.EndArray();

  // Accessors and buffer views: per mesh its positions, then its indices.
  struct View {
    std::size_t offset, length;
    unsigned target;
  };
  std::vector<View> views;
  // An accessor over a new buffer view, up to its "max" and "min" (left to the caller).
  const auto start_accessor = [&](const View& view, int component_type, std::uint64_t count, const char* type) {
    views.push_back(view);
    w.StartObject();
    w.Key("bufferView");
    w.Uint64(views.size() - 1);
    w.Key("byteOffset");
    w.Uint64(0);
    w.Key("componentType");
    w.Int(component_type);
    w.Key("count");
    w.Uint64(count);
    w.Key("type");
    w.String(type);
  };
  w.Key("accessors");
  w.StartArray();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const PartMesh& m = *kept[i];
    const EncodedMesh& plan = plans[i];
    // Positions.
    const std::size_t positions_size = 12 * plan.used.size();
    start_accessor({plan.offset, positions_size, 34962}, 5126, plan.used.size(), "VEC3");
    w.Key("max");
    w.StartArray();
    for (double d : plan.hi) w.Double(d);
    w.EndArray();
    w.Key("min");
    w.StartArray();
    for (double d : plan.lo) w.Double(d);
    w.EndArray();
    w.EndObject();
    // Indices.
    const auto index_count = 3 * static_cast<std::uint64_t>(m.faces.rows());
    start_accessor({plan.offset + positions_size, 12 * static_cast<std::size_t>(m.faces.rows()), 34963}, 5125,
                   index_count, "SCALAR");
    w.Key("max");
    w.StartArray();
    w.Int64(plan.imax);
    w.EndArray();
    w.Key("min");
    w.StartArray();
    w.Int64(plan.imin);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();

  w.Key("buffers");
  w.StartArray();
  w.StartObject();
  w.Key("byteLength");
  w.Uint64(bin_size);
  w.EndObject();
  w.EndArray();

  w.Key("bufferViews");
  w.StartArray();
  for (const View& v : views) {
    w.StartObject();
    w.Key("buffer");
    w.Uint(0);
    w.Key("byteOffset");
    w.Uint64(v.offset);
    w.Key("byteLength");
    w.Uint64(v.length);
    w.Key("target");
    w.Uint(v.target);
    w.EndObject();
  }
  w.EndArray();

  w.Key("materials");
  w.StartArray();
  w.StartObject();
  w.Key("name");
  w.String("material");
  w.Key("pbrMetallicRoughness");
  w.StartObject();
  w.Key("metallicFactor");
  w.Double(0.0);
  w.EndObject();
  w.EndObject();
  w.EndArray();

  w.Key("meshes");
  w.StartArray();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    w.StartObject();
    w.Key("name");
    w.String(kept[i]->name.data(), static_cast<rapidjson::SizeType>(kept[i]->name.size()));
    w.Key("primitives");
    w.StartArray();
    w.StartObject();
    w.Key("mode");
    w.Int(4);
    w.Key("material");
    w.Uint(0);
    w.Key("indices");
    w.Uint64(2 * i + 1);
    w.Key("attributes");
    w.StartObject();
    w.Key("POSITION");
    w.Uint64(2 * i);
    w.EndObject();
    w.EndObject();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();

  w.Key("nodes");
  w.StartArray();
  w.StartObject();
  w.Key("name");
  w.String("scene");
  w.Key("children");
  w.StartArray();
  for (std::size_t i = 0; i < kept.size(); ++i) w.Uint64(i + 1);
  w.EndArray();
  w.EndObject();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    w.StartObject();
    w.Key("name");
    w.String(kept[i]->name.data(), static_cast<rapidjson::SizeType>(kept[i]->name.size()));
    w.Key("mesh");
    w.Uint64(i);
    w.EndObject();
  }
  w.EndArray();

  w.Key("scenes");
  w.StartArray();
  w.StartObject();
  w.Key("nodes");
  w.StartArray();
  w.Uint(0);
  w.EndArray();
  w.EndObject();
  w.EndArray();
  w.Key("scene");
  w.Uint(0);
  w.EndObject();

  const std::size_t json_size = json_text.GetSize();
  const std::size_t json_padded = (json_size + 3) & ~std::size_t{3};
  const std::size_t bin_padded = (bin_size + 3) & ~std::size_t{3};
  const std::size_t total = 12 + 8 + json_padded + 8 + bin_padded;
  if (total > std::numeric_limits<std::uint32_t>::max()) return false;
  std::string piece;
  piece.reserve(12 + 8 + json_padded + 8);
  piece.append("glTF", 4);
  put_u32(piece, 2);
  put_u32(piece, static_cast<std::uint32_t>(total));
  put_u32(piece, static_cast<std::uint32_t>(json_padded));
  piece.append("JSON", 4);
  piece.append(json_text.GetString(), json_size);
  piece.append(json_padded - json_size, ' ');
  put_u32(piece, static_cast<std::uint32_t>(bin_padded));
  piece.append("BIN\0", 4);
  put(piece);
  // The binary chunk goes out in batches of meshes, every mesh of a batch
  // filling its own span in parallel: the file is never held whole.
  constexpr std::size_t kBatchBytes = std::size_t{8} << 20;
  const auto span_end = [&](std::size_t i) { return i + 1 < kept.size() ? plans[i + 1].offset : bin_size; };
  for (std::size_t first = 0; first < kept.size();) {
    std::size_t end = first + 1;
    while (end < kept.size() && span_end(end) - plans[first].offset <= kBatchBytes) ++end;
    piece.assign(span_end(end - 1) - plans[first].offset, '\0');
    parallel_for_index(end - first, [&](std::size_t k) {
      const std::size_t i = first + k;
      fill_binary(*kept[i], plans[i], piece.data() + (plans[i].offset - plans[first].offset));
    });
    put(piece);
    first = end;
  }
  put(std::string(bin_padded - bin_size, '\0'));
  return true;
}

}  // namespace

std::string encode_parts_scene(const std::vector<AssemblyPart>& parts, bool* encoded_directly) {
  const auto kept = scene_meshes(parts);
  std::string bytes;
  const bool direct = glb_direct(kept, [&](std::string_view piece) { bytes.append(piece); });
  if (encoded_directly != nullptr) *encoded_directly = direct;
  if (direct) return bytes;
  return glb_through_assimp(kept);
}

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path) {
  const auto failed = [&](const std::exception& e) {
    return std::runtime_error("could not write the scene '" + path.filename().string() + "': " + e.what());
  };
  std::vector<const PartMesh*> kept;
  try {
    kept = scene_meshes(parts);
  } catch (const std::runtime_error& e) {
    throw failed(e);
  }
  if (path.has_parent_path()) make_directories(path.parent_path());
  // The direct encoding streams into the file as it is encoded; a scene it
  // declines is encoded whole by the exporter, then written.
  std::string through_exporter;
  bool direct = false;
  const ScopedTiming timing("parts-scene/write");
  write_atomic_in_pieces(path, [&](const std::function<void(std::string_view)>& put) {
    direct = glb_direct(kept, put);
    if (direct) return;
    try {
      through_exporter = glb_through_assimp(kept);
    } catch (const std::runtime_error& e) {
      throw failed(e);
    }
    put(through_exporter);
  });
}

}  // namespace kinemora::ingest
