#pragma once
// The contact graph of an assembly and the rooted contact tree built from it.
//
// In:  parts and their triangle meshes (same order; metres, world frame).
// Out: a ContactTree: the root index, exactly n - 1 parent-to-child tree
//      edges (every part but the root is a child once), and, on request, the
//      loop-closing contacts the tree leaves out (a closed-loop or parallel
//      mechanism when non-empty).
// Fails: std::invalid_argument "Cannot build a contact tree from zero parts"
//      for an empty part list, and for meshes not parallel to parts;
//      geometry::InvalidMeshError for a mesh without faces (n >= 2).
//
// Method: tol = max(1e-5, rel_tol * diagonal of the assembly box, 1.0 when
// that is 0). Every pair i < j whose box gap is at most tol is measured
// (pair_contact_cached over per-part clouds of 1500 samples plus all
// vertices); distance <= tol makes an edge weighted by contact_weight, drawn
// apart where one of its parts has no contact with close points. The
// maximum spanning tree over the weights (equal weights in (i, j) order) is
// rooted by choose_root; the tree is then built again with the contacts
// between the far ends of two chains of that root demoted below every other
// contact (demote_cross_chain_contacts), servo outputs move onto idle horns,
// a part standing apart from two that touch each other hangs by the one it
// faces evenly (of its two contacts standing apart, no close points and
// some even ones, gaps within a quarter of the lesser, the one of more
// even_strength: flanges of a joint drawn apart face each other all over,
// a part beside them comes as near at an edge), and a breadth-first walk
// from the root in neighbour order orients it. A group of parts the walk
// does not reach (an assembly authored with gaps wider than tol at some
// joints) hangs by its part nearest to those already hung from the hung part
// it faces across the least gap, measured between the two clouds (interface
// and distance as pair_contact_cached measures them, unbounded), the nearest
// group first, and is walked from there; where other hung parts stand within
// a quarter of that gap, from the one the most of the part's cloud faces
// within the even band beyond its own gap (a hub facing its flange all
// over, not a part coming as near at one corner). Parts without vertices hang from
// the root on fallback edges (ascending index, interface = the mesh's area
// centroid, distance +inf).
//
// Determinism: pair measurements run in parallel (TBB) into one slot per
// pair and are merged in pair order, so the result is identical whatever the
// thread count or timing.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/graph.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features {

// One parent-to-child contact of the tree.
struct ContactEdge {
  std::int64_t parent_index = 0;
  std::int64_t child_index = 0;
  Triple interface_xyz{0.0, 0.0, 0.0};  // world contact point, metres
  double distance = 0.0;                // metres; +inf for a fallback edge
  bool operator==(const ContactEdge&) const = default;
};

struct ContactTreeOptions {
  double rel_tol = 0.02;      // tolerance as a fraction of the assembly diagonal
  bool return_loops = false;  // fill ContactTree::loops
};

struct ContactTree {
  std::int64_t root = 0;
  std::vector<ContactEdge> edges;  // walk order, groups hung across a gap in hanging order, then fallback edges by child index
  std::vector<ContactEdge> loops;  // contact-graph order, shallow end as parent
  bool operator==(const ContactTree&) const = default;
};

// The undirected contact graph: nodes 0..n-1, one edge per contacting pair
// inserted in (i, j) order. EdgeData::weight holds the strength and
// EdgeData::payload the index of the pair's record in `contacts`.
struct ContactGraph {
  struct Contact {
    std::int64_t i;
    std::int64_t j;
    ContactMeasurement measurement;
  };
  geometry::OrderedGraph graph;
  std::vector<Contact> contacts;
  double tol = 0.0;

  const Contact& contact(std::int64_t u, std::int64_t v) const {
    return contacts.at(static_cast<std::size_t>(graph.edge_data(u, v).payload));
  }
};

// The weight of a contact in the spanning tree: the points in close
// contact, then a tenth of those in the wide band, then the nearer pair:
// close_strength + kLooseWeight * strength - 1e-6 * distance. Links touch
// or interpenetrate at their joints, while parts of two limbs that only lie
// side by side (an arm beside a thigh, two fingertips, two hips) fill the
// wide band as well: counted alone, the wide band would join those instead.
// Where one of the two parts touches no neighbour at all (`drawn_apart`: a
// link exported standing apart at every joint), the wide band term is at
// least kEvenWeight * even_strength: its joints touch nowhere, but their
// faces stand one clearance apart all over, where a limb lying beside it
// comes that near along one strip only.
inline constexpr double kLooseWeight = 0.1;
inline constexpr double kEvenWeight = 0.5;
double contact_weight(const ContactMeasurement& m, bool drawn_apart = false);

// The contact tolerance for these meshes: max(1e-5, rel_tol * diagonal).
double contact_tolerance(geometry::MeshList meshes, double rel_tol);

// Measures every candidate pair (in parallel, kContactWavePairs side by side
// at a time: enough to keep every thread busy, few against the pairs of a
// large assembly) and builds the contact graph. A pair of which one part
// touches no neighbour (a link drawn apart at all its joints) is a contact
// out to kApartReach * tol, as far as the measurement searches; every other
// pair only within tol.
inline constexpr std::size_t kContactWavePairs = 4096;
inline constexpr double kApartReach = kMeasureReach;
ContactGraph build_contact_graph(geometry::MeshList meshes, double rel_tol = 0.02);

ContactTree build_contact_tree(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                               const ContactTreeOptions& options = {});

}  // namespace kinemora::features
