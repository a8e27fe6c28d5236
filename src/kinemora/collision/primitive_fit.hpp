#pragma once
// Enclosing collision primitives (box, cylinder, sphere) fitted to a part.
//
// fit_primitive gives the tightest (smallest-volume) of the enclosing shapes
// tried: the oriented bounding box always, and the minimum bounding cylinder
// and sphere unless `fast` is set and the mesh is not round (is_round). On a
// volume tie the order box, cylinder, sphere decides. A fit that fails drops
// out; when every fit fails the axis-aligned box of the mesh is returned.
// Box extents never fall below kMinExtent; a sphere's rpy is always zero.
// Frames: the assembly world frame; rpy is fixed-axis x-y-z (R = Rz Ry Rx).
//
// generate_collision_primitives gives one primitive per connected shell (at
// most 16, the largest hull volumes first when there are more; shells with
// fewer than 4 vertices ignored) for a merged or multi-body part, and one
// primitive of the whole mesh otherwise, for fastener-named parts, for parts
// whose part_size is at most 0.06 x assembly_diag, or when every shell fit
// failed. Never returns an empty list. Throws geometry::InvalidMeshError for a
// part without usable geometry. Pure and deterministic; safe on any thread.
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::collision {

inline constexpr std::size_t kMaxComponentPrims = 16;
inline constexpr int kMinComponentVerts = 4;
inline constexpr double kMinExtent = 0.0002;       // metres
inline constexpr double kRoundMomentTol = 0.12;    // relative to the largest moment

PrimitiveCollision fit_primitive(geometry::MeshRef mesh, bool fast = false);

std::vector<PrimitiveCollision> generate_collision_primitives(const PartMesh& part,
                                                              std::optional<double> assembly_diag = std::nullopt,
                                                              bool fast = false);

// A solid of revolution: the gap between neighbouring principal moments,
// smallest of the two, is below 0.12 of the largest moment. False when the
// moments cannot be computed (open or flat mesh).
bool is_round(geometry::MeshRef mesh);

}  // namespace kinemora::collision
