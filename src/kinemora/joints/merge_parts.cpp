/*
 * Builds one part from several and repairs the parent positions that such a merge leaves stale.
 * The merge counts rows first, then copies each member into its block while running offsets track
 * where the next one starts. The parent repair is a separate step that the caller runs on the new
 * list with its own old-to-new map.
 */
#include "kinemora/joints/merge_parts.hpp"

#include <stdexcept>

#include "kinemora/inertia/mass_properties.hpp"

namespace kinemora::joints {

double part_mass(const PartMesh& mesh) {
  if (mesh.mass) return static_cast<double>(*mesh.mass);
  return inertia::compute_mass_properties(mesh).mass;
}

PartMesh merge_parts(const std::vector<const AssemblyPart*>& members, const std::string& rep_name) {
  if (members.empty()) throw std::invalid_argument("merge_parts: a merged part needs at least one member");
  // The arrays get their full size before copying, because writing a block of rows does not grow a
  // matrix.
  Eigen::Index nv = 0;
  Eigen::Index nf = 0;
  for (const AssemblyPart* m : members) {
    nv += m->mesh.vertices.rows();
    nf += m->mesh.faces.rows();
  }
  PartMesh out;
  out.name = rep_name;
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Eigen::Index vrow = 0;
  Eigen::Index frow = 0;
  // The mass of the members taken as one body is their sum; the link's
  // centre and tensor are computed from the merged mesh at that mass.
  double total = 0.0;
  std::vector<CylinderFeature> cylinders;
  std::vector<PlaneFeature> planes;
  for (const AssemblyPart* m : members) {
    const PartMesh& pm = m->mesh;
    if (pm.vertices.rows() > 0) out.vertices.middleRows(vrow, pm.vertices.rows()) = pm.vertices;
    // Here vrow still counts only the earlier members' vertices, so it must advance after this
    // line: behind a member of 8 vertices, face (0, 1, 2) becomes (8, 9, 10).
    if (pm.faces.rows() > 0) out.faces.middleRows(frow, pm.faces.rows()) = (pm.faces.array() + vrow).matrix();
    vrow += pm.vertices.rows();
    frow += pm.faces.rows();
    total += part_mass(pm);
    if (!pm.visual_components.empty()) {
      out.visual_components.insert(out.visual_components.end(), pm.visual_components.begin(),
                                   pm.visual_components.end());
    } else {
      // This component carries its own vertices, so its faces stay unshifted.
      out.visual_components.push_back({pm.name, pm.vertices, pm.faces, pm.color});
    }
    if (pm.brep) {
      cylinders.insert(cylinders.end(), pm.brep->cylinders.begin(), pm.brep->cylinders.end());
      planes.insert(planes.end(), pm.brep->planes.begin(), pm.brep->planes.end());
    }
    out.merged_from.push_back(pm.name);
    out.merged_from.insert(out.merged_from.end(), pm.merged_from.begin(), pm.merged_from.end());
  }
  out.mass = total;
  if (!cylinders.empty() || !planes.empty()) out.brep = BRepFeatures{std::move(cylinders), std::move(planes), {}};
  const AssemblyPart* rep = members.front();
  for (const AssemblyPart* m : members)
    if (m->mesh.name == rep_name) {
      rep = m;
      break;
    }
  out.color = rep->mesh.color;
  out.assembly_path = rep->mesh.assembly_path;
  return out;
}

// Run it once per pass, since a second run would read new positions as old ones.
void reset_parent_indices(std::vector<AssemblyPart>& parts, const std::vector<int>& new_index_of_old) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int& p = parts[i].parent_index;
    if (p < 0 || static_cast<std::size_t>(p) >= new_index_of_old.size()) {
      p = -1;
      continue;
    }
    p = new_index_of_old[static_cast<std::size_t>(p)];
    // Here i is a position in the new list. With the map {0, 1, 1}, a part at 1 whose parent was
    // old part 2 would become its own parent, so it gets -1.
    if (p == static_cast<int>(i)) p = -1;
  }
}

}  // namespace kinemora::joints
