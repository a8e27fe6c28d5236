// Module `kinemora`: initialisation is the library's one entry point from
// Python. Each area adds its bindings through one bind_* function.
#include "casters.hpp"

#include "kinemora/version.hpp"

namespace kinemora::python {
// Builds the `kinemora` extension module when Python first imports it. Each bind_* function is
// declared here rather than in a header, is defined elsewhere in the library, and receives the
// top-level module to add its classes and submodules to. A new area needs both a declaration here
// and a call in the module body; with the declaration alone it compiles but Python never sees it.
void bind_errors(py::module_& m);
void bind_records(py::module_& m);
void bind_core(py::module_& m);
void bind_ingest(py::module_& m);
void bind_pipeline(py::module_& m);
void bind_cli(py::module_& m);
void bind_ros2(py::module_& m);
void bind_generate(py::module_& m);
void bind_doctor(py::module_& m);
void bind_model_from_urdf(py::module_& m);
void bind_export(py::module_& m);
void bind_search(py::module_& m);
void bind_corpus(py::module_& m);
void bind_retrain(py::module_& m);
void bind_xacro(py::module_& m);
void bind_security(py::module_& m);
void bind_render(py::module_& m);
void bind_benchmark(py::module_& m);
void bind_service(py::module_& m);
void bind_rl(py::module_& m);
void bind_rodudevere(py::module_& m);
void bind_fleet(py::module_& m);
void bind_retrieval(py::module_& m);
void bind_compose(py::module_& m);
void bind_verify_judges(py::module_& m);
void bind_workflow(py::module_& m);
void bind_describe(py::module_& m);
void bind_web(py::module_& m);
void bind_aftergate(py::module_& m);
void bind_perform(py::module_& m);
}  // namespace kinemora::python

// The name given here must match the extension's file name, since Python looks up the init
// function by it. An exception from a bind_* call makes the whole import fail.
PYBIND11_MODULE(kinemora, m) {
  namespace kp = kinemora::python;
  m.doc() = "kinemora: CAD assemblies to robot descriptions";
  m.attr("__version__") = kinemora::kVersion;
  // Submodules of one extension: make `kinemora` look like a package.
  m.attr("__path__") = pybind11::list();
  // Order matters from here on. bind_records sets the JointKind class, and joint_kind_class()
  // dereferences a null pointer until then; record fields also cast default values while binding,
  // which needs their classes registered.
  kp::bind_errors(m);
  kp::bind_records(m);
  kp::bind_core(m);
  kp::bind_ingest(m);
  kp::bind_pipeline(m);
  kp::bind_cli(m);
  kp::bind_ros2(m);
  kp::bind_generate(m);
  kp::bind_doctor(m);
  kp::bind_model_from_urdf(m);
  kp::bind_export(m);
  kp::bind_search(m);
  kp::bind_corpus(m);
  kp::bind_retrain(m);
  kp::bind_xacro(m);
  kp::bind_security(m);
  kp::bind_render(m);
  kp::bind_benchmark(m);
  kp::bind_service(m);
  kp::bind_rl(m);
  kp::bind_rodudevere(m);
  kp::bind_fleet(m);
  kp::bind_retrieval(m);
  kp::bind_compose(m);
  kp::bind_verify_judges(m);
  kp::bind_workflow(m);
  kp::bind_describe(m);
  kp::bind_web(m);
  kp::bind_aftergate(m);
  kp::bind_perform(m);
}
