/*
 * Fills one link with a part's visuals, collisions and inertial. The slow work can be done ahead:
 * prepare_geometry plans the mesh files one part after another, then writes them and computes
 * masses in parallel, storing failures per part. add_geometry later takes the prepared slot of its
 * part, or does the same work on the spot when there is none. Stored exceptions are thrown again
 * there, so an error surfaces at the link it belongs to.
 */
#include "kinemora/assemble/link_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::assemble {
namespace {

// A quoted text for messages: single quotes unless the text holds one and
// no double quote.
std::string quoted(const std::string& text) {
  const char q = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : text) {
    if (c == '\\' || c == q) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(q);
  return out;
}

// Limits a channel to 0..1: 1.7 becomes 1, -0.2 becomes 0, and NaN counts as 1.
double clamp_channel(double c) {
  double v = std::isnan(c) ? 1.0 : std::min(1.0, c);
  return std::max(0.0, v);
}

}  // namespace

std::vector<double> floored_prim_dims(const PrimitiveCollision& prim) {
  std::vector<double> dims;
  // NaN needs its own test, because std::max with NaN as first argument would return NaN.
  for (double d : prim.dims) dims.push_back(std::isnan(d) ? kMinPrimDim : std::max(d, kMinPrimDim));
  return dims;
}

engine::Geometry prim_geometry(const PrimitiveCollision& prim) {
  const std::vector<double> dims = floored_prim_dims(prim);
  // Too few dimensions throw before any is read; surplus ones are ignored.
  auto need = [&](std::size_t n) {
    if (dims.size() < n)
      throw std::invalid_argument("primitive " + quoted(prim.shape) + " needs " + std::to_string(n) + " dims, got " +
                                  std::to_string(dims.size()));
  };
  if (prim.shape == "box") {
    need(3);
    return engine::box(dims[0], dims[1], dims[2]);
  }
  if (prim.shape == "cylinder") {
    need(2);
    return engine::cylinder(dims[0], dims[1]);
  }
  if (prim.shape == "sphere") {
    need(1);
    return engine::sphere(dims[0]);
  }
  throw std::invalid_argument("unknown primitive shape: " + quoted(prim.shape));
}

std::optional<engine::Material> material_for(const std::optional<std::vector<double>>& color) {
  if (!color) return std::nullopt;
  if (color->size() != 4)
    throw std::invalid_argument("a colour needs four channels (r, g, b, a), got " + std::to_string(color->size()));
  double c[4];
  std::string key;
  for (int i = 0; i < 4; ++i) {
    c[i] = clamp_channel((*color)[i]);
    char hex[3];
    // Clamping keeps the value within 0..255, so two digits and the terminator fit the buffer. The
    // colour (1, 0.5, 0, 1) gives the name mat_ff8000ff. The name is rounded to 8 bits per channel
    // while the Color keeps the clamped values.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<int>(std::nearbyint(c[i] * 255.0)));
    key += hex;
  }
  return engine::Material{"mat_" + key, engine::Color{c[0], c[1], c[2], c[3]}};
}

std::optional<engine::Material> material_for(const std::optional<Rgba>& color) {
  if (!color) return std::nullopt;
  return material_for(std::optional<std::vector<double>>(std::vector<double>(color->begin(), color->end())));
}

