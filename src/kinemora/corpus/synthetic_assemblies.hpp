#pragma once
// CAD-like robot assemblies made of boxes and cylinders, with every
// primitive labeled by the rigid body that owns it: segmentation training
// material without any harvested robot.
//
// An assembly is a base, a serial chain of 3 to 6 modules (servo, bracket,
// link, servo, ...) and, in about half of them, a two-finger gripper. Each
// body is several convex primitives (so mostly concave as a whole); each
// chain body is sunk 0.01 * s into the one below it so that a union of the
// bodies is one shell. Body modules build standing on z = 0 around the z
// axis of their own frame and return the height of their top face; the
// assembly moves every primitive into place with one 4x4 transform per body.
//
// Every value comes from one numpy-compatible generator per assembly
// (NumpyGenerator(seed)), drawn in a fixed order, so a seed gives the same
// sizes and placements as numpy's default_rng(seed) would.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/numpy_random.hpp"

namespace kinemora::corpus {

using Transform4 = Eigen::Matrix4d;

// 4x4 homogeneous translation, and right-handed rotation by `angle` radians
// about `axis` (any non-zero length) through the origin.
Transform4 translation_matrix(double x, double y, double z);
Transform4 rotation_matrix(double angle, const Eigen::Vector3d& axis);

// A closed, outward-wound primitive centred at the origin, then moved by `T`
// when given: an axis-aligned box of full edge lengths sx, sy, sz (8
// vertices, 12 faces), or a cylinder along z of radius r and height h with
// 18 flat side segments.
geometry::TriMesh box_primitive(double sx, double sy, double sz, const std::optional<Transform4>& T = std::nullopt);
geometry::TriMesh cylinder_primitive(double r, double h, const std::optional<Transform4>& T = std::nullopt);

// A body module's primitives, in their fixed order, and the z of its top
// interface (the finger's blade length for a finger).
struct BodyModule {
  std::vector<geometry::TriMesh> parts;
  double height = 0.0;
};

// The body modules at scale s. Draws: base uniform(0.8, 1.3); servo none;
// bracket uniform(0.8, 1.4); link uniform(0.06, 0.18) then random();
// finger uniform(0.8, 1.3).
BodyModule base_module(NumpyGenerator& rng, double s);     // plate, boss, four corner pads
BodyModule servo_module(NumpyGenerator& rng, double s);    // case, horn, two tabs
BodyModule bracket_module(NumpyGenerator& rng, double s);  // floor plate, two walls
BodyModule link_module(NumpyGenerator& rng, double s);     // shaft, inner cylinder or cross web
BodyModule finger_module(NumpyGenerator& rng, double s);   // blade, tip block

// Primitives of one assembly in the assembly frame (metres, z up) and the
// owning body of each, by position. Bodies are numbered in placement order:
// base 0, chain module k as k, then the fingers on the -x and +x sides;
// labels never decrease and run from 0 without gaps.
struct LabeledAssembly {
  std::vector<geometry::TriMesh> fragments;
  std::vector<int> labels;
};

// One assembly for `seed` (std::invalid_argument for a negative seed).
LabeledAssembly generate_labeled_assembly(std::int64_t seed = 0);

// The same assembly with each body's primitives concatenated (no union):
// element k is body k.
std::vector<geometry::TriMesh> generate_assembly(std::int64_t seed = 0);

// "synthetic_" and the index zero-filled to four digits.
std::string synthetic_assembly_name(std::int64_t index);

struct NamedLabeledAssembly {
  std::string name;
  LabeledAssembly assembly;
};

// A lazy series of n assemblies: item i is generate_labeled_assembly(seed + i)
// named synthetic_assembly_name(i), built only when it is read. A negative n
// is an empty series.
class LabeledAssemblySeries {
 public:
  LabeledAssemblySeries(std::int64_t n, std::int64_t seed) : n_(n < 0 ? 0 : n), seed_(seed) {}
  std::size_t size() const noexcept { return static_cast<std::size_t>(n_); }
  NamedLabeledAssembly at(std::size_t i) const;

  class iterator {
   public:
    iterator(const LabeledAssemblySeries* series, std::size_t i) : series_(series), i_(i) {}
    NamedLabeledAssembly operator*() const { return series_->at(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    const LabeledAssemblySeries* series_;
    std::size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  std::int64_t n_;
  std::int64_t seed_;
};

inline LabeledAssemblySeries iter_labeled_assemblies(std::int64_t n, std::int64_t seed = 0) { return {n, seed}; }

}  // namespace kinemora::corpus
