#pragma once
// A Python object as the release gate's process backend, for the bindings
// that run the gate on a caller's executor.
#include "casters.hpp"

#include "kinemora/ros2/verify/executor.hpp"

namespace kinemora::python {

// A Python object with available(tool), can_launch() and
// run(cmd, cwd, timeout, env) -> (returncode, stdout, stderr) or an object
// with those three attributes, as the gate's process backend. Each call
// takes the GIL, so the gate may run with it released.
class PythonExecutor : public ros2::verify::Executor {
 public:
  explicit PythonExecutor(py::object target) : target_(std::move(target)) {}
  bool available(const std::string& tool) override {
    py::gil_scoped_acquire gil;
    return py::bool_(target_.attr("available")(tool)).cast<bool>();
  }
  bool can_launch() override {
    py::gil_scoped_acquire gil;
    return py::bool_(target_.attr("can_launch")()).cast<bool>();
  }
  ros2::verify::ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd, double timeout,
                               const std::optional<ros2::verify::EnvOverlay>& env) override {
    py::gil_scoped_acquire gil;
    const py::object answer = target_.attr("run")(py::cast(cmd), py::cast(cwd), timeout, env ? py::cast(*env) : py::none());
    if (py::isinstance<py::tuple>(answer)) {
      const auto t = answer.cast<std::tuple<int, std::string, std::string>>();
      return {std::get<0>(t), std::get<1>(t), std::get<2>(t)};
    }
    return {answer.attr("returncode").cast<int>(), answer.attr("stdout").cast<std::string>(),
            answer.attr("stderr").cast<std::string>()};
  }

 private:
  py::object target_;
};

}  // namespace kinemora::python
