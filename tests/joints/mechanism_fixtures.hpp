#pragma once
// Generated parent/child pairs with a known joint, for the accuracy table of
// the mesh-symmetry classifier (a table test and a benchmark share them).
//
// Turning classes: a pin in a bored collar, a long shaft in a bearing block,
// a squat knob in a bore, a lever whose boss turns in a bored plate (the
// lever also rests on the plate), a lever whose ring (collar) turns on a
// pin (also resting on a shoulder, the bore looser than the shoulder gap),
// a disc turning in a bore, a wheel on an axle, a small pin in an
// assembly much larger than it. Rigid look-alikes: boxes glued face to
// face, an L bracket on a plate, a plate on a plate, a square peg and a
// hexagonal peg in matching holes.
//
// Every class comes at 16, 24, 48 and 96 facets per circle (the rigid ones
// once), at millimetre scale (a part some 10-60 mm long) and metre scale
// (20 times larger), axis-aligned and turned off-axis, tight (no clearance,
// the same facets on both parts) and loose (a running clearance of 2 % of
// the radius, the parent with half as many facets again). The contact point
// is the one the contact tree measures (features::pair_contact on the two meshes). The pegs come tight
// and loose too.
#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::joints::testing {

struct Mechanism {
  std::string cls;    // class name, e.g. "pin"
  std::string label;  // class plus its variant
  bool turns = false;
  geometry::TriMesh parent, child;
  Vec3 contact;           // world contact point, metres
  Vec3 axis;              // unit, when `turns`
  Vec3 on_axis;           // a point of the joint axis, when `turns`
  double assembly_diag;   // diagonal of the box around both parts (x 10 for "small pin")
};

inline TriMesh concat(const std::vector<TriMesh>& meshes) { return shapes::concatenate(meshes); }

// A frame of four boxes around a centred square hole of half-width `hole`,
// outer half-width `outer`, from z0 to z1.
inline TriMesh square_frame(double hole, double outer, double z0, double z1) {
  return concat({shapes::box_between({-outer, -outer, z0}, {-hole, outer, z1}), shapes::box_between({hole, -outer, z0}, {outer, outer, z1}),
                 shapes::box_between({-hole, -outer, z0}, {hole, -hole, z1}), shapes::box_between({-hole, hole, z0}, {hole, outer, z1})});
}

inline TriMesh z_shift(const TriMesh& m, double dz) { return shapes::translated(m, Vec3(0.0, 0.0, dz)); }

// The turning and rigid pairs of one variant, in millimetre-like units about
// the z axis through the origin; `place` scales and turns them into metres.
struct Raw {
  std::string cls;
  bool turns;
  TriMesh parent, child;
};

// `m` facets for the parent's round surfaces (the child has `n`).
inline std::vector<Raw> raw_pairs(int n, int m, double clearance) {
  const double c = clearance;
  std::vector<Raw> out;
  // Pin 10 mm x 40 mm in a collar 20 mm long.
  out.push_back({"pin", true, bored_cylinder(5.0 * (1 + c), 15.0, 20.0, m), shapes::cylinder(5.0, 40.0, n)});
  // Shaft 8 mm x 120 mm in a bearing block 20 mm long.
  out.push_back({"shaft", true, bored_cylinder(4.0 * (1 + c), 12.0, 20.0, m), shapes::cylinder(4.0, 120.0, n)});
  // Squat knob 20 mm x 15 mm in a bore 10 mm deep.
  out.push_back({"knob", true, z_shift(bored_cylinder(10.0 * (1 + c), 25.0, 10.0, m), -2.5),
                 shapes::cylinder(10.0, 15.0, n)});
  // Lever 60 x 16 x 5 with a 10 mm boss below, 10 mm into a bored plate on
  // whose top face the lever rests.
  {
    const TriMesh boss = z_shift(shapes::cylinder(5.0, 10.0, n), -5.0);
    const TriMesh arm = shapes::box_between({-8.0, -8.0, 0.0}, {52.0, 8.0, 5.0});
    const TriMesh plate = z_shift(bored_cylinder(5.0 * (1 + c), 30.0, 10.0, m), -5.0);
    out.push_back({"boss", true, plate, concat({arm, boss})});
  }
  // Lever with a ring 20 mm across (6 mm thick) turning on a 10 mm pin.
  {
    const TriMesh ring = bored_cylinder(5.0 * (1 + c), 10.0, 6.0, n);
    const TriMesh arm = shapes::box_between({9.5, -6.0, -3.0}, {60.0, 6.0, 3.0});
    out.push_back({"collar", true, shapes::cylinder(5.0, 30.0, m), concat({ring, arm})});
  }
  // The same lever resting on a shoulder of its pin, the bore running with
  // a wider clearance (8 % of the radius) than the gap at the shoulder (0).
  {
    const TriMesh ring = bored_cylinder(5.0 * (1.08 + c), 10.0, 6.0, n);
    const TriMesh arm = shapes::box_between({9.5, -6.0, -3.0}, {60.0, 6.0, 3.0});
    const TriMesh pin = concat({shapes::cylinder(5.0, 30.0, m), z_shift(shapes::cylinder(12.0, 6.0, m), -6.0)});
    out.push_back({"shouldered", true, pin, concat({ring, arm})});
  }
  // Disc 60 mm across, 5 mm thick, turning in a housing bore.
  out.push_back({"disc", true, bored_cylinder(30.0 * (1 + c), 40.0, 5.0, m), shapes::cylinder(30.0, 5.0, n)});
  // Wheel 80 mm across, 6 mm wide, with an 8 mm bore, on a 200 mm axle.
  out.push_back({"wheel", true, shapes::cylinder(4.0, 200.0, m), bored_cylinder(4.0 * (1 + c), 40.0, 6.0, n)});
  // A 6 mm pin in a 60 mm collar, in an assembly far larger than the pin:
  // hardware scale, so the whole-part hinge is withheld and the contact
  // decides.
  out.push_back({"small pin", true, bored_cylinder(3.0 * (1 + c), 30.0, 12.0, m), shapes::cylinder(3.0, 20.0, n)});
  return out;
}

