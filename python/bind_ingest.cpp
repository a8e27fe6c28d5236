// kinemora.ingest: load_assembly and its error.
#include "casters.hpp"

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/segment.hpp"
#include "kinemora/ingest/segmentation_review.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::python {

// Has to stay outside the unnamed namespace below, or it would declare a separate function private
// to this file and the call at the end of bind_ingest would not link.
void bind_onshape_api(py::module_& ingest);

namespace {

using kinemora::ingest::SegmentationPlan;

// The segmentation network the composition root wires, else the build's none.
const kinemora::ingest::SegmentNetwork& built_segment_network() {
  // A null pointer means no network was wired, and the fallback is used. The services are asked on
  // each call rather than once at import. The result is a reference, so the network must outlive
  // its use by the caller.
  const auto* network = kinemora::pipeline::default_services().load.segment_network;
  return network ? *network : kinemora::ingest::default_segment_network();
}

// Takes the vector by value and moves each part into its Python object, so a caller handing over a
// temporary pays for no extra copy of the geometry. It creates Python objects and therefore needs
// the GIL.
py::list parts_to_python(std::vector<AssemblyPart> parts) {
  py::list out;
  for (auto& part : parts) out.append(py::cast(std::move(part)));
  return out;
}

// The plan's JSON form built from the Python keyword values, so the same
// checks run whichever way a plan is made.
SegmentationPlan plan_from_fields(const py::object& groups, const py::object& unit_scale, const py::object& up_axis) {
  // All three keys are set on every call, also for arguments left at their defaults, so from_json
  // has to accept what python_to_json makes of None, not just a missing key.
  Json form = Json::object();
  form["groups"] = python_to_json(groups);
  form["unit_scale"] = python_to_json(unit_scale);
  form["up_axis"] = python_to_json(up_axis);
  return SegmentationPlan::from_json(form);
}

// Binds the plan type first, then the functions that propose, apply and store a segmentation, and
// last repeats the review names in a submodule. By the docstrings, identity(2) yields the groups
// [0] and [1], named part_0 and part_1.
void bind_segmentation_review(py::module_& ingest) {
  // No setter is bound, so a plan can't be changed from Python once its values have been checked.
  // groups is rebuilt from the JSON form on each access, so editing the returned list leaves the
  // plan as it was. Equality is defined without a hash, so plans can't serve as dict keys or set
  // members.
  py::class_<SegmentationPlan>(ingest, "SegmentationPlan",
                               "SegmentationPlan(groups=None, unit_scale=1.0, up_axis=None)\n\n"
                               "A confirmed segmentation of a mesh upload. groups: a list of {'members': [part "
                               "indices], 'name': link name}, one final part each, in order (an empty list keeps "
                               "every proposed part); a part may be in one group only, and a proposed part in no "
                               "group is dropped. unit_scale: the factor from file units to metres (finite, above "
                               "0). up_axis: 'x', 'y' or 'z', the axis turned onto +Z. Invalid values raise "
                               "ValueError.")
      .def(py::init(&plan_from_fields), py::arg("groups") = py::none(), py::arg("unit_scale") = 1.0,
           py::arg("up_axis") = py::none())
      .def_property_readonly("groups", [](const SegmentationPlan& p) { return p.to_json().at("groups"); })
      .def_readonly("unit_scale", &SegmentationPlan::unit_scale)
      .def_readonly("up_axis", &SegmentationPlan::up_axis)
      .def_static("from_dict", &SegmentationPlan::from_json, py::arg("value"),
                  "A plan from its JSON object form (keys 'groups', 'unit_scale', 'up_axis'; others ignored).")
      .def("to_dict", &SegmentationPlan::to_json, "The JSON object form.")
      .def_static("identity", &SegmentationPlan::identity, py::arg("n"), py::arg("names") = std::vector<std::string>{},
                  "The no-edit plan of n parts: group i holds part i, named names[i] or part_<i>.")
      .def(py::self == py::self)
      .def("__repr__", [](const SegmentationPlan& p) { return "SegmentationPlan(" + dump_json(p.to_json(), JsonStyle::Compact) + ")"; });

  ingest.def("part_summary", &kinemora::ingest::part_summary, py::arg("index"), py::arg("part"),
             "The review summary of one part: index, name, counts, box, extents, centroid, preview file.");
  ingest.def(
      "suggested_cut_planes",
      [](const std::vector<AssemblyPart>& parts, int max_cuts) {
        // The records are returned as one JSON array, so finding no planes gives Python an empty
        // list rather than None.
        const auto planes = kinemora::ingest::suggested_cut_planes(parts, max_cuts);
        return Json(planes);
      },
      py::arg("parts"),
             py::arg("max_cuts") = 6,
             "Cut-plane records {'point', 'normal'} for parts that form one fused shell, else []. Never raises.");
  ingest.def(
      "propose_segmentation",
      [](const std::vector<AssemblyPart>& parts, const std::optional<std::filesystem::path>& preview_dir) {
        // The arguments are C++ values by now, so the work needs no GIL. The JSON result is turned
        // into Python objects after the guard has ended.
        py::gil_scoped_release release;
        return kinemora::ingest::propose_segmentation(parts, preview_dir);
      },
      py::arg("parts"), py::arg("preview_dir") = py::none(),
      "propose_segmentation(parts, preview_dir=None) -> dict\n\n"
      "The segmentation proposal a person reviews: 'parts' (one summary each), 'num_parts', "
      "'suggested_unit_scale', 'suggested_up_axis', 'is_monolith', 'suggested_cut_planes'. With preview_dir, "
      "each part is also written there as part_<i>.stl.");
  ingest.def(
      "apply_segmentation_plan",
      [](const std::vector<AssemblyPart>& parts, const py::object& plan) {
        // A ready plan is used as it is, while any other object goes through from_json and meets
        // the same checks as the constructor. The GIL stays held throughout, as both
        // python_to_json and parts_to_python work on Python objects.
        const SegmentationPlan p = py::isinstance<SegmentationPlan>(plan) ? plan.cast<SegmentationPlan>()
                                                                          : SegmentationPlan::from_json(python_to_json(plan));
        return parts_to_python(kinemora::ingest::apply_segmentation_plan(parts, p));
      },
      py::arg("parts"), py::arg("plan"),
      "The final parts of a confirmed plan (a SegmentationPlan or its dict form): groups merged and named, "
      "the unit scale applied, the up axis turned onto +Z. The given parts are not changed. ValueError when no "
      "group keeps a part, a part is in two groups, or a value is invalid.");
  ingest.def(
      "write_parts_as_scene",
      [](const std::vector<AssemblyPart>& parts, const std::filesystem::path& path) {
        // Only C++ values are used until the guard ends; the returned path becomes a Python object
        // after that.
        py::gil_scoped_release release;
        kinemora::ingest::write_parts_as_scene(parts, path);
        return path;
      },
      py::arg("parts"), py::arg("path"),
      "Writes the parts as one glTF binary scene (one node per part, named after it) that load_assembly reads "
      "back as the same parts; creates the folder; returns the path.");
  ingest.def(
      "segment_model_available",
      [](const std::optional<std::string>& model_dir) {
        return built_segment_network().available(model_dir);
      },
      py::arg("model_dir") = py::none(),
      "Whether the learned segmentation network can be used: its model file segment_gnn.pt is in model_dir "
      "(default: the model directory) and can be read; segment_model_unavailable_reason() says why not.");
  ingest.def(
      "segment_model_unavailable_reason",
      [](const std::optional<std::string>& model_dir) {
        return built_segment_network().unavailable_reason(model_dir);
      },
      py::arg("model_dir") = py::none(), "Why the learned segmentation network cannot be used.");

  // The review functions also under their own module name.
  py::module_ review = submodule(ingest, "segmentation_review",
                                 "The segmentation review of a mesh upload: proposal, plan and its application");
  // The submodule gets the same objects, not second bindings, so isinstance works with either name
  // of SegmentationPlan. The loop must follow the definitions above, because looking up a missing
  // name raises. The two segment_model functions are left on ingest alone.
  for (const char* name : {"SegmentationPlan", "part_summary", "suggested_cut_planes", "propose_segmentation",
                           "apply_segmentation_plan", "write_parts_as_scene"})
    review.attr(name) = ingest.attr(name);
}

}  // namespace

