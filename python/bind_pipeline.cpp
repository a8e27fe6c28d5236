// kinemora.pipeline: PipelineOptions, convert, review_path_for.
#include "casters.hpp"

#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/options.hpp"

namespace kinemora::python {
namespace {

using pipeline::PipelineOptions;

// Options travel through their JSON form, which checks every name and type;
// a field read back from Python is the same JSON value.
PipelineOptions options_from_kwargs(const py::kwargs& kwargs) {
  return pipeline::options_from_json(python_to_json(kwargs));
}

}  // namespace

void bind_pipeline(py::module_& m) {
  py::module_ pipe = submodule(m, "pipeline", "Conversion entry points");

  py::class_<PipelineOptions>(pipe, "PipelineOptions")
      .def(py::init([](const py::kwargs& kwargs) { return options_from_kwargs(kwargs); }))
      .def("__getattr__",
           [](const PipelineOptions& options, const std::string& name) -> py::object {
             const Json form = pipeline::to_json(options);
             if (!form.contains(name)) {
               throw py::attribute_error("PipelineOptions has no field '" + name + "'");
             }
             return json_to_python(form.at(name));
           })
      .def("replace",
           [](const PipelineOptions& options, const py::kwargs& changes) {
             Json form = pipeline::to_json(options);
             const Json replaced = python_to_json(changes);
             for (auto it = replaced.begin(); it != replaced.end(); ++it) form[it.key()] = it.value();
             return pipeline::options_from_json(form);
           },
           "A copy with the named fields replaced; the original is unchanged.")
      .def("to_dict", [](const PipelineOptions& options) { return pipeline::to_json(options); })
      .def_static("from_dict", [](const Json& value) { return pipeline::options_from_json(value); })
      .def_static("field_names", &pipeline::option_field_names);

  pipe.def(
      "convert",
      [](const std::filesystem::path& input, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        py::gil_scoped_release release;
        return pipeline::convert(input, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(),
      "Converts one CAD or mesh file into a URDF package under out_dir.");
  pipe.def("review_path_for", &pipeline::review_path_for, py::arg("out_dir"),
           py::arg("robot_name"));
  pipe.def("safe_name", &pipeline::safe_name, py::arg("stem"));

  for (const char* name : {"convert", "review_path_for", "PipelineOptions"}) {
    m.attr(name) = pipe.attr(name);
  }
}

}  // namespace kinemora::python
