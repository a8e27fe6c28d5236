#include "kinemora/ingest/step/face_features.hpp"

#include <cmath>
#include <exception>
#include <string>

#include <BRepAdaptor_Surface.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <GeomAbs_SurfaceType.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax1.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pln.hxx>
#include <gp_Sphere.hxx>

#include "kinemora/ingest/step/constants.hpp"

namespace kinemora::ingest::step {

namespace {

bool finite(const Triple& t) { return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]); }

Triple scaled(const gp_XYZ& p, double s) { return {p.X() * s, p.Y() * s, p.Z() * s}; }

void walk_faces(const TopoDS_Shape& solid, BRepFeatures& out) {
  for (TopExp_Explorer ex(solid, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face face = TopoDS::Face(ex.Current());
    const BRepAdaptor_Surface surface(face);
    const GeomAbs_SurfaceType kind = surface.GetType();
    GProp_GProps props;
    BRepGProp::SurfaceProperties(face, props);
    const double area = props.Mass() * kMm2ToM2;
    if (!std::isfinite(area)) continue;
    if (kind == GeomAbs_Cylinder && area >= kMinCylinderArea) {
      const gp_Cylinder cyl = surface.Cylinder();
      const gp_Ax1 axis = cyl.Axis();
      CylinderFeature f{scaled(axis.Location().XYZ(), MM_TO_M), scaled(axis.Direction().XYZ(), 1.0),
                        cyl.Radius() * MM_TO_M, area};
      if (finite(f.axis_origin) && finite(f.axis_dir) && std::isfinite(f.radius)) out.cylinders.push_back(f);
    } else if (kind == GeomAbs_Plane && area >= kMinPlaneArea) {
      const gp_Pln pln = surface.Plane();
      PlaneFeature f{scaled(props.CentreOfMass().XYZ(), MM_TO_M), scaled(pln.Axis().Direction().XYZ(), 1.0), area};
      if (finite(f.point) && finite(f.normal)) out.planes.push_back(f);
    } else if (kind == GeomAbs_Sphere && area >= kMinCylinderArea) {
      const gp_Sphere sph = surface.Sphere();
      SphereFeature f{scaled(sph.Location().XYZ(), MM_TO_M), sph.Radius() * MM_TO_M, area};
      if (finite(f.center) && std::isfinite(f.radius)) out.spheres.push_back(f);
    }
  }
}

}  // namespace

BRepFeatures extract_features_from_solid(const TopoDS_Shape& solid) {
  BRepFeatures out;
  try {
    walk_faces(solid, out);
  } catch (const Standard_Failure& e) {
    throw BRepFeatureError(std::string("B-rep face walk failed: ") + e.GetMessageString());
  }
  return out;
}

}  // namespace kinemora::ingest::step
