#include "kinemora/ingest/step/face_features.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <GeomAbs_SurfaceType.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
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

// A model written out of a triangle mesh carries one planar face per
// triangle, so a round shaft arrives as a ring of narrow flats. Read one by
// one, those flats are many "parallel walls" and no cylinder at all. Two
// planar faces that share an edge and bend by less than this angle are read
// as facets of one smooth surface; designed flats meet at sharp edges (or at
// fillets, which are not planar), and coplanar neighbours bend by nothing.
const double kFacetBendCos = std::cos(30.0 * std::numbers::pi / 180.0);
// A patch of facets is flat when every facet normal lies within this of the
// patch's mean normal (cos 2 degrees); otherwise it is a curved surface.
const double kFlatPatchCos = std::cos(2.0 * std::numbers::pi / 180.0);
// A curved patch is a cylinder when its facet normals stay this close to one
// plane (smallest over largest singular value), spread across it at least
// this much (an arc of some 60 degrees or more), and its vertices sit on a
// circle about the axis within this share of the radius.
constexpr double kCylinderNormalFlatness = 0.1;
constexpr double kCylinderNormalSpread = 0.3;
constexpr double kCylinderRadiusSpread = 0.05;
// A mesh gives a round surface as a ring of many facets; two or three planar
// faces meeting at a shallow bend are more likely a designed bevel or draft,
// and keep their planes.
constexpr std::size_t kMinFacets = 4;

struct PlanarFace {
  TopoDS_Face face;
  gp_XYZ normal;  // outward: the plane's axis turned with the face orientation
  double area = 0.0;  // mm^2
};