inline std::vector<Raw> rigid_pairs() {
  std::vector<Raw> out;
  out.push_back({"glued boxes", false, shapes::box_between({-15, -20, -50}, {15, 20, 0}), shapes::box_between({-1, -13, 0}, {9, 7, 30})});
  // A cube: three equal moments, so any direction is a whole-part candidate.
  out.push_back({"glued boxes", false, shapes::box_between({-15, -20, -50}, {15, 20, 0}), shapes::box_between({-5, -5, 0}, {5, 5, 10})});
  {
    const TriMesh plate = shapes::box_between({-50, -40, -5}, {50, 40, 0});
    const TriMesh bracket = concat({shapes::box_between({-20, -15, 0}, {20, 15, 4}), shapes::box_between({-20, -15, 4}, {-16, 15, 44})});
    out.push_back({"bolted bracket", false, plate, bracket});
  }
  out.push_back({"stacked plates", false, shapes::box_between({-50, -40, -5}, {50, 40, 0}), shapes::box_between({-40, -30, 0}, {40, 30, 4})});
  for (double c : {0.0, 0.1}) {
    out.push_back({"square peg", false, square_frame(5.0 + c, 20.0, -10.0, 10.0), shapes::box_between({-5, -5, -20}, {5, 5, 20})});
    out.push_back({"hex peg", false, bored_cylinder(6.0 + c, 20.0, 20.0, 6), shapes::cylinder(6.0, 40.0, 6)});
  }
  return out;
}

// Scales by `scale` (units to metres), turns the z axis onto `axis` (with a
// spin about it) and moves by `offset`; measures the contact like the tree.
inline Mechanism place(const Raw& raw, const std::string& variant, double scale, const Vec3& axis, double spin_deg,
                       const Vec3& offset) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axis.normalized()).toRotationMatrix() *
               Eigen::AngleAxisd(spin_deg * M_PI / 180.0, Vec3::UnitZ()).toRotationMatrix() * scale;
  t.translation() = offset;
  Mechanism m;
  m.cls = raw.cls;
  m.label = raw.cls + " " + variant;
  m.turns = raw.turns;
  m.parent = geometry::transform_mesh(raw.parent, t);
  m.child = geometry::transform_mesh(raw.child, t);
  m.axis = axis.normalized();
  m.on_axis = offset;
  const auto contact = features::pair_contact(m.parent, m.child);
  m.contact = vec(contact.interface_xyz);
  const auto a = geometry::bounds(m.parent), b = geometry::bounds(m.child);
  m.assembly_diag = (a.max.cwiseMax(b.max) - a.min.cwiseMin(b.min)).norm();
  if (raw.cls == "small pin") m.assembly_diag *= 10.0;
  return m;
}

// The whole table: turning classes at every facet count, scale, pose and
// clearance; rigid classes at every scale and pose.
inline std::vector<Mechanism> mechanisms() {
  struct Pose {
    const char* name;
    Vec3 axis;
    double spin;
    Vec3 offset;  // in units, scaled with the part
  };
  const Pose poses[] = {{"aligned", Vec3::UnitZ(), 0.0, Vec3::Zero()},
                        {"turned", Vec3(1.0, 2.0, 2.0) / 3.0, 37.0, Vec3(31.0, -12.0, 7.0)}};
  const std::pair<const char*, double> scales[] = {{"mm", 1e-3}, {"m", 2e-2}};
  std::vector<Mechanism> out;
  for (const auto& [sname, scale] : scales)
    for (const Pose& pose : poses) {
      const std::string where = std::string(sname) + " " + pose.name;
      for (int n : {16, 24, 48, 96})
        for (bool loose : {false, true})
          for (const Raw& raw : raw_pairs(n, loose ? n * 3 / 2 : n, loose ? 0.02 : 0.0))
            out.push_back(place(raw, where + " n" + std::to_string(n) + (loose ? " loose" : " tight"), scale,
                                pose.axis, pose.spin, pose.offset * scale));
      for (const Raw& raw : rigid_pairs()) out.push_back(place(raw, where, scale, pose.axis, pose.spin, pose.offset * scale));
    }
  return out;
}

}  // namespace kinemora::joints::testing