// Sets either value or error and lets no exception out, so it can run inside a parallel task and
// the failure can be raised later by add_geometry.
PreparedMass prepare_mass(const PartMesh& part) {
  PreparedMass out;
  try {
    out.value = inertia::compute_mass_properties(part);
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// The result is keyed by the address of each part's mesh, so the parts must not move in memory
// between this call and add_geometry.
PreparedParts prepare_geometry(const std::vector<AssemblyPart*>& parts, const GeometryContext& ctx,
                               const std::vector<const PreparedMass*>& known) {
  std::vector<PreparedGeometry> slots(parts.size());
  // Planning stays serial because all parts share ctx.file_names, and the order of the parts then
  // decides the names rather than thread timing.
  for (std::size_t i = 0; i < parts.size(); ++i)
    slots[i].visuals = plan_visual_meshes(parts[i]->mesh, ctx.mesh_dir, ctx.visual_simplify, ctx.file_names);
  // Each task writes only to its own slot, so the slots need no lock.
  parallel_for_index(parts.size(), [&](std::size_t i) {
    PreparedGeometry& slot = slots[i];
    try {
      write_visual_plan(slot.visuals);
    } catch (...) {
      // Keeping the error here lets the mass still be computed and the other parts finish.
      slot.visual_error = std::current_exception();
    }
    // known may be shorter than parts or hold nulls; those masses are computed here.
    const PreparedMass* ahead = i < known.size() ? known[i] : nullptr;
    slot.mass = ahead ? *ahead : prepare_mass(parts[i]->mesh);
  });
  PreparedParts out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.insert_or_assign(&parts[i]->mesh, std::move(slots[i]));
  return out;
}

void add_geometry(engine::LinkBuilder& lb, AssemblyPart& part, const Triple& fo, const GeometryContext& ctx,
                  const geometry::Mat3* turn) {
  PartMesh& mesh = part.mesh;
  // A world point in the link (turned by `turn` when there is one); a world
  // orientation likewise, none for an unturned link.
  const auto point = [&](const Triple& p) { return turned_point(turn, sub(p, fo)); };
  const std::optional<Triple> turned = turn ? std::optional<Triple>(geometry::matrix_to_rpy(*turn)) : std::nullopt;
  // Geometry is given in world coordinates, so the link has to shift it back by its frame origin:
  // with fo = (0,0,0.5) and no turn, meshes sit at (0,0,-0.5) and a primitive at (0.2,0,0.5) lands
  // at (0.2,0,0).
  const Triple at = turn ? point({0.0, 0.0, 0.0}) : neg(fo);
  const PreparedGeometry* prepared = nullptr;
  if (ctx.prepared) {
    const auto it = ctx.prepared->find(&mesh);
    if (it != ctx.prepared->end()) prepared = &it->second;
  }
  std::vector<VisualEntry> visuals;
  if (prepared) {
    // Thrown before the mesh or the link builder is touched.
    if (prepared->visual_error) std::rethrow_exception(prepared->visual_error);
    apply_visual_plan(mesh, prepared->visuals);
    visuals = prepared->visuals.entries;
  } else {
    visuals = write_visual_meshes(mesh, ctx.mesh_dir, ctx.visual_simplify, ctx.file_names);
  }
  for (const auto& entry : visuals)
    lb.visual(engine::mesh(entry.relpath),
              {.xyz = at, .rpy = turned, .name = entry.name, .material = material_for(entry.color)});

  // Only one source of collisions is used: primitives win over collision files, and with neither
  // the engine's argument-free collision is called.
  if (!mesh.collision_primitives.empty()) {
    for (const auto& prim : mesh.collision_primitives) {
      lb.collision(prim_geometry(prim), {.xyz = point(prim.xyz), .rpy = turned_rpy(turn, prim.rpy)});
    }
  } else if (!mesh.collision_paths.empty()) {
    for (const auto& path : mesh.collision_paths) lb.collision(engine::mesh(rel(path)), {.xyz = at, .rpy = turned});
  } else {
    lb.collision();
  }

  // Checked after visuals and collisions, so a part with both errors reports the visual one. Past
  // this line a prepared mass must hold a value.
  if (prepared && prepared->mass.error) std::rethrow_exception(prepared->mass.error);
  const inertia::MassProperties mp = prepared ? *prepared->mass.value : inertia::compute_mass_properties(mesh);
  if (ctx.warnings)
    for (const auto& w : mp.warnings) ctx.warnings->push_back(w);
  // The centre of mass is moved into the link frame, but the tensor is passed as computed; the
  // turn reaches it through origin_rpy.
  lb.mass(mp.mass, {.origin_xyz = point(mp.com), .origin_rpy = turned, .inertia = mp.inertia});

  if (ctx.inertia_warnings && mp.method != "mirtich") {
    // Stays null when there are no vertices or the bounding box is almost flat, which also avoids
    // dividing by a near-zero volume. A volume of 0.0005 in a 0.1 x 0.1 x 0.1 box gives 0.5;
    // ratios above 1 are cut to 1.
    Json fill = nullptr;
    if (mesh.vertices.rows() > 0) {
      const Eigen::RowVector3d ext = mesh.vertices.colwise().maxCoeff() - mesh.vertices.colwise().minCoeff();
      const double box_volume = ext[0] * ext[1] * ext[2];
      if (box_volume > 1e-12) fill = std::min(1.0, mp.volume / box_volume);
    }
    Json record = Json::object();
    record["name"] = mesh.name;
    record["method"] = mp.method;
    record["mass_kg"] = mp.mass;
    record["bbox_fill_fraction"] = fill;
    ctx.inertia_warnings->push_back(std::move(record));
  }
}

}  // namespace kinemora::assemble
