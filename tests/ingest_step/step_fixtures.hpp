#pragma once
// CAD fixtures written in code through OpenCASCADE: primitive solids, an XCAF
// document builder (names, colours, densities, nested placements) and STEP /
// IGES writers, so every test states its model in a few lines.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <gp_Pln.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <BRep_Builder.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include "kinemora/ingest/step/kernel.hpp"
#include "kinemora/models.hpp"

namespace kinemora::testing::step {

// Axis-aligned box from its minimum corner and sizes, millimetres.
inline TopoDS_Shape box(double x, double y, double z, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// Cylinder along +z from (x, y, z), millimetres.
inline TopoDS_Shape cylinder(double x, double y, double z, double radius, double height) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z), gp::DZ()), radius, height).Shape();
}

inline TopoDS_Shape cut(const TopoDS_Shape& a, const TopoDS_Shape& b) { return BRepAlgoAPI_Cut(a, b).Shape(); }

// `shape` as a model converted from a triangle mesh: tessellated with
// `deflection` mm, every triangle its own planar face, sewn back into a solid.
inline TopoDS_Shape faceted(const TopoDS_Shape& shape, double deflection) {
  BRepMesh_IncrementalMesh mesher(shape, deflection, false, 0.5, false);
  BRepBuilderAPI_Sewing sewing(1e-4);
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face& face = TopoDS::Face(ex.Current());
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    if (tri.IsNull()) throw std::runtime_error("faceted: face without triangulation");
    for (int t = 1; t <= tri->NbTriangles(); ++t) {
      int a = 0, b = 0, c = 0;
      tri->Triangle(t).Get(a, b, c);
      if (face.Orientation() == TopAbs_REVERSED) std::swap(b, c);
      const gp_Trsf& at = loc.Transformation();
      BRepBuilderAPI_MakePolygon wire(tri->Node(a).Transformed(at), tri->Node(b).Transformed(at),
                                      tri->Node(c).Transformed(at), true);
      sewing.Add(BRepBuilderAPI_MakeFace(wire.Wire(), true).Face());
    }
  }
  sewing.Perform();
  const TopoDS_Shape sewn = sewing.SewedShape();
  TopExp_Explorer shell(sewn, TopAbs_SHELL);
  if (!shell.More()) throw std::runtime_error("faceted: sewing gave no shell");
  TopoDS_Solid solid = BRepBuilderAPI_MakeSolid(TopoDS::Shell(shell.Current())).Solid();
  BRepLib::OrientClosedSolid(solid);
  return solid;
}

// A triangle mesh (`scale` millimetres per unit of `v`) as a mesh program
// exports it to STEP: every triangle a planar face, neighbouring triangles
// sharing their edge and its two vertices, all of them one shell, made a
// solid when the shell is closed (every edge between two triangles) and left
// a shell otherwise. Triangles without area are left out. Throws
// std::runtime_error when no triangle is left.
inline TopoDS_Shape faceted_mesh(const kinemora::Vertices& v, const kinemora::Faces& f, double scale = 1.0) {
  BRep_Builder builder;
  std::vector<TopoDS_Vertex> corners(static_cast<std::size_t>(v.rows()));
  const auto point = [&](std::int64_t i) { return gp_Pnt(v(i, 0) * scale, v(i, 1) * scale, v(i, 2) * scale); };
  const auto corner = [&](std::int64_t i) -> const TopoDS_Vertex& {
    TopoDS_Vertex& c = corners[static_cast<std::size_t>(i)];
    if (c.IsNull()) builder.MakeVertex(c, point(i), 1e-7);
    return c;
  };
  // Each edge is made once, running from its lower vertex index to its higher.
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<TopoDS_Edge, int>> edges;
  const auto edge = [&](std::int64_t a, std::int64_t b) {
    const std::pair<std::int64_t, std::int64_t> key = std::minmax(a, b);
    auto it = edges.find(key);
    if (it == edges.end()) {
      const TopoDS_Edge e = BRepBuilderAPI_MakeEdge(corner(key.first), corner(key.second)).Edge();
      it = edges.emplace(key, std::make_pair(e, 0)).first;
    }
    ++it->second.second;
    return a < b ? it->second.first : TopoDS::Edge(it->second.first.Reversed());
  };
  TopoDS_Shell shell;
  builder.MakeShell(shell);
  int made = 0;
  for (Eigen::Index t = 0; t < f.rows(); ++t) {
    const std::int64_t a = f(t, 0), b = f(t, 1), c = f(t, 2);
    const gp_Vec n = gp_Vec(point(a), point(b)).Crossed(gp_Vec(point(a), point(c)));
    if (a == b || b == c || a == c || n.Magnitude() <= 1e-12) continue;
    TopoDS_Wire wire;
    builder.MakeWire(wire);
    builder.Add(wire, edge(a, b));
    builder.Add(wire, edge(b, c));
    builder.Add(wire, edge(c, a));
    builder.Add(shell, BRepBuilderAPI_MakeFace(gp_Pln(point(a), gp_Dir(n)), wire, true).Face());
    ++made;
  }
  if (made == 0) throw std::runtime_error("faceted_mesh: no triangle with an area");
  const bool closed = std::all_of(edges.begin(), edges.end(), [](const auto& e) { return e.second.second == 2; });
  if (!closed) return shell;
  shell.Closed(true);
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  builder.Add(solid, shell);
  return solid;
}

