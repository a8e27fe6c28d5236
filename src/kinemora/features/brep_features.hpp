#pragma once
// B-rep face features of one solid: its cylindrical, planar and spherical
// faces, the signal behind shaft-in-bore joint axes.
//
// In:  an OpenCASCADE shape (normally one solid of a STEP or IGES model),
//      in millimetres, already placed in the world frame. The shape is only
//      forward-declared here, so callers that never touch OpenCASCADE need
//      no OpenCASCADE include path.
// Out: a BRepFeatures record in metres (areas in m^2), each list in face
//      explorer order. Face orientation is not consulted: a plane normal is
//      the underlying plane's axis, and a bore and a shaft give records of
//      the same shape.
// Fails: BRepFeatureError (a std::runtime_error) when OpenCASCADE fails on
//      any face; no partial record is returned.
//
// dominant_cylinder_axis and axes_are_coaxial are pure and need no
// OpenCASCADE.
#include <optional>
#include <stdexcept>

#include "kinemora/models.hpp"

class TopoDS_Shape;

namespace kinemora::features {

inline constexpr double kMmToM = 0.001;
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

// The cylinder of largest area; the first of equal areas; nullopt for none.
std::optional<CylinderFeature> dominant_cylinder_axis(const BRepFeatures& features);

// Whether two cylinders share one axis line: unit directions (a zero
// direction stays zero) with |da.db| >= cos(angle_tol_deg) (antiparallel
// counts; exactly the tolerance passes) and b's axis origin within dist_tol
// of a's axis line (measured along a's direction, so not quite symmetric).
bool axes_are_coaxial(const CylinderFeature& a, const CylinderFeature& b, double angle_tol_deg = 5.0,
                      double dist_tol = 0.005);

}  // namespace kinemora::features
