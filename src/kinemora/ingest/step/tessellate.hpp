#pragma once
// Meshing one B-rep shape at a deflection fitted to its size.
//
// solid_bbox_diagonal_mm(shape): diagonal of the kernel's bounding box
//   (BRepBndLib::Add, no optimal box, no gap), millimetres, without meshing.
//   Kernel failures (a void box) pass through as Standard_Failure.
// adaptive_deflection(shape, ceiling_mm): min(ceiling, max(MIN_DEFLECTION,
//   diagonal * RELATIVE_DEFLECTION_FACTOR)) in millimetres; the ceiling
//   itself when the box cannot be measured (void or not finite). Small parts
//   get a finer mesh; a large part is never meshed coarser than the ceiling.
// triangle_soup(shape): the triangulation stored on the shape's faces,
//   collected face by face in explorer order: each face's nodes with the
//   face location applied, scaled to metres (MM_TO_M); triangles re-indexed
//   onto them, (a, b, c) written (c, b, a) on a reversed face. Faces without
//   a triangulation are skipped. Nodes on shared edges stay duplicated.
// facet_soup(shape): the triangles of a mesh exported as B-rep, read off its
//   faces without meshing: when every face lies on a plane and is bounded by
//   one wire of three straight edges, each face gives its three corners (in
//   metres, face location applied) wound about the face's outward side (the
//   plane's normal, reversed on a reversed face), three nodes of its own;
//   nothing for any other shape, or one without faces.
// tessellate(shape, deflection_mm): weld_and_repair of facet_soup when that
//   reads the shape, else of triangle_soup once the shape is meshed
//   (BRepMesh_IncrementalMesh: absolute linear deflection, angular
//   DEFAULT_ANGULAR_DEFLECTION, parallel on). Throws StepIngestError "solid produced no triangles after
//   tessellation" when there is no node or no triangle; kernel failures pass
//   through as Standard_Failure. The caller holds kernel_mutex().
#include <optional>
#include <utility>

#include <TopoDS_Shape.hxx>

#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

double solid_bbox_diagonal_mm(const TopoDS_Shape& shape);

double adaptive_deflection(const TopoDS_Shape& shape, double ceiling_mm);

std::pair<Vertices, Faces> triangle_soup(const TopoDS_Shape& shape);

std::optional<std::pair<Vertices, Faces>> facet_soup(const TopoDS_Shape& shape);

std::pair<Vertices, Faces> tessellate(const TopoDS_Shape& shape, double deflection_mm);

}  // namespace kinemora::ingest::step
