#pragma once
// B-rep face features of one solid: its cylindrical, planar and spherical
// faces, the signal behind shaft-in-bore joint axes.
//
// In:  an OpenCASCADE shape (normally one solid of a STEP or IGES model),
//      in millimetres, already placed in the world frame.
// Out: a BRepFeatures record in metres (areas in m^2), each list in face
//      explorer order. Face orientation is not consulted: a plane normal is
//      the underlying plane's axis, and a bore and a shaft give records of
//      the same shape.
// Fails: BRepFeatureError (a std::runtime_error) when OpenCASCADE fails on
//      any face; no partial record is returned.
//
// The record-level tests on the result (dominant_cylinder_axis,
// axes_are_coaxial) live in features/brep_features.hpp and need no
// OpenCASCADE.
#include <stdexcept>

#include "kinemora/models.hpp"

class TopoDS_Shape;

namespace kinemora::ingest::step {

inline constexpr double kMm2ToM2 = 1e-06;
// Smallest kept cylinder or sphere face, and plane face, in m^2 (5 mm^2).
inline constexpr double kMinCylinderArea = 5e-06;
inline constexpr double kMinPlaneArea = 5e-06;

class BRepFeatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Kind tests run cylinder, plane, sphere, each joined with its area floor;
// other surface kinds (cones, tori, B-splines, ...) and faces below their
// floor are skipped, as is a face whose values are not finite.
//  - cylinder: axis_origin = the axis location (not the face centre) in m,
//    axis_dir as the surface stores it, radius in m, area;
//  - plane: point = the face's centre of area in m, normal = the plane's
//    axis direction, area;
//  - sphere: center in m, radius in m, area.
BRepFeatures extract_features_from_solid(const TopoDS_Shape& solid);

}  // namespace kinemora::ingest::step
