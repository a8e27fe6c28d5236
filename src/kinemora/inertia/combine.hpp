#pragma once
// Inertia of several rigid bodies taken as one (parallel-axis theorem).
//
// Each body is given by its mass (kg), centre of mass and inertia tensor
// about that centre (kg m^2, negated products off the diagonal), all in one
// common frame. The result is the total mass, the mass-weighted centre and the
// inertia of the union about that centre, in the same axes:
//   I = sum_i [ I_i + m_i (|d_i|^2 E - d_i d_i^T) ],  d_i = c_i - c.
// Bodies with zero mass add nothing. Throws std::invalid_argument for an
// empty list, a negative or non-finite mass, or a total mass of zero.
#include <span>

#include <Eigen/Core>

#include "kinemora/inertia/mass_properties.hpp"

namespace kinemora::inertia {

struct BodyInertia {
  double mass = 0.0;
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();  // about com
};

// Inertia about a point `offset` away from the centre of mass.
Eigen::Matrix3d shift_inertia(const Eigen::Matrix3d& inertia_about_com, double mass, const Eigen::Vector3d& offset);

BodyInertia combine_inertias(std::span<const BodyInertia> bodies);

// The same on MassProperties: volumes add, `watertight` when all are, and the
// method is the first method other than "mirtich" in list order (else
// "mirtich"), so an approximate member stays named. Warnings are concatenated.
MassProperties combine_mass_properties(std::span<const MassProperties> parts);

}  // namespace kinemora::inertia
