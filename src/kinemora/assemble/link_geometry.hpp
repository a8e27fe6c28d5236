#pragma once
// One link's visuals (with colour materials), collisions and inertial, from
// its part. Everything a part carries is in the world frame; the link frame
// is a pure translation to `fo`, so meshes sit at -fo, world points (primitive
// centres, the centre of mass) at p - fo, and orientations pass unchanged.
// A link whose frame is turned (`turn`, the Q of link_tree.hpp, not null)
// takes every world point at Q (p - fo) and every orientation turned by Q
// (the meshes, the tensor's axes), so each stays where it is in the world.
//
// add_geometry(lb, part, fo, ctx), in this order on `lb`:
//   1. visuals: write_visual_meshes, each at -fo, named as returned, with
//      material_for(colour);
//   2. collisions: the fitted primitives when there are any (meshes ignored),
//      else the collision files ("meshes/<file>" at -fo), else the engine's
//      default collision;
//   3. inertial: compute_mass_properties; mass at com - fo with its tensor;
//      its "[WARNING] " lines go to ctx.warnings;
//   4. with ctx.inertia_warnings, a record {"name", "method", "mass_kg",
//      "bbox_fill_fraction"} for every method other than "mirtich"; the fill
//      fraction is volume / bounding-box volume capped at 1.0, null when the
//      box volume is at most 1e-12 m^3.
// It neither creates nor commits the link. Errors pass through: an unknown
// primitive shape or too few dims (std::invalid_argument), a colour that is
// not four channels, a write failure, mass-property or engine errors.
//
// material_for(colour): "mat_" + eight lower-case hex digits (channels
// clamped to 0..1 with NaN -> 1, times 255, rounded half to even), with the
// clamped channels as its colour.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kinemora/assemble/visual_meshes.hpp"
#include "kinemora/engine/builder.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::assemble {

inline constexpr double kMinPrimDim = 0.0002;  // m

// A part's mass properties worked out ahead of its link, or the error
// computing them raised (prepare_mass never throws).
struct PreparedMass {
  std::optional<inertia::MassProperties> value;
  std::exception_ptr error;
};
PreparedMass prepare_mass(const PartMesh& part);

// A part's visual files and mass properties worked out ahead of its link
// (build_robot does this for all links at once): the written files' plan or
// the error the writing raised, and the mass properties or their error.
struct PreparedGeometry {
  VisualPlan visuals;
  std::exception_ptr visual_error;
  PreparedMass mass;
};
using PreparedParts = std::unordered_map<const PartMesh*, PreparedGeometry>;

struct GeometryContext {
  std::filesystem::path mesh_dir;
  bool visual_simplify = true;
  std::vector<Json>* inertia_warnings = nullptr;  // null: nothing recorded
  std::vector<std::string>* warnings = nullptr;   // "[WARNING] " lines
  VisualFileNames* file_names = nullptr;          // unique visual names per build
  // Parts prepared ahead; add_geometry uses a part's entry (rethrowing its
  // errors at the step that raised them) instead of writing and computing.
  const PreparedParts* prepared = nullptr;
};

// Plans, writes and measures every part in `parts` (in that order for the
// file names, which are claimed through ctx.file_names), the writing and
// measuring on several threads. known[i], when given and not null, is part
// i's mass properties computed ahead from its current mesh, taken as they are.
PreparedParts prepare_geometry(const std::vector<AssemblyPart*>& parts, const GeometryContext& ctx,
                               const std::vector<const PreparedMass*>& known = {});

// The primitive's sizes as every model file writes them: each at least
// kMinPrimDim (a flat face fits a zero-thickness shape, which simulators
// refuse or mis-handle), an unmeasurable size (NaN) at kMinPrimDim.
std::vector<double> floored_prim_dims(const PrimitiveCollision& prim);

engine::Geometry prim_geometry(const PrimitiveCollision& prim);

// Throws std::invalid_argument unless `color` has exactly four channels.
std::optional<engine::Material> material_for(const std::optional<std::vector<double>>& color);
std::optional<engine::Material> material_for(const std::optional<Rgba>& color);

void add_geometry(engine::LinkBuilder& lb, AssemblyPart& part, const Triple& fo, const GeometryContext& ctx,
                  const geometry::Mat3* turn = nullptr);

}  // namespace kinemora::assemble
