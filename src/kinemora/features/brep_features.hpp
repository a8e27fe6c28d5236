#pragma once
// Record-level tests on the B-rep face features of a part (BRepFeatures, read
// from STEP and IGES solids by ingest/step/face_features.hpp): its dominant
// cylinder and whether two cylinders share one axis line. Pure; no
// OpenCASCADE.
#include <optional>

#include "kinemora/models.hpp"

namespace kinemora::features {

// The cylinder of largest area; the first of equal areas; nullopt for none.
std::optional<CylinderFeature> dominant_cylinder_axis(const BRepFeatures& features);

// Whether two cylinders share one axis line: unit directions (a zero
// direction stays zero) with |da.db| >= cos(angle_tol_deg) (antiparallel
// counts; exactly the tolerance passes) and b's axis origin within dist_tol
// of a's axis line (measured along a's direction, so not quite symmetric).
bool axes_are_coaxial(const CylinderFeature& a, const CylinderFeature& b, double angle_tol_deg = 5.0,
                      double dist_tol = 0.005);

}  // namespace kinemora::features
