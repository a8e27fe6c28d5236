// kinemora.service: the job store (`jobs`: Job, JobStore and the four state
// constants) and the physics-preview spec (`simspec`), with Job and JobStore
// re-exported from the package. Worker threads take the GIL only to call a
// Python completion hook or to log; the store's log lines go to the logger
// "kinemora.service.jobs".
#include <memory>

#include "casters.hpp"
#include "errors.hpp"

#include "kinemora/pipeline/simspec.hpp"
#include "kinemora/service/job_store.hpp"

namespace kinemora::python {

// Declared outside the unnamed namespace below, because a function declared in there would have
// internal linkage and could not be defined in another source file. bind_jobs calls it with the
// finished JobStore class so that it can add to it.
void bind_job_actions(py::class_<service::JobStore, std::shared_ptr<service::JobStore>>& store);

namespace {

using service::Job;
using service::JobFields;
using service::JobPtr;
using service::JobStore;

// A Python object that may be released on any thread.
std::shared_ptr<py::object> held(py::object obj) {
  // Copies of the shared_ptr touch only its own counter, so worker threads can copy and drop
  // callbacks without the GIL. The Python reference count changes only when the last copy goes,
  // and the deleter takes the GIL for that, whichever thread it happens on.
  return std::shared_ptr<py::object>(new py::object(std::move(obj)), [](py::object* o) {
    py::gil_scoped_acquire gil;
    delete o;
  });
}

py::object path_object(const std::filesystem::path& path) {
  return py::module_::import("pathlib").attr("Path")(path.string());
}

// Maps an empty optional to None. The value is tested for presence, not for truth, so a stored 0
// or empty string is still returned as itself.
template <class T>
py::object optional_object(const std::optional<T>& v) {
  if (!v) return py::none();
  return py::cast(*v);
}

// Reads one attribute from a fresh snapshot. Two reads in a row take two snapshots, so `status`
// and then `result` may come from different moments of a running job; public_dict returns several
// fields in one call.
py::object fields_attr(const Job& job, const std::function<py::object(const JobFields&)>& get) {
  return get(job.snapshot());
}

// Keeps "no options given" distinct from a default-constructed PipelineOptions, leaving that case
// to the store. An object of another type fails the cast before a job is created.
std::optional<pipeline::PipelineOptions> options_of(const py::object& options) {
  if (options.is_none()) return std::nullopt;
  return options.cast<pipeline::PipelineOptions>();
}

// Gives the raw content as a std::string, which may hold zero bytes. Bytes objects take the direct
// route; other buffers such as bytearray or memoryview go through Python's bytes(). A str raises
// TypeError there, because no encoding is given.
std::string bytes_of(const py::object& data) {
  if (py::isinstance<py::bytes>(data)) return data.cast<std::string>();
  return py::bytes(py::module_::import("builtins").attr("bytes")(data)).cast<std::string>();
}

py::object optional_path(const std::optional<std::filesystem::path>& p) { return p ? path_object(*p) : py::none(); }

void bind_jobs(py::module_& jobs) {
  jobs.attr("QUEUED") = service::QUEUED;
  jobs.attr("RUNNING") = service::RUNNING;
  jobs.attr("DONE") = service::DONE;
  jobs.attr("ERROR") = service::ERROR;

  // The shared_ptr holder lets a Python Job and the store own the same record, so a Job held by a
  // caller stays valid independently of the store.
  py::class_<Job, std::shared_ptr<Job>> job(
      jobs, "Job",
      "One job of the store: its request and evolving state. Fields are read as a consistent snapshot; the worker "
      "run and the job actions write them.");
  // Adds one read-only property. The lambda uses `job` by reference, which is fine only because it
  // is called within this function, while each getter is moved into its property and lives as long
  // as the class.
  auto ro = [&](const char* name, std::function<py::object(const JobFields&)> get, const char* doc) {
    job.def_property_readonly(
        name, [get = std::move(get)](const Job& j) { return fields_attr(j, get); }, doc);
  };
  ro("id", [](const JobFields& f) { return py::cast(f.id); }, "Job identifier: 12 lower-case hexadecimal digits.");
  ro("filename", [](const JobFields& f) { return py::cast(f.filename); }, "The input's display name.");
  ro("workdir", [](const JobFields& f) { return path_object(f.workdir); }, "The job's work directory <root>/<id>.");
  ro("status", [](const JobFields& f) { return py::cast(f.status); }, "'queued', 'running', 'done' or 'error'.");
  ro("created_at", [](const JobFields& f) { return py::cast(f.created_at); }, "Creation time, epoch seconds.");
  ro("started_at", [](const JobFields& f) { return optional_object(f.started_at); }, "Run start, epoch seconds.");
  ro("finished_at", [](const JobFields& f) { return optional_object(f.finished_at); }, "Run end, epoch seconds.");
  ro("error", [](const JobFields& f) { return optional_object(f.error); }, "Failure message.");
  ro("error_code", [](const JobFields& f) { return optional_object(f.error_code); }, "Failure code.");
  ro("error_status", [](const JobFields& f) { return py::cast(f.error_status); }, "HTTP status of the failure.");
  // The JSON is converted anew on each read, so changing the returned dict does not change the
  // job. The same holds for `segmentation`.
  ro("result", [](const JobFields& f) { return f.result ? json_to_python(*f.result) : py::none(); },
     "The result summary of the last conversion.");
  ro("robot_name", [](const JobFields& f) { return optional_object(f.robot_name); }, "Robot name of the outputs.");
  ro("kind", [](const JobFields& f) { return py::cast(f.kind); }, "'convert', 'segment' or 'paint'.");
  ro("segmentation", [](const JobFields& f) { return f.segmentation ? json_to_python(*f.segmentation) : py::none(); },
     "The part-split proposal waiting for confirmation.");
  ro("meta", [](const JobFields& f) { return json_to_python(f.meta); }, "Free-form data from the submitter (a copy).");
  ro("manual_rotation", [](const JobFields& f) { return optional_object(f.manual_rotation); },
     "The accumulated manual rotation, three rows of three numbers.");
  job.def("public_dict", &Job::public_dict, "The job's public JSON view (no paths, meta or error status).")
      .def("__repr__", [](const Job& j) {
        // One snapshot serves both values, so the printed id and status belong to the same moment.
        const auto f = j.snapshot();
        return "Job(id='" + f.id + "', status='" + f.status + "')";
      });

  // The dynamic attributes are required: the completion_hook setter stores the callable on the
  // instance as _completion_hook, which would raise AttributeError without them.
  py::class_<JobStore, std::shared_ptr<JobStore>> store(
      jobs, "JobStore", py::dynamic_attr(),
      "The service's in-process job store: a work root of job directories, a pool of worker threads and the job "
      "table; jobs are restored from their job.json on first lookup (one left queued or running by an earlier "
      "process as an 'interrupted' error).");
  store
      .def(py::init([](const py::object& root, int max_workers) {
             // os.fspath accepts a str or a path object and raises TypeError for others, so a
             // number is not silently turned into a folder name.
             const std::string text = py::str(py::module_::import("os").attr("fspath")(root));
             auto* made = new JobStore(text, max_workers);
             // The custom deleter gives up the GIL, so the last reference must be dropped by a
             // thread that holds it. Wrapping the raw pointer at once also means that a failure in
             // the logger lookup below still destroys the store.
             auto ptr = std::shared_ptr<JobStore>(made, [](JobStore* s) {
               // Worker threads may wait for the GIL to call a hook: let them end.
               py::gil_scoped_release release;
               delete s;
             });
             auto logger = held(py::module_::import("logging").attr("getLogger")(service::kJobLogger));
             // Installed before the store is returned, so no job can be submitted from Python
             // without a log target. The callback can run on a worker thread and therefore takes
             // the GIL itself. Detail text is added on a new line for errors only; warnings carry
             // just the message.
             made->set_log([logger](service::LogLevel level, const std::string& message, const std::string& detail) {
               py::gil_scoped_acquire gil;
               if (level == service::LogLevel::Warning)
                 logger->attr("warning")(message);
               else
                 logger->attr("error")(detail.empty() ? message : message + "\n" + detail);
             });
             return ptr;
           }),
           py::arg("root"), py::arg("max_workers") = 2)
      .def_property_readonly("root", [](const JobStore& s) { return path_object(s.root()); }, "The work root.")
      .def_property(
          "completion_hook",
          [](const py::object& self) -> py::object {
            // The getter returns the very object that was assigned, which the C++ callback could
            // not give back. Before the first assignment the attribute does not exist, hence the
            // None default.
            return py::getattr(self, "_completion_hook", py::none());
          },
          [](const py::object& self, const py::object& hook) {
            JobStore& s = self.cast<JobStore&>();
            // The hook is recorded twice, here for reading back and below for the workers, and
            // both must change together. Setting _completion_hook directly from Python would alter
            // what is read but not what is called.
            self.attr("_completion_hook") = hook;
            if (hook.is_none()) {
              s.set_completion_hook(nullptr);
              return;
            }
            auto fn = held(hook);
            auto logger = held(py::module_::import("logging").attr("getLogger")(service::kJobLogger));
            s.set_completion_hook([fn, logger](const JobPtr& job) {
              // The GIL guard stands outside the try block so that it is still held while the
              // caught exception, which owns Python objects, is used and destroyed.
              py::gil_scoped_acquire gil;
              try {
                (*fn)(job);
              } catch (py::error_already_set& e) {
                // Passing the exception object as exc_info makes logging print its traceback. The
                // Python error ends here and does not unwind into the worker thread that ran the
                // job.
                logger->attr("error")("completion hook failed", py::arg("exc_info") = e.value());
              }
            });
          },
          "Called with every job whose worker run ended (on the worker thread); failures are logged.")
      .def(
          "submit",
          [](JobStore& s, const std::string& filename, const py::object& data, const py::object& options,
             const py::object& meta) {
            // Everything that comes from Python is turned into C++ values first, because no Python
            // object may be touched once the GIL is released. A bad argument therefore raises
            // before the store is called.
            const std::string bytes = bytes_of(data);
            const auto opts = options_of(options);
            const Json m = meta.is_none() ? Json() : python_to_json(meta);
            // Declared last, so it is destroyed first: the GIL is back before the returned job is
            // wrapped for Python. The other submit methods follow the same order.
            py::gil_scoped_release release;
            return s.submit(filename, bytes, opts, m);
          },
          py::arg("filename"), py::arg("data"), py::arg("options") = py::none(), py::arg("meta") = py::none(),
          "Store the upload, record a queued conversion job and queue its run; returns the Job at once.")
      .def(
          "submit_multipose",
          [](JobStore& s, const std::string& filename_a, const py::object& data_a, const std::string& filename_b,
             const py::object& data_b, const py::object& options) {
            // Both files are copied before the GIL is released. Their order matters: the first is
            // the rest pose and the second the articulated one.
            const std::string a = bytes_of(data_a), b = bytes_of(data_b);
            const auto opts = options_of(options);
            py::gil_scoped_release release;
            return s.submit_multipose(filename_a, a, filename_b, b, opts);
          },
          py::arg("filename_a"), py::arg("data_a"), py::arg("filename_b"), py::arg("data_b"),
          py::arg("options") = py::none(),
          "Two poses of one assembly (rest, then articulated) as a queued job measuring its joints.")
      .def(
          "submit_onshape",
          [](JobStore& s, const std::string& url, const py::object& options) {
            const auto opts = options_of(options);
            py::gil_scoped_release release;
            return s.submit_onshape(url, opts);
          },
          py::arg("url"), py::arg("options") = py::none(), "An Onshape document URL as a queued conversion job.")
      .def("get", &JobStore::get, py::arg("job_id"), py::call_guard<py::gil_scoped_release>(),
           "The job, from the table or restored from its manifest; None when there is none.")
      .def("list_jobs", &JobStore::list_jobs, "Every job in the table, in the order it entered.")
      .def(
          "input_path", [](JobStore& s, const std::string& id) { return optional_path(s.input_path(id)); },
          py::arg("job_id"), "The job's stored input file, or None.")
      .def(
          "artifact_path",
          [](JobStore& s, const std::string& id, const std::string& kind) {
            return optional_path(s.artifact_path(id, kind));
          },
          py::arg("job_id"), py::arg("kind"),
          "The existing file of an artefact kind (package, urdf, review, sdf, usd, mjcf, drake, world) of a "
          "finished job, or None.")
      .def("available_formats", &JobStore::available_formats, py::arg("job_id"),
           "The description formats (urdf, sdf, mjcf, usd, drake, world) whose files the finished job has.")
      .def("shutdown", &JobStore::shutdown, "Stop the worker pool without waiting; queued runs never start.")
      .def("cleanup", &JobStore::cleanup, py::call_guard<py::gil_scoped_release>(),
           "Stop the worker pool and delete the work root, ignoring errors.");
  // Runs last, when the class already has its constructor and the methods above.
  bind_job_actions(store);
}

}  // namespace

// Sets up `jobs` and `simspec` before copying their public names to the package, since each copy
// reads an attribute that must already exist. The empty __path__ makes `service` count as a
// package without a folder to search.
void bind_service(py::module_& m) {
  py::module_ service = submodule(m, "service", "The service's job store and the browser physics-preview spec");
  service.attr("__path__") = py::list();
  py::module_ jobs = submodule(service, "jobs", "Background conversion jobs: records, store, manifests");
  bind_jobs(jobs);
  py::module_ simspec = submodule(service, "simspec", "The browser physics-preview spec kinemora.simspec/1");
  simspec.def(
      "build_simspec",
      [](const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
        // The spec is built as C++ JSON and converted here, so Python receives ordinary dicts and
        // lists that it can change or serialise freely.
        return json_to_python(pipeline::build_simspec(parts, joints));
      },
      py::arg("parts"), py::arg("joints"), "Build the browser physics-preview spec (world frame, q=0).");
  service.attr("Job") = jobs.attr("Job");
  service.attr("JobStore") = jobs.attr("JobStore");
  service.attr("build_simspec") = simspec.attr("build_simspec");
  service.attr("__all__") = py::make_tuple("Job", "JobStore", "build_simspec");
}

}  // namespace kinemora::python
