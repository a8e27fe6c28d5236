/*
 * Turns a B-rep shape into vertices in metres and triangle indices. tessellate first tries to read
 * the triangles straight off the faces, and only if some face does not fit does it run the
 * kernel's mesher and collect the triangulation stored on the shape; either result then goes
 * through weld_and_repair. The deflection is in millimetres and is chosen separately, from the
 * size of the bounding box.
 */
#include "kinemora/ingest/step/tessellate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <GeomAbs_CurveType.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Vec.hxx>

#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/kernel.hpp"
#include "kinemora/ingest/step/weld_repair.hpp"

namespace kinemora::ingest::step {

double solid_bbox_diagonal_mm(const TopoDS_Shape& shape) {
  Bnd_Box box;
  BRepBndLib::Add(shape, box);
  double x0, y0, z0, x1, y1, z1;
  box.Get(x0, y0, z0, x1, y1, z1);  // throws Standard_ConstructionError on a void box
  return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + (z1 - z0) * (z1 - z0));
}

// Standard_Failure is not a std::exception, so both need a handler of their own.
double adaptive_deflection(const TopoDS_Shape& shape, double ceiling_mm) {
  double diagonal = 0.0;
  try {
    diagonal = solid_bbox_diagonal_mm(shape);
  } catch (const Standard_Failure&) {
    return ceiling_mm;
  } catch (const std::exception&) {
    return ceiling_mm;
  }
  // A box that is open to infinity measures nothing useful.
  if (!std::isfinite(diagonal)) return ceiling_mm;
  // The ceiling is applied last, so it wins even when it is smaller than MIN_DEFLECTION.
  return std::min(ceiling_mm, std::max(MIN_DEFLECTION, diagonal * RELATIVE_DEFLECTION_FACTOR));
}

// Relies on the shape having been meshed already; an unmeshed one gives two empty matrices.
std::pair<Vertices, Faces> triangle_soup(const TopoDS_Shape& shape) {
  std::vector<double> coords;
  std::vector<std::int64_t> indices;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
    const TopoDS_Face& face = TopoDS::Face(it.Current());
    TopLoc_Location location;
    const Handle(Poly_Triangulation) & triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull()) continue;
    const gp_Trsf transform = location.Transformation();
    // Kernel node numbers start at 1 within each face. With 4 nodes collected before, triangle (1,
    // 2, 3) becomes 4, 5, 6, or 6, 5, 4 on a reversed face.
    const std::int64_t base = static_cast<std::int64_t>(coords.size() / 3);
    for (int i = 1; i <= triangulation->NbNodes(); ++i) {
      const gp_Pnt p = triangulation->Node(i).Transformed(transform);
      coords.insert(coords.end(), {p.X() * MM_TO_M, p.Y() * MM_TO_M, p.Z() * MM_TO_M});
    }
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= triangulation->NbTriangles(); ++i) {
      int a = 0, b = 0, c = 0;
      triangulation->Triangle(i).Get(a, b, c);
      if (reversed) std::swap(a, c);
      indices.insert(indices.end(), {base + a - 1, base + b - 1, base + c - 1});
    }
  }
  Vertices v(static_cast<Eigen::Index>(coords.size() / 3), 3);
  // The flat x, y, z sequence is copied as it is, which depends on the matrix storing its rows one
  // after another.
  std::copy(coords.begin(), coords.end(), v.data());
  Faces f(static_cast<Eigen::Index>(indices.size() / 3), 3);
  std::copy(indices.begin(), indices.end(), f.data());
  return {std::move(v), std::move(f)};
}

// One unsuitable face gives up the whole shape, so read facets and meshed faces never mix.
std::optional<std::pair<Vertices, Faces>> facet_soup(const TopoDS_Shape& shape) {
  std::vector<double> coords;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
    const TopoDS_Face& face = TopoDS::Face(it.Current());
    TopLoc_Location location;
    const Handle(Geom_Plane) plane = Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(face, location));
    if (plane.IsNull()) return std::nullopt;
    TopoDS_Iterator wires(face);
    if (!wires.More() || wires.Value().ShapeType() != TopAbs_WIRE) return std::nullopt;
    const TopoDS_Wire wire = TopoDS::Wire(wires.Value());
    wires.Next();
    // A second child of the face, such as the wire of a hole, means that it is more than a plain
    // triangle.
    if (wires.More()) return std::nullopt;
    std::array<gp_Pnt, 3> corner;
    int edges = 0;
    for (BRepTools_WireExplorer ex(wire, face); ex.More(); ex.Next(), ++edges) {
      // The count is tested before the corner is stored, so a fourth edge returns early instead of
      // writing past the array.
      if (edges == 3 || BRepAdaptor_Curve(ex.Current()).GetType() != GeomAbs_Line) return std::nullopt;
      corner[edges] = BRep_Tool::Pnt(ex.CurrentVertex());
    }
    if (edges != 3) return std::nullopt;
    // Wound about the face's outward side: the plane's normal, turned with
    // the face.
    gp_Dir outward = plane->Axis().Direction().Transformed(location.Transformation());
    if (face.Orientation() == TopAbs_REVERSED) outward.Reverse();
    const gp_Vec normal = gp_Vec(corner[0], corner[1]).Crossed(gp_Vec(corner[0], corner[2]));
    // Corners (0,0,0), (1,0,0), (0,1,0) give the normal (0,0,1). If outward is (0,0,-1) the dot
    // product is -1, and swapping the last two corners turns the winding round.
    if (normal.Dot(gp_Vec(outward)) < 0.0) std::swap(corner[1], corner[2]);
    for (const gp_Pnt& p : corner) coords.insert(coords.end(), {p.X() * MM_TO_M, p.Y() * MM_TO_M, p.Z() * MM_TO_M});
  }
  if (coords.empty()) return std::nullopt;
  Vertices v(static_cast<Eigen::Index>(coords.size() / 3), 3);
  std::copy(coords.begin(), coords.end(), v.data());
  Faces f(v.rows() / 3, 3);
  // Each triangle owns three consecutive nodes: row 2 holds 6, 7, 8.
  for (Eigen::Index t = 0; t < f.rows(); ++t) f.row(t) << 3 * t, 3 * t + 1, 3 * t + 2;
  return std::make_pair(std::move(v), std::move(f));
}

std::pair<Vertices, Faces> tessellate(const TopoDS_Shape& shape, double deflection_mm) {
  std::optional<std::pair<Vertices, Faces>> soup = facet_soup(shape);
  if (!soup) {
    // The constructor does the meshing and stores the result on the shape's faces, where
    // triangle_soup picks it up; the order of these two lines matters.
    BRepMesh_IncrementalMesh mesher(shape, deflection_mm, false, DEFAULT_ANGULAR_DEFLECTION, true);
    soup = triangle_soup(shape);
  }
  auto& [v, f] = *soup;
  // facet_soup never returns an empty result, so this catches a meshing run that left nothing to
  // collect.
  if (v.rows() == 0 || f.rows() == 0) throw StepIngestError("solid produced no triangles after tessellation");
  return weld_and_repair(v, f);
}

}  // namespace kinemora::ingest::step
