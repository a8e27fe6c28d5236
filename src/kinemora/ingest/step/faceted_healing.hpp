#pragma once
// Shape healing of a read, with faceted bodies left in the orientation their
// file gives them.
//
// A mesh exported as B-rep (every face planar, a face per triangle) carries
// thousands of faces in one shell. The kernel's face orientation repair
// regroups a shell's faces one at a time, in time that grows with the square
// of their number: minutes for a mesh of ten thousand faces, and on a mesh
// with seams that do not close it splits the body into thousands of shells
// and drops faces. The reader meshes such a body and repairs the mesh as it
// repairs any triangle mesh, so that repair is of no use to it.
//
// While a FacetedHealing lives, every shape a reader transfers is healed as
// before (the kernel's default repairs, its precision and tolerance), except
// that a shape whose faces all lie on planes keeps its faces' orientation.
// Shapes with any other surface are healed exactly as without it. Made and
// destroyed under kernel_mutex(), around one reader's transfer; restores the
// kernel's previous healing when it goes.
#include <TopoDS_Shape.hxx>
#include <XSAlgo_AlgoContainer.hxx>

namespace kinemora::ingest::step {

// True when `shape` has faces and every one of them lies on a plane.
bool is_faceted(const TopoDS_Shape& shape);

class FacetedHealing {
 public:
  FacetedHealing();
  ~FacetedHealing();
  FacetedHealing(const FacetedHealing&) = delete;
  FacetedHealing& operator=(const FacetedHealing&) = delete;

 private:
  Handle(XSAlgo_AlgoContainer) previous_;
};

}  // namespace kinemora::ingest::step
