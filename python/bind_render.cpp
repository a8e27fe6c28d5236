// kinemora.render: the vision assist's pictures as PNG bytes, so the views
// and the contact sheet can be looked at without any model or network.
#include "casters.hpp"

#include "kinemora/vlm/render.hpp"

namespace kinemora::python {
namespace {

// The explicit length is essential: PNG data contains zero bytes, and a plain char pointer would
// be cut at the first one. The bytes object holds its own copy of the data. It is a Python object,
// so the caller must hold the GIL.
py::bytes to_bytes(const vlm::PngBytes& png) {
  return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

}  // namespace

void bind_render(py::module_& m) {
  py::module_ render = submodule(m, "render", "Headless pictures of an assembly for the vision second opinion.");
  render.attr("MAX_FACES_PER_PART") = vlm::kMaxFacesPerPart;
  render.attr("OUT_PX") = vlm::kOutPx;
  render.attr("MAX_SHEET_PARTS") = vlm::kMaxSheetParts;
  render.def(
      "render_assembly_views",
      [](const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints, int max_images) {
        // Declared outside the inner block so that the pictures outlive the lock guard.
        std::vector<vlm::PngBytes> views;
        {
          // The inner block bounds the time without the lock. Rendering uses C++ vectors alone,
          // and the list and bytes objects after the block need the lock back; building them
          // inside it would break that rule.
          py::gil_scoped_release unlocked;
          views = vlm::render_assembly_views(parts, joints, max_images);
        }
        py::list out;
        for (const auto& v : views) out.append(to_bytes(v));
        return out;
      },
      py::arg("parts"), py::arg("joints"), py::kw_only(), py::arg("max_images") = 2,
      "Up to two annotated views of the assembly (elevation 22, azimuth 45 and 200) as a list of RGB PNG byte "
      "strings, each at most 760 pixels a side; empty when nothing can be drawn.");
  render.def(
      "render_candidate_sheet",
      [](const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
         const std::vector<JointPrediction>& cands) -> py::object {
        std::optional<vlm::PngBytes> sheet;
        {
          // The same pattern as for the views: draw without the lock, then leave the block before
          // a Python object is made.
          py::gil_scoped_release unlocked;
          sheet = vlm::render_candidate_sheet(parts, joints, cands);
        }
        // The lambda declares py::object as its return type because this branch gives None and the
        // next gives bytes. No picture is thus distinct from an empty byte string.
        if (!sheet) return py::none();
        return to_bytes(*sheet);
      },
      py::arg("parts"), py::arg("joints"), py::arg("cands"),
      "One RGB PNG (at most 960 pixels a side) with a tile per candidate joint's child part (twelve at most), "
      "titled with the child's name and the joint kind, the axis in red; None when there are no candidates or "
      "nothing can be drawn.");
}

}  // namespace kinemora::python