int find_root(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Joins planar faces that meet at a shallow bend into patches; returns the
// patch root of each face.
std::vector<int> facet_patches(const TopoDS_Shape& solid, const std::vector<PlanarFace>& planar,
                               const TopTools_IndexedMapOfShape& face_index, const std::vector<int>& planar_of_face) {
  std::vector<int> parent(planar.size());
  std::iota(parent.begin(), parent.end(), 0);
  TopTools_IndexedDataMapOfShapeListOfShape edge_faces;
  TopExp::MapShapesAndAncestors(solid, TopAbs_EDGE, TopAbs_FACE, edge_faces);
  for (int e = 1; e <= edge_faces.Extent(); ++e) {
    std::vector<int> around;
    for (const TopoDS_Shape& f : edge_faces(e)) {
      const int k = face_index.FindIndex(f);
      if (k > 0 && planar_of_face[k] >= 0) around.push_back(planar_of_face[k]);
    }
    if (around.size() != 2 || around[0] == around[1]) continue;
    const PlanarFace& a = planar[around[0]];
    const PlanarFace& b = planar[around[1]];
    if (a.normal.Dot(b.normal) < kFacetBendCos) continue;
    const int ra = find_root(parent, around[0]);
    const int rb = find_root(parent, around[1]);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<int> root(planar.size());
  for (std::size_t i = 0; i < planar.size(); ++i) root[i] = find_root(parent, static_cast<int>(i));
  return root;
}

bool is_flat_patch(const std::vector<PlanarFace>& planar, const std::vector<std::size_t>& members) {
  gp_XYZ mean(0, 0, 0);
  for (std::size_t i : members) mean += planar[i].normal * planar[i].area;
  if (mean.Modulus() <= 1e-12) return false;
  mean.Normalize();
  return std::all_of(members.begin(), members.end(),
                     [&](std::size_t i) { return planar[i].normal.Dot(mean) >= kFlatPatchCos; });
}

// The cylinder a curved patch of facets approximates, if it is one: the axis
// is the direction all facet normals are perpendicular to, the radius and
// centre come from a circle fitted to the facet corners seen along the axis.
std::optional<CylinderFeature> fit_cylinder(const std::vector<PlanarFace>& planar,
                                            const std::vector<std::size_t>& members) {
  Eigen::MatrixXd normals(static_cast<Eigen::Index>(members.size()), 3);
  double area = 0.0;
  for (std::size_t r = 0; r < members.size(); ++r) {
    const PlanarFace& f = planar[members[r]];
    const double w = std::sqrt(f.area);
    normals.row(static_cast<Eigen::Index>(r)) << f.normal.X() * w, f.normal.Y() * w, f.normal.Z() * w;
    area += f.area;
  }
  if (area * kMm2ToM2 < kMinCylinderArea) return std::nullopt;
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(normals, Eigen::ComputeFullV);
  if (svd.singularValues().size() < 3 || !(svd.singularValues()[0] > 0.0)) return std::nullopt;
  const Eigen::Vector3d s = svd.singularValues().head<3>() / svd.singularValues()[0];
  if (!(s[2] < kCylinderNormalFlatness) || !(s[1] > kCylinderNormalSpread)) return std::nullopt;
  const Eigen::Vector3d axis = svd.matrixV().col(2).normalized();
  const Eigen::Vector3d u = axis.unitOrthogonal();
  const Eigen::Vector3d v = axis.cross(u);

  std::vector<Eigen::Vector3d> corners;
  for (std::size_t i : members)
    for (TopExp_Explorer ex(planar[i].face, TopAbs_VERTEX); ex.More(); ex.Next()) {
      const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(ex.Current()));
      corners.emplace_back(p.X(), p.Y(), p.Z());
    }
  if (corners.size() < 3) return std::nullopt;
  // Least-squares circle x^2 + y^2 + D x + E y + F = 0 in the plane across the axis.
  Eigen::MatrixXd a(static_cast<Eigen::Index>(corners.size()), 3);
  Eigen::VectorXd b(static_cast<Eigen::Index>(corners.size()));
  double along = 0.0;
  for (std::size_t r = 0; r < corners.size(); ++r) {
    const double x = corners[r].dot(u);
    const double y = corners[r].dot(v);
    a.row(static_cast<Eigen::Index>(r)) << x, y, 1.0;
    b[static_cast<Eigen::Index>(r)] = -(x * x + y * y);
    along += corners[r].dot(axis);
  }
  along /= static_cast<double>(corners.size());
  const Eigen::Vector3d c = a.colPivHouseholderQr().solve(b);
  const double cx = -c[0] / 2.0;
  const double cy = -c[1] / 2.0;
  const double r2 = cx * cx + cy * cy - c[2];
  if (!(r2 > 0.0)) return std::nullopt;
  const double radius = std::sqrt(r2);
  for (const auto& p : corners)
    if (!(std::abs(std::hypot(p.dot(u) - cx, p.dot(v) - cy) - radius) <= kCylinderRadiusSpread * radius))
      return std::nullopt;
  const Eigen::Vector3d origin = cx * u + cy * v + along * axis;
  CylinderFeature f{{origin[0] * MM_TO_M, origin[1] * MM_TO_M, origin[2] * MM_TO_M},
                    {axis[0], axis[1], axis[2]},
                    radius * MM_TO_M,
                    area * kMm2ToM2};
  if (!finite(f.axis_origin) || !finite(f.axis_dir) || !std::isfinite(f.radius)) return std::nullopt;
  return f;
}

void walk_faces(const TopoDS_Shape& solid, BRepFeatures& out) {
  TopTools_IndexedMapOfShape face_index;
  TopExp::MapShapes(solid, TopAbs_FACE, face_index);
  std::vector<int> planar_of_face(static_cast<std::size_t>(face_index.Extent()) + 1, -1);
  std::vector<PlanarFace> planar;
  // Plane features are held back until the patches are known, keyed by
  // their planar face so that the output keeps the face explorer order.
  std::vector<std::optional<PlaneFeature>> plane_of_planar;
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
    } else if (kind == GeomAbs_Plane) {
      const gp_Pln pln = surface.Plane();
      const int k = face_index.FindIndex(face);
      if (k > 0 && planar_of_face[k] < 0) {
        gp_XYZ n = pln.Axis().Direction().XYZ();
        if (face.Orientation() == TopAbs_REVERSED) n.Reverse();
        planar_of_face[k] = static_cast<int>(planar.size());
        planar.push_back({face, n, props.Mass()});
        plane_of_planar.emplace_back();
      }
      PlaneFeature f{scaled(props.CentreOfMass().XYZ(), MM_TO_M), scaled(pln.Axis().Direction().XYZ(), 1.0), area};
      if (area >= kMinPlaneArea && finite(f.point) && finite(f.normal) && k > 0)
        plane_of_planar[planar_of_face[k]] = f;
    } else if (kind == GeomAbs_Sphere && area >= kMinCylinderArea) {
      const gp_Sphere sph = surface.Sphere();
      SphereFeature f{scaled(sph.Location().XYZ(), MM_TO_M), sph.Radius() * MM_TO_M, area};
      if (finite(f.center) && std::isfinite(f.radius)) out.spheres.push_back(f);
    }
  }

  const std::vector<int> root = facet_patches(solid, planar, face_index, planar_of_face);
  std::vector<std::vector<std::size_t>> members(planar.size());
  for (std::size_t i = 0; i < planar.size(); ++i) members[static_cast<std::size_t>(root[i])].push_back(i);
  std::vector<bool> curved(planar.size(), false);
  for (std::size_t r = 0; r < planar.size(); ++r) {
    if (members[r].size() < kMinFacets || is_flat_patch(planar, members[r])) continue;
    for (std::size_t i : members[r]) curved[i] = true;
    if (auto cyl = fit_cylinder(planar, members[r])) out.cylinders.push_back(*cyl);
  }
  // Facets of a curved patch are neither walls nor seats: only designed
  // flats, and flat stretches of a faceted model, stay planes.
  for (std::size_t i = 0; i < planar.size(); ++i)
    if (!curved[i] && plane_of_planar[i]) out.planes.push_back(*plane_of_planar[i]);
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