inline TopoDS_Shape compound(std::initializer_list<TopoDS_Shape> shapes) {
  BRep_Builder builder;
  TopoDS_Compound c;
  builder.MakeCompound(c);
  for (const auto& s : shapes) builder.Add(c, s);
  return c;
}

// A flat 10 x 10 mm sheet in the z = 0 plane: an open surface, no solid.
inline TopoDS_Shape sheet() { return BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 10, 0, 10).Shape(); }

inline TopoDS_Shape edge_only() { return BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Shape(); }

inline gp_Trsf shift(double x, double y, double z) {
  gp_Trsf t;
  t.SetTranslation(gp_Vec(x, y, z));
  return t;
}

inline gp_Trsf turn_z(double radians) {
  gp_Trsf t;
  t.SetRotation(gp::OZ(), radians);
  return t;
}

inline Quantity_Color linear_rgb(double r, double g, double b) { return Quantity_Color(r, g, b, Quantity_TOC_RGB); }

// An XCAF document under construction. Labels are left unnamed unless a name
// is given (the shape tool's automatic names are switched off).
struct Doc {
  Handle(TDocStd_Document) doc = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  Handle(XCAFDoc_ShapeTool) shapes;
  Handle(XCAFDoc_ColorTool) colors;
  Handle(XCAFDoc_MaterialTool) materials;

  Doc() {
    XCAFDoc_ShapeTool::SetAutoNaming(false);
    XCAFDoc_DocumentTool::SetLengthUnit(doc, 0.001);  // the document is in millimetres
    shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    materials = XCAFDoc_DocumentTool::MaterialTool(doc->Main());
  }

  static void name(const TDF_Label& label, const std::string& text) {
    TDataStd_Name::Set(label, TCollection_ExtendedString(text.c_str(), true));
  }
  TDF_Label part(const TopoDS_Shape& shape, const std::optional<std::string>& label_name = std::nullopt) {
    const TDF_Label label = shapes->AddShape(shape, false);
    if (label_name) name(label, *label_name);
    return label;
  }
  TDF_Label assembly(const std::optional<std::string>& label_name = std::nullopt) {
    const TDF_Label label = shapes->NewShape();
    if (label_name) name(label, *label_name);
    return label;
  }
  TDF_Label place(const TDF_Label& parent, const TDF_Label& child, const gp_Trsf& where = gp_Trsf(),
                  const std::optional<std::string>& instance_name = std::nullopt) {
    const TDF_Label comp = shapes->AddComponent(parent, child, TopLoc_Location(where));
    if (instance_name) name(comp, *instance_name);
    return comp;
  }
  void color(const TDF_Label& label, const Quantity_Color& c, XCAFDoc_ColorType slot = XCAFDoc_ColorSurf) {
    colors->SetColor(label, c, slot);
  }
  void density(const TDF_Label& label, double value) {
    const std::string material = "material " + std::to_string(value);  // one material per value
    materials->SetMaterial(label, new TCollection_HAsciiString(material.c_str()), new TCollection_HAsciiString(""), value,
                           new TCollection_HAsciiString("density"),
                           new TCollection_HAsciiString("POSITIVE_RATIO_MEASURE"));
  }

