// The actions on existing jobs as methods of kinemora.service.JobStore. Each
// runs on the calling thread with the GIL released, and raises the
// kinemora.errors classes of its failures (NotFoundError 404,
// JobConflictError 409, InvalidJobActionError 422, and the neighbours' own).
#include <memory>

#include "casters.hpp"

#include "kinemora/service/job_store.hpp"

namespace kinemora::python {

using service::JobPtr;
using service::JobStore;
using Store = py::class_<JobStore, std::shared_ptr<JobStore>>;

namespace {

// None stays distinct from a default PipelineOptions: it reaches the job store as no value. An
// object that can't be converted fails the cast before a job is touched.
std::optional<pipeline::PipelineOptions> options_arg(const py::object& options) {
  if (options.is_none()) return std::nullopt;
  return options.cast<pipeline::PipelineOptions>();
}

// Accepts anything that can be iterated, a generator included, and converts each plane to JSON in
// order. None means no planes were given, while an empty list arrives as a present but empty
// vector; the job store sees the difference.
std::optional<std::vector<Json>> planes_arg(const py::object& planes) {
  if (planes.is_none()) return std::nullopt;
  std::vector<Json> out;
  for (const auto& p : planes) out.push_back(python_to_json(p));
  return out;
}

// Keeps None and an empty list apart, as planes_arg does. A label that doesn't fit in 64 bits
// fails the cast instead of being cut down.
std::optional<std::vector<std::int64_t>> labels_arg(const py::object& labels) {
  if (labels.is_none()) return std::nullopt;
  return labels.cast<std::vector<std::int64_t>>();
}

// Gives the raw bytes of an upload as a C++ string, zero bytes included. bytes are taken unchanged
// and a str as its UTF-8 form, so 'é' becomes the two bytes C3 A9.
std::string data_arg(const py::object& data) {
  if (py::isinstance<py::bytes>(data)) return data.cast<std::string>();
  if (py::isinstance<py::str>(data)) return data.cast<std::string>();
  // Other objects go through Python's own bytes(), which covers bytearray and memoryview; the list
  // [80, 75] gives the two bytes 'PK'. What bytes() refuses raises its Python error here.
  return py::bytes(py::module_::import("builtins").attr("bytes")(data)).cast<std::string>();
}

// A JSON answer computed without the GIL, then turned into Python objects.
template <class F>
py::object json_answer(F&& compute) {
  // value lives outside the inner block so that it outlasts the release guard: compute fills it
  // without the GIL, and the conversion below needs the GIL back. compute must therefore not touch
  // Python objects. If it throws, unwinding retakes the GIL before the exception is translated.
  Json value;
  {
    py::gil_scoped_release release;
    value = compute();
  }
  return json_to_python(value);
}

}  // namespace

// Adds the methods to a JobStore class the caller has already created; its holder is a shared_ptr,
// as the Store alias fixes. The bodies follow one order: turn Python arguments into C++ values,
// release the GIL, call the store. The result is converted after the GIL is back.
void bind_job_actions(Store& store) {
  store
      .def(
          "submit_segment",
          [](JobStore& s, const std::string& filename, const py::object& data, const py::object& options) {
            // The upload is copied into a C++ string before the GIL is released. Another Python
            // thread may then change a bytearray that was passed in without altering what gets
            // stored.
            const std::string bytes = data_arg(data);
            const auto opts = options_arg(options);
            py::gil_scoped_release release;
            return s.submit_segment(filename, bytes, opts);
          },
          py::arg("filename"), py::arg("data"), py::arg("options") = py::none(),
          "Store a mesh upload and queue its segmentation proposal run.")
      .def(
          "submit_paint",
          [](JobStore& s, const std::string& filename, const py::object& data, const py::object& planes,
             const py::object& labels, const py::object& options) {
            // All four arguments are converted first, so a bad plane or label raises before the
            // store is called. Both planes and labels may be None or both given; this binding
            // passes them on and leaves the choice to submit_paint.
            const std::string bytes = data_arg(data);
            const auto p = planes_arg(planes);
            const auto l = labels_arg(labels);
            const auto opts = options_arg(options);
            py::gil_scoped_release release;
            return s.submit_paint(filename, bytes, p, l, opts);
          },
          py::arg("filename"), py::arg("data"), py::arg("planes") = py::none(), py::arg("labels") = py::none(),
          py::arg("options") = py::none(), "Store a fused mesh and queue its conversion along planes or labels.")
      .def(
          "apply_segmentation",
          [](JobStore& s, const std::string& id, const py::object& plan) {
            // The plan is passed on as JSON, unlike in kinemora.ingest, where a SegmentationPlan
            // object is recognised as such; checking its content is left to apply_segmentation.
            const Json p = python_to_json(plan);
            py::gil_scoped_release release;
            return s.apply_segmentation(id, p);
          },
          py::arg("job_id"), py::arg("plan"), "Convert a segmentation job's upload with the confirmed plan.")
      .def(
          "repaint",
          [](JobStore& s, const std::string& id, const py::object& planes, const py::object& labels) {
            // Takes the same plane and label forms as submit_paint but no upload and no options,
            // as the job is named by its id.
            const auto p = planes_arg(planes);
            const auto l = labels_arg(labels);
            py::gil_scoped_release release;
            return s.repaint(id, p, l);
          },
          py::arg("job_id"), py::arg("planes") = py::none(), py::arg("labels") = py::none(),
          "Re-cut a job's stored upload along new planes or labels.")
      .def(
          "add_sensor",
          [](JobStore& s, const std::string& id, const py::object& sensor) {
            // The dict becomes JSON while the GIL is held; from the next line on, the Python
            // object is no longer used.
            const Json j = python_to_json(sensor);
            py::gil_scoped_release release;
            return s.add_sensor(id, j);
          },
          py::arg("job_id"), py::arg("sensor"),
          "Record a user sensor {link, type, name?, spec?} and splice its block into the job's URDF files.")
      .def(
          "review_doc",
          [](JobStore& s, const std::string& id) { return json_answer([&] { return s.review_doc(id).to_dict(); }); },
          py::arg("job_id"), "Load a completed job's review document (raises if not ready).")
      .def(
          "review_queue",
          [](JobStore& s, const std::string& id) { return json_answer([&] { return s.review_queue(id); }); },
          py::arg("job_id"), "The ranked review queue, the auto-accept set and the instance groups.")
      .def(
          "review_wizard",
          [](JobStore& s, const std::string& id) { return json_answer([&] { return s.review_wizard(id); }); },
          py::arg("job_id"), "The guided review plan of the job.")
      .def(
          "bulk_edit",
          [](JobStore& s, const std::string& id, const std::string& op, const std::optional<std::string>& source) {
            // The lambda captures by reference, which holds because json_answer runs it on this
            // thread before returning. Python's operator and source_child map by position to op
            // and source; a source_child of None arrives as an empty optional.
            return json_answer([&] { return s.bulk_edit(id, op, source); });
          },
          py::arg("job_id"), py::arg("operator"), py::arg("source_child") = py::none(),
          "Run one bulk operator on the review document and save it (no re-export).")
      .def(
          "set_joint",
          [](JobStore& s, const std::string& id, const py::object& edit) {
            // Converting first means a value with no JSON form raises here, before the review
            // document is opened or changed.
            const Json j = python_to_json(edit);
            py::gil_scoped_release release;
            return s.set_joint(id, j);
          },
          py::arg("job_id"), py::arg("edit"), "Edit one joint of the review document and re-export the job.")
      .def(
          "apply",
          [](JobStore& s, const std::string& id, const py::object& review_bytes) {
            // The document is handed over as raw bytes, not as parsed JSON, so a str and its UTF-8
            // bytes give the store the same input.
            const std::string bytes = data_arg(review_bytes);
            py::gil_scoped_release release;
            return s.apply(id, bytes);
          },
          py::arg("job_id"), py::arg("review_bytes"),
          "Store an edited review document of this job's robot and input, and re-export the job.")
      .def(
          "simulate_current",
          [](JobStore& s, const std::string& id) { return json_answer([&] { return s.simulate_current(id); }); },
          py::arg("job_id"), "Screen the job's current URDF in the physics engine.")
      .def("redo", &JobStore::redo, py::arg("job_id"), py::call_guard<py::gil_scoped_release>(),
           "Submit the job's stored input again, with its options, as a new job.")
      .def("reorient", &JobStore::reorient, py::arg("job_id"), py::arg("axis"), py::arg("degrees"),
           py::call_guard<py::gil_scoped_release>(),
           "Turn the robot about a world axis, on top of earlier turns, and re-export the job.")
      .def(
          "set_motion",
          [](JobStore& s, const std::string& id, const py::object& captures) {
            // captures is converted whole before the release, so a long export doesn't block other
            // Python threads and doesn't see later changes to the caller's object.
            const Json j = python_to_json(captures);
            py::gil_scoped_release release;
            return s.set_motion(id, j);
          },
          py::arg("job_id"), py::arg("captures"), "Write captured joint limits into the review and re-export.")
      .def(
          "set_motion_trajectory",
          [](JobStore& s, const std::string& id, const py::object& captures) {
            // Same order as set_motion, but the tracks go to a separate store method that solves
            // the joints from them.
            const Json j = python_to_json(captures);
            py::gil_scoped_release release;
            return s.set_motion_trajectory(id, j);
          },
          py::arg("job_id"), py::arg("captures"),
          "Solve joints from dragged-link pose tracks, write them into the review and re-export.");
}

}  // namespace kinemora::python
