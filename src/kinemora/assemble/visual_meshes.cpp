/*
 * Chooses, names, thins out and writes the display meshes of a link. plan_visual_meshes claims
 * names and records pointers to the part's arrays, write_visual_plan does the decimation and disk
 * work, and apply_visual_plan records the result on the part; write_visual_meshes runs the three
 * in that order. Decimation goes through display_geometry and a process-wide memo shared by all
 * builds. Since a plan borrows the arrays, the part must outlive it unchanged until the files are
 * written.
 */
#include "kinemora/assemble/visual_meshes.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::assemble {
namespace {

// The light mesh is used only when both its arrays are set, so vertices and faces come from the
// same mesh. The returned pointers refer into `part`; nothing is copied here.
VisualPlan::File single_file(const PartMesh& part, const std::filesystem::path& mesh_dir, VisualFileNames* names) {
  const bool light = part.visual_vertices.has_value() && part.visual_faces.has_value();
  const std::string stem = safe_file_stem(part.name);
  const std::string file = names ? names->claim(stem, "_visual.stl", part.name) : stem + "_visual.stl";
  return {mesh_dir / file, light ? &*part.visual_vertices : &part.vertices, light ? &*part.visual_faces : &part.faces,
          false};
}

void write_file(const VisualPlan::File& file) {
  if (!file.decimate) {
    geometry::write_stl_binary(file.path, geometry::TriMesh{*file.vertices, *file.faces});
    return;
  }
  // The caller's simplify choice is already in `decimate`, hence the fixed true; small meshes
  // still come back whole.
  auto [v, f] = display_geometry(*file.vertices, *file.faces, true);
  geometry::write_stl_binary(file.path, geometry::TriMesh{std::move(v), std::move(f)});
}

}  // namespace

// Owners are keyed by the full file name, prefix and suffix included. If link L1 holds
// "arm_visual.stl", L2 asking for the stem "arm" gets "arm_2_visual.stl", and both get the same
// names when they ask again. For a name already owned, emplace changes nothing.
std::string VisualFileNames::claim(const std::string& stem, const std::string& suffix, const std::string& link) {
  // A file this link already holds is its own again.
  const auto held_by_another = [&](const std::string& candidate) {
    const auto it = owner.find(prefix + candidate + suffix);
    return it != owner.end() && it->second != link;
  };
  std::string file = prefix + first_free_name(stem, 2, held_by_another) + suffix;
  owner.emplace(file, link);
  return file;
}

std::string rel(const std::filesystem::path& path) { return "meshes/" + path.filename().string(); }

namespace {

// Every export of a conversion writes the visual files again (the physics
// screen and the repair export the model several times), so a component's
// decimation is remembered by the content digests of its arrays: the
// decimation is deterministic, so a remembered result is the one a fresh run
// gives. Bounded by entries and by the bytes of the kept meshes.
using DisplayKey = std::pair<ContentDigest, ContentDigest>;
// The two digests are mixed unevenly so that swapping them generally changes the hash.
struct DisplayKeyHash {
  std::size_t operator()(const DisplayKey& k) const noexcept {
    const ContentDigestHash h;
    return h(k.first) * 31 ^ h(k.second);
  }
};
using DisplayMemo =
    BoundedCache<DisplayKey, std::shared_ptr<const std::optional<std::pair<Vertices, Faces>>>, DisplayKeyHash>;

DisplayMemo& display_memo() {
  // Limits are 4096 entries and 32 * 2^20 = 33,554,432 bytes of kept meshes.
  static DisplayMemo memo(4096, std::size_t{32} << 20);
  return memo;
}

}  // namespace