  // Writes the document as STEP in `unit` ("MM", "INCH", "M", ...): the
  // same geometry, its coordinates converted into that unit.
  void write_step(const std::filesystem::path& path, const std::string& unit = "MM") {
    std::lock_guard<std::mutex> lock(kinemora::ingest::step::kernel_mutex());
    kinemora::ingest::step::require_kernel();
    shapes->UpdateAssemblies();
    STEPControl_Controller::Init();
    const std::string previous = Interface_Static::CVal("write.step.unit");
    Interface_Static::SetCVal("write.step.unit", unit.c_str());  // read when the writer is made
    STEPCAFControl_Writer writer;
    writer.SetMaterialMode(true);
    const bool ok = writer.Transfer(doc, STEPControl_AsIs) && writer.Write(path.string().c_str()) == IFSelect_RetDone;
    Interface_Static::SetCVal("write.step.unit", previous.c_str());
    if (!ok) throw std::runtime_error("cannot write " + path.string());
  }

  // Writes the document's shapes and colours as IGES of trimmed surfaces in
  // millimetres, the way most CAD programs write IGES (no product structure).
  void write_iges_surfaces(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(kinemora::ingest::step::kernel_mutex());
    kinemora::ingest::step::require_kernel();
    shapes->UpdateAssemblies();
    IGESControl_Controller::Init();
    const int previous = Interface_Static::IVal("write.iges.brep.mode");
    Interface_Static::SetIVal("write.iges.brep.mode", 0);  // read when the writer is made
    IGESCAFControl_Writer writer;
    const bool ok = writer.Transfer(doc) && writer.Write(path.string().c_str());
    Interface_Static::SetIVal("write.iges.brep.mode", previous);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
  }

  // Writes the document as a multi-file STEP export: the assembly in `path`,
  // each part in a file of its own beside it, "<prefix><part name>.stp".
  void write_step_with_part_files(const std::filesystem::path& path, const std::string& prefix = "part_") {
    std::lock_guard<std::mutex> lock(kinemora::ingest::step::kernel_mutex());
    kinemora::ingest::step::require_kernel();
    shapes->UpdateAssemblies();
    STEPControl_Controller::Init();
    STEPCAFControl_Writer writer;
    const bool ok =
        writer.Transfer(doc, STEPControl_AsIs, prefix.c_str()) && writer.Write(path.string().c_str()) == IFSelect_RetDone;
    if (!ok) throw std::runtime_error("cannot write " + path.string());
  }
};

// Writes `shape` as an IGES file in millimetres: solids as BRep entities, or
// with `surfaces_only` as trimmed surfaces, the way most CAD programs write IGES.
inline void write_iges(const std::filesystem::path& path, const TopoDS_Shape& shape, bool surfaces_only = false) {
  std::lock_guard<std::mutex> lock(kinemora::ingest::step::kernel_mutex());
  kinemora::ingest::step::require_kernel();
  IGESControl_Controller::Init();
  IGESControl_Writer writer("MM", surfaces_only ? 0 : 1);
  writer.AddShape(shape);
  writer.ComputeModel();
  if (!writer.Write(path.string().c_str())) throw std::runtime_error("cannot write " + path.string());
}

// STEP instances of a placement at `origin` along `axis` (reference direction
// +x) and a pair of `type` on it, numbered from base + 1.
inline std::string pair_entities(const std::string& type, const std::string& origin, const std::string& axis,
                                 int base = 100) {
  const auto id = [&](int k) { return "#" + std::to_string(base + k); };
  return id(1) + "=CARTESIAN_POINT('',(" + origin + "));\n" + id(2) + "=DIRECTION('',(" + axis + "));\n" + id(3) +
         "=DIRECTION('',(1.,0.,0.));\n" + id(4) + "=AXIS2_PLACEMENT_3D(''," + id(1) + "," + id(2) + "," + id(3) +
         ");\n" + id(5) + "=" + type + "('hinge','hinge',$," + id(4) + "," + id(4) + ",$);\n";
}

// "x,y,z" of millimetre coordinates in a unit of `per_mm` units per millimetre.
inline std::string coordinates(const std::array<double, 3>& mm, double per_mm) {
  char text[96];
  std::snprintf(text, sizeof text, "%.12f,%.12f,%.12f", mm[0] * per_mm, mm[1] * per_mm, mm[2] * per_mm);
  return text;
}

// Appends instances to the data section of a STEP file.
inline void append_entities(const std::filesystem::path& path, const std::string& entities) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  text.insert(text.rfind("ENDSEC;"), entities);
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kinemora::testing::step