// Sets up the error class and its translator, then the loader, then the review and Onshape parts.
// m.errors must already hold KinemoraError, since the new class derives from it.
void bind_ingest(py::module_& m) {
  py::module_ ingest = submodule(m, "ingest", "Loading assemblies into parts");
  // In the KinemoraError family (code "ingest_failed", as the conversion
  // reports an unreadable input), and still a RuntimeError for callers that
  // catch that.
  py::dict scope;
  // A class statement takes its __module__ from __name__ in the scope it runs in, so this makes
  // the error show up as kinemora.ingest.IngestError. __builtins__ supplies what the class
  // statement itself needs, and KinemoraError must be present for the base list to resolve.
  scope["__name__"] = "kinemora.ingest";
  scope["__builtins__"] = py::module_::import("builtins");
  scope["KinemoraError"] = m.attr("errors").attr("KinemoraError");
  // KinemoraError comes first among the bases, so where both bases define an attribute, its
  // version wins. The code and http_status set in the body override inherited ones.
  py::exec(R"PY(
class IngestError(KinemoraError, RuntimeError):
    """An input file could not be read into parts: an unsupported suffix, a
    missing, unreadable or empty file, or a scene without usable geometry.
    The message names the file by its last path component only."""
    code = "ingest_failed"
    http_status = 422
)PY",
           scope);
  // Leaked on purpose: the translator may run until the interpreter ends.
  static py::object* ingest_error = new py::object(scope["IngestError"]);
  ingest.attr("IngestError") = *ingest_error;
  // pybind11 takes the translator as a plain function pointer, so the lambda may not capture
  // anything; it reaches the class through the static pointer above. An exception of another type
  // leaves the lambda again, and pybind11 then tries the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kinemora::ingest::IngestError& e) {
      // Python builds the IngestError from the class and the message when the error is raised.
      // PyErr_SetObject keeps its own reference to the string, so the temporary may go at once.
      PyErr_SetObject(ingest_error->ptr(), py::str(e.what()).ptr());
    }
  });

  // Lists of lower-case suffixes with the dot: mesh formats, and the CAD
  // formats read through the CAD kernel.
  ingest.attr("SUPPORTED_SUFFIXES") = py::cast(std::vector<std::string>(
      kinemora::ingest::SUPPORTED_SUFFIXES.begin(), kinemora::ingest::SUPPORTED_SUFFIXES.end()));
  // Like the list above, this is a copy made at import: appending a suffix in Python doesn't make
  // the loader accept it.
  ingest.attr("CAD_SUFFIXES") = py::cast(std::vector<std::string>(
      kinemora::ingest::CAD_SUFFIXES.begin(), kinemora::ingest::CAD_SUFFIXES.end()));
  ingest.def(
      "load_assembly",
      [](const std::filesystem::path& path, bool segment) {
        kinemora::ingest::LoadOptions options;
        options.segment = segment;
        std::vector<AssemblyPart> parts;
        {
          // parts is declared outside this block so that it survives the guard: the file is read
          // without the GIL, and the Python list is built once it is held again. If loading
          // throws, unwinding retakes the GIL before the translator runs.
          py::gil_scoped_release release;
          parts = kinemora::ingest::load_assembly(path, options);
        }
        py::list out;
        for (auto& part : parts) out.append(py::cast(std::move(part)));
        return out;
      },
      py::arg("path"), py::arg("segment") = true,
      "load_assembly(path, segment=True) -> list[AssemblyPart]\n\n"
      "Reads a CAD or mesh file into a list of AssemblyPart in the file's units (no unit scaling). segment: "
      "split a single fused mesh into its connected pieces. Raises IngestError (a KinemoraError) when the file "
      "cannot be read.");
  // The top-level name is the same function object, so this line has to come after the definition.
  m.attr("load_assembly") = ingest.attr("load_assembly");
  bind_segmentation_review(ingest);
  bind_onshape_api(ingest);
}

}  // namespace kinemora::python
