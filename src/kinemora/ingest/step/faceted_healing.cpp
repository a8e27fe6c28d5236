#include "kinemora/ingest/step/faceted_healing.hpp"

#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <ShapeAlgo.hxx>
#include <ShapeAlgo_AlgoContainer.hxx>
#include <ShapeAlgo_ToolContainer.hxx>
#include <ShapeFix_Shape.hxx>
#include <ShapeFix_Shell.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XSAlgo.hxx>

namespace kinemora::ingest::step {
namespace {

// The kernel's default repair of a read takes its shape fixer from this
// container; this one hands out a fixer that leaves face orientation alone.
class KeepFaceOrientation : public ShapeAlgo_ToolContainer {
 public:
  Handle(ShapeFix_Shape) FixShape() const override {
    Handle(ShapeFix_Shape) fixer = ShapeAlgo_ToolContainer::FixShape();
    fixer->FixShellTool()->FixOrientationMode() = 0;
    return fixer;
  }
};

class FacetAwareHealing : public XSAlgo_AlgoContainer {
 public:
  TopoDS_Shape ProcessShape(const TopoDS_Shape& shape, const Standard_Real precision, const Standard_Real max_tolerance,
                            const Standard_CString resource, const Standard_CString sequence,
                            Handle(Standard_Transient)& info, const Message_ProgressRange& progress,
                            const Standard_Boolean non_manifold) const override {
    if (!is_faceted(shape))
      return XSAlgo_AlgoContainer::ProcessShape(shape, precision, max_tolerance, resource, sequence, info, progress,
                                                non_manifold);
    const Handle(ShapeAlgo_AlgoContainer) algorithms = ShapeAlgo::AlgoContainer();
    const Handle(ShapeAlgo_ToolContainer) tools = algorithms->ToolContainer();
    algorithms->SetToolContainer(new KeepFaceOrientation);
    // The tools go back even when the repair throws.
    struct Restore {
      const Handle(ShapeAlgo_AlgoContainer)& algorithms;
      const Handle(ShapeAlgo_ToolContainer)& tools;
      ~Restore() { algorithms->SetToolContainer(tools); }
    } restore{algorithms, tools};
    return XSAlgo_AlgoContainer::ProcessShape(shape, precision, max_tolerance, resource, sequence, info, progress,
                                              non_manifold);
  }
};

}  // namespace

bool is_faceted(const TopoDS_Shape& shape) {
  bool any = false;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(TopoDS::Face(it.Current()));
    if (surface.IsNull() || !surface->IsKind(STANDARD_TYPE(Geom_Plane))) return false;
    any = true;
  }
  return any;
}

FacetedHealing::FacetedHealing() {
  // The kernel sets its containers up on first use; set up before they are
  // replaced, so that set-up does not replace them back.
  XSAlgo::Init();
  previous_ = XSAlgo::AlgoContainer();
  XSAlgo::SetAlgoContainer(new FacetAwareHealing);
}

FacetedHealing::~FacetedHealing() { XSAlgo::SetAlgoContainer(previous_); }

}  // namespace kinemora::ingest::step
