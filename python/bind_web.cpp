// kinemora.kinematics (inverse kinematics of a URDF chain) and
// kinemora.service.app (the web application): `create_app` makes an
// application with its own job store; the module attribute `app` is the
// default one, made on first access rather than at `import kinemora`, so
// importing the module starts no threads and creates no work root.
#include <memory>

#include "casters.hpp"

#include "kinemora/kinematics/ik.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::python {

// Exposes the inverse kinematics solver and the web application to Python. Python arguments are
// turned into C++ values first, and then the GIL is released for the solver and for building an
// application. The service module must already exist on m, and must hold Job and JobStore, because
// its __all__ names them.
void bind_web(py::module_& m) {
  py::module_ k = submodule(m, "kinematics", "Inverse kinematics of a URDF's serial chain for the web viewer");
  k.def("ik_available", &kinematics::ik_available,
        "Whether inverse kinematics can run: always True, the solver is built in.");
  k.def(
      "solve_ik",
      [](const py::object& urdf_path, const std::vector<double>& target_xyz, const py::object& base_elements) {
        // The vector caster accepts a sequence of another length, so this check must come before
        // the three indexed reads below.
        if (target_xyz.size() != 3) throw py::value_error("target_xyz must hold three numbers");
        // os.fspath accepts a str or a path object and raises TypeError for a number, which
        // py::str alone would turn into text.
        const std::string path = py::str(py::module_::import("os").attr("fspath")(urdf_path));
        std::vector<std::string> base;
        // None leaves the list empty, so the solver sees no difference between None and [].
        if (!base_elements.is_none()) base = base_elements.cast<std::vector<std::string>>();
        // No Python object is used from here on; the result is converted after the guard has taken
        // the GIL back.
        py::gil_scoped_release release;
        return kinematics::solve_ik(path, {target_xyz[0], target_xyz[1], target_xyz[2]}, base);
      },
      py::arg("urdf_path"), py::arg("target_xyz"), py::arg("base_elements") = py::none(),
      "Joint positions (one per movable joint, base to tip) that bring the tip of the URDF's chain to the target "
      "point, in metres in the base link's frame; the closest pose for an unreachable target.");

  py::module_ service = m.attr("service");
  py::module_ app_module = submodule(service, "app", "The web application of the HTTP service");
  // listen blocks until another thread calls stop, so it gives up the GIL; otherwise a Python
  // thread could never run to make that call.
  py::class_<web::App, std::shared_ptr<web::App>>(
      app_module, "App",
      "One web application: its job store, guards and routes, served on one address by bind() and listen().")
      .def_property_readonly(
          "store", [](const web::App& a) { return a.context().store; }, "The application's job store.")
      .def_property_readonly(
          "routes",
          [](const web::App& a) {
            // A fresh list on each access, so changing it does not change the application's
            // routes.
            py::list out;
            for (const auto& r : a.routes().routes()) out.append(py::make_tuple(r.method, r.pattern, r.status));
            return out;
          },
          "The routes in registration order, as (method, path pattern, success status).")
      .def("bind", &web::App::bind, py::arg("host") = "127.0.0.1", py::arg("port") = 0,
           "Bind the address (port 0: any free port) and return the port.")
      .def("listen", &web::App::listen, py::call_guard<py::gil_scoped_release>(),
           "Serve until stop() is called from another thread; False when the server could not run.")
      .def("stop", &web::App::stop, py::call_guard<py::gil_scoped_release>(), "Make listen() return.");
  // cloud has three states: None arrives as an empty optional and stays distinct from an explicit
  // False.
  app_module.def(
      "create_app",
      [](const py::object& work_root, int max_workers, std::optional<bool> cloud) {
        std::filesystem::path root;
        if (!work_root.is_none()) root = py::str(py::module_::import("os").attr("fspath")(work_root)).cast<std::string>();
        py::gil_scoped_release release;
        return web::create_app(root, max_workers, cloud);
      },
      py::arg("work_root") = py::none(), py::arg("max_workers") = 2, py::arg("cloud") = py::none(),
      "Make the web application: configuration from the arguments and the environment, a job store with "
      "max_workers conversion threads, the rate limiter and every route.");
  // Python calls a module's __getattr__ only after the normal lookup has failed.
  app_module.def(
      "__getattr__",
      [app_module](const std::string& name) mutable -> py::object {
        // It has to be AttributeError, because hasattr and getattr with a default rely on it.
        if (name != "app") throw py::attribute_error("module 'kinemora.service.app' has no attribute '" + name + "'");
        py::object made = app_module.attr("create_app")();
        // Stored as a real attribute, so later accesses find the same application without coming
        // back here.
        app_module.attr("app") = made;
        return made;
      },
      "The default application `app`, made on first access with create_app().");
  // Only the factory is copied up; reading app here would build the default application during
  // import.
  service.attr("create_app") = app_module.attr("create_app");
  service.attr("__all__") = py::make_tuple("Job", "JobStore", "create_app");
}

}  // namespace kinemora::python
