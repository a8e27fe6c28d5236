#pragma once
// Several parts made one: the one merge that fastener absorption, rigid-group
// consolidation and sub-assembly consolidation share, so a merged part looks
// the same whichever pass made it.
//
// merge_parts(members, rep_name) -> PartMesh (members non-empty; the
// representative is the first member whose mesh is named rep_name, else the
// first member):
//   name            rep_name
//   vertices/faces  the members' arrays stacked in member order, each
//                   member's faces shifted past the vertices before it (a
//                   member without faces still shifts the ones after it);
//                   0x3 faces when no member has any
//   mass            the members' masses combined (part_mass each); always set,
//                   so the link keeps it instead of re-estimating the union
//   visual_components  per member: its own components when it has them,
//                   else one component of its whole mesh, named after it,
//                   with its colour (one component per CAD solid)
//   brep            the members' cylinders and planes in member order, when
//                   any; spheres are not carried; unset when nothing is
//   merged_from     per member: its name, then its own merged_from
//   color, assembly_path  the representative's
//   everything else the record's defaults (no density, no visual file, no
//                   collision geometry, watertightness unknown)
// Members are not changed. Throws std::invalid_argument for no members;
// errors of the mass estimate propagate.
//
// part_mass(mesh): the mesh's `mass` when set (an explicit 0 stays 0), else
// the mass inertia::compute_mass_properties estimates (density, or the
// default density, times the solid volume).
//
// reset_parent_indices(parts, new_index_of_old): after a pass replaced,
// merged or dropped parts, each part's parent_index (a position in the old
// list) is carried to the position of the part that now holds that old part;
// -1 when it held none, pointed at the part itself, or was already -1.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

double part_mass(const PartMesh& mesh);

PartMesh merge_parts(const std::vector<const AssemblyPart*>& members, const std::string& rep_name);

void reset_parent_indices(std::vector<AssemblyPart>& parts, const std::vector<int>& new_index_of_old);

}  // namespace kinemora::joints