std::pair<Vertices, Faces> display_geometry(const Vertices& verts, const Faces& faces, bool simplify) {
  // The limit is inclusive: 3000 faces pass through whole, 3001 are decimated. The key holds only
  // the two arrays because the target is a constant; a variable target would have to join the key.
  if (!simplify || faces.rows() <= kVisualComponentMaxFaces) return {verts, faces};
  const DisplayKey key{array_content_digest(verts), array_content_digest(faces)};
  const auto decimated = display_memo().get_or_compute(
      key,
      [&] {
        // Stays empty when decimation throws, and that empty result is handed to the memo like any
        // other, so a failure is a value here and not an exception.
        std::optional<std::pair<Vertices, Faces>> out;
        try {
          out = collision::decimate_display(verts, faces, kVisualComponentMaxFaces);
        } catch (const std::exception&) {
          // fail-soft: keep the full mesh
        }
        return std::make_shared<const std::optional<std::pair<Vertices, Faces>>>(std::move(out));
      },
      [](const auto& out) {
        // The cost counts array elements: 3000 triangles have 9000 indices of 8 bytes, or 72,000
        // bytes, plus the vertices. An empty result costs only its own small object.
        return sizeof(*out) + (*out ? static_cast<std::size_t>((*out)->first.size()) * sizeof(double) +
                                          static_cast<std::size_t>((*out)->second.size()) * sizeof(std::int64_t)
                                    : 0);
      });
  // The memo's mesh is shared and const, so the caller receives a copy.
  if (*decimated) return **decimated;
  return {verts, faces};
}

VisualPlan plan_visual_meshes(const PartMesh& part, const std::filesystem::path& mesh_dir, bool simplify,
                              VisualFileNames* names) {
  VisualPlan plan;
  if (part.visual_components.empty()) {
    plan.files.push_back(single_file(part, mesh_dir, names));
    plan.entries.push_back({rel(plan.files.back().path), std::nullopt, part.color});
    plan.visual_path = plan.files.back().path;
    return plan;
  }
  const std::string stem = safe_file_stem(part.name);
  for (std::size_t i = 0; i < part.visual_components.size(); ++i) {
    const auto& comp = part.visual_components[i];
    // The index keeps two solids of the same name apart. The registry would not, since it lets a
    // link reuse any name it already owns.
    const std::string base = stem + "_v" + std::to_string(i) + "_" + safe_file_stem(comp.name);
    const std::string file = names ? names->claim(base, "_visual.stl", part.name) : base + "_visual.stl";
    plan.files.push_back({mesh_dir / file, &comp.vertices, &comp.faces, simplify});
    plan.entries.push_back({rel(plan.files.back().path), comp.name, comp.color ? comp.color : part.color});
  }
  return plan;
}

// Files are written in plan order; a write that throws leaves the earlier ones on disk and the
// later ones unwritten.
void write_visual_plan(const VisualPlan& plan) {
  for (const auto& file : plan.files) write_file(file);
}

void apply_visual_plan(PartMesh& part, const VisualPlan& plan) {
  if (plan.visual_path) part.visual_path = *plan.visual_path;
}

std::vector<VisualEntry> write_visual_meshes(PartMesh& part, const std::filesystem::path& mesh_dir, bool simplify,
                                             VisualFileNames* names) {
  const VisualPlan plan = plan_visual_meshes(part, mesh_dir, simplify, names);
  write_visual_plan(plan);
  // Comes after the writing, so a failed write leaves the part's visual_path as it was.
  apply_visual_plan(part, plan);
  return plan.entries;
}

std::vector<VisualEntry> write_visual_meshes(AssemblyPart& part, const std::filesystem::path& mesh_dir, bool simplify,
                                             VisualFileNames* names) {
  return write_visual_meshes(part.mesh, mesh_dir, simplify, names);
}

// Ignores visual_components and never decimates, so a merged link also gets one file with its
// light or full mesh.
std::string write_visual_mesh(PartMesh& part, const std::filesystem::path& mesh_dir, VisualFileNames* names) {
  const VisualPlan::File file = single_file(part, mesh_dir, names);
  write_file(file);
  part.visual_path = file.path;
  return rel(file.path);
}

}  // namespace kinemora::assemble
