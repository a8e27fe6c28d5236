// kinemora.pipeline: PipelineOptions, convert, review_path_for.
#include "casters.hpp"

#include "kinemora/export/format_table.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/options.hpp"

namespace kinemora::python {
namespace {

using pipeline::PipelineOptions;
using pipeline::default_services;

// A format name the writers do not know would be skipped without a word, and
// the caller would find the file missing only later ("SDF" for "sdf").
PipelineOptions known_formats_only(PipelineOptions options) {
  // The options come in by value and go out unchanged when each name is found, so the check can
  // wrap an expression. An empty list passes. The first unknown name ends the loop with a
  // ValueError, and later unknown names are not reported.
  for (const std::string& name : options.output.formats) {
    if (formats::find_format(name)) continue;
    std::string known;
    // The separator is empty for the first entry only: a table holding the names a, b and c gives
    // "a, b, c". Since the text is read from the format table, a newly added format shows up in
    // the message by itself.
    for (const formats::FormatInfo& f : formats::kFormatTable) known += std::string(known.empty() ? "" : ", ") + f.name;
    throw py::value_error("PipelineOptions.formats: unknown format '" + name + "' (known: " + known + ")");
  }
  return options;
}

// Options travel through their JSON form, which checks every name and type;
// a field read back from Python is the same JSON value.
PipelineOptions options_from_kwargs(const py::kwargs& kwargs) {
  // The JSON reader runs first, because the format check needs the finished record with its
  // output.formats list. The constructor uses this path, and replace() ends with the same two
  // steps.
  return known_formats_only(pipeline::options_from_json(python_to_json(kwargs)));
}

}  // namespace

void bind_pipeline(py::module_& m) {
  py::module_ pipe = submodule(m, "pipeline", "Conversion entry points");

  // The class object is kept in a variable because it is completed in two stages: the methods
  // here, then one property per field and the class doc string further down.
  py::class_<PipelineOptions> options_class(pipe, "PipelineOptions");
  options_class
      .def(py::init([](const py::kwargs& kwargs) { return options_from_kwargs(kwargs); }))
      .def("__getattr__",
           [](const PipelineOptions& options, const std::string& name) -> py::object {
             // Python calls __getattr__ when the normal lookup has failed, so names with a
             // property below do not come through here. What arrives is any other name that
             // option_value may still know, or one that does not exist.
             try {
               return json_to_python(pipeline::option_value(options, name));
             } catch (const std::out_of_range&) {
               // Without this translation pybind11 would turn std::out_of_range into IndexError.
               // Python's hasattr(), getattr() with a default and the copy module probe for
               // missing names and expect AttributeError.
               throw py::attribute_error("PipelineOptions has no field '" + name + "'");
             }
           })
      .def("replace",
           [](const PipelineOptions& options, const py::kwargs& changes) {
             // The change is made on the JSON form of the whole record, so fields that are not
             // named carry over and the const original is not touched.
             Json form = pipeline::to_json(options);
             const Json replaced = python_to_json(changes);
             // New formats replace the old ones, aliases included, unless an alias is changed too.
             if (replaced.contains("formats"))
               for (const auto& [alias, exporter] : pipeline::option_format_aliases())
                 if (!replaced.contains(alias)) form.erase(alias);
             // The named changes are laid over the old form after the aliases have been dropped.
             // For example, replace(formats=["sdf"]) on a form that holds a format alias removes
             // that alias, then sets the list, so the old switch cannot contradict the new list.
             // An alias passed in the same call is kept and reaches the reader together with the
             // list. A misspelled field name is simply added to the form here and left to
             // options_from_json.
             for (auto it = replaced.begin(); it != replaced.end(); ++it) form[it.key()] = it.value();
             // Reading the whole form again puts the changed copy through the same checks as a
             // newly constructed record, including the one for format names.
             return known_formats_only(pipeline::options_from_json(form));
           },
           "A copy with the named fields replaced; the original is unchanged.")
      .def("to_dict",
           [](const PipelineOptions& options) {
             // Starting from an explicit object matters because a default Json is null, not an
             // empty dict. The loop fills it from option_field_names(), the same list that drives
             // the properties below, so the dict and the class show the same fields.
             Json form = Json::object();
             for (const auto& name : pipeline::option_field_names()) form[name] = pipeline::option_value(options, name);
             return form;
           },
           "Every field under its own name, in field order (absent values None); the export_* switches are "
           "aliases of the names in formats.")
      .def_static("from_dict", [](const Json& value) { return pipeline::options_from_json(value); },
                  py::arg("value"), "Options from a dict holding any subset of the fields.")
      .def_static("field_names", &pipeline::option_field_names, "The field names, in field order.");

  // One read-only property per field, so help() lists every field with its
  // type and default.
  const PipelineOptions defaults;
  // names and types are parallel lists: types[i] describes names[i]. The loop below runs to
  // names.size() and indexes both, so types must be at least as long and in the same order.
  const auto& names = pipeline::option_field_names();
  const auto& types = pipeline::option_field_types();
  std::string doc =
      "PipelineOptions(**fields)\n\nEvery switch, limit and name of one conversion. Name the fields you set; "
      "every other field keeps its default. A field of the wrong type or an unknown name raises ValueError. "
      "Records are immutable from Python: replace() returns a changed copy.\n\nFields (name: type = default):\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The default goes through Python's repr() so that it reads as Python and not as JSON. A field
    // of type "bool" whose default is true gives the line "bool = True", and an absent value shows
    // as None.
    const std::string line =
        types[i] + " = " + std::string(py::repr(json_to_python(pipeline::option_value(defaults, names[i]))));
    doc += "    " + names[i] + ": " + line + "\n";
    // The getter outlives the loop, so it captures its own copy of the name instead of a reference
    // to something local.
    const std::string name = names[i];
    // The getter looks the value up by name at each access, so a single lambda serves fields of
    // every type. pybind11 copies the doc text, which is why the string local to this loop turn
    // can be passed as a plain pointer.
    options_class.def_property_readonly(
        name.c_str(),
        [name](const PipelineOptions& o) { return json_to_python(pipeline::option_value(o, name)); }, line.c_str());
  }
  // Set after the loop, because the text grows by one line per field. It replaces whatever doc
  // string the class had from its creation.
  options_class.attr("__doc__") = doc;

  pipe.def(
      "convert",
      [](const std::filesystem::path& input, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        // A conversion can take long, so other Python threads are let in. The paths and options
        // are C++ values by now, and the lock is back before the result is converted or an error
        // is raised in Python.
        py::gil_scoped_release release;
        return pipeline::convert(input, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(),
      "convert(input_path, out_dir, options=None) -> ConversionResult\n\n"
      "Converts one CAD or mesh file into a robot package under out_dir (created when missing): the URDF, its "
      "meshes, the review document, the provenance manifest and the zip, as the options say. Expected failures "
      "raise kinemora.errors.KinemoraError subclasses: EmptyInputError, UnsupportedInputError, "
      "InputTooLargeError, IngestFailedError, OutputDirError.");
  pipe.def(
      "convert_monolith_auto",
      [](const std::filesystem::path& input, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options, int max_cuts) {
        py::gil_scoped_release release;
        // C++ arguments are positional, and max_cuts comes after the services parameter, so
        // default_services() has to be written out to reach it.
        return pipeline::convert_monolith_auto(input, out_dir, options.value_or(PipelineOptions{}),
                                               default_services(), max_cuts);
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(), py::kw_only(),
      py::arg("max_cuts") = 6,
      "convert_monolith_auto(input_path, out_dir, options=None, *, max_cuts=6) -> ConversionResult\n\n"
      "Converts one fused mesh cut along the planes proposed for it (at most max_cuts), written first as "
      "<robot>.painted.glb; without a usable cut the file converts as it is. result.cut_planes holds the planes "
      "used.");
  pipe.def(
      "convert_boundary_painted",
      [](const std::filesystem::path& input, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options, const py::object& labels, const py::object& planes) {
        // None becomes an empty optional, which differs from an empty list: labels=[] gives an
        // engaged optional holding an empty vector. That keeps "not given" apart from "given but
        // empty" for the call below.
        std::optional<std::vector<std::int64_t>> label_list;
        std::optional<std::vector<Json>> plane_list;
        if (!labels.is_none()) label_list = labels.cast<std::vector<std::int64_t>>();
        if (!planes.is_none()) {
          const Json form = python_to_json(planes);
          // A single plane passed without its enclosing list becomes a JSON object. Iterating over
          // that object would yield its values, so {'point': p, 'normal': n} would be taken as two
          // planes, p and n. The test stops this before the copy.
          if (!form.is_array()) throw py::value_error("planes must be a list of {'point', 'normal'} objects");
          plane_list = std::vector<Json>(form.begin(), form.end());
        }
        // The lock is let go only now, because the casts above read Python objects. From here on
        // only the C++ copies in label_list and plane_list are used.
        py::gil_scoped_release release;
        // Both optionals are handed on as they are; this binding does not itself test that exactly
        // one is set.
        return pipeline::convert_boundary_painted(input, out_dir, options.value_or(PipelineOptions{}), label_list,
                                                  plane_list);
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(), py::kw_only(),
      py::arg("labels") = py::none(), py::arg("planes") = py::none(),
      "convert_boundary_painted(input_path, out_dir, options=None, *, labels=None, planes=None) -> "
      "ConversionResult\n\n"
      "Cuts one fused mesh into parts and converts them: labels (one part label per triangle of the file, in "
      "file order; a negative label leaves a triangle out) or planes ({'point': [x, y, z], 'normal': [x, y, z]} "
      "in the file's coordinates, or {'axis': 'x'|'y'|'z', 't': fraction of the mesh's box along that axis}) - "
      "exactly one of the two. The parts are written as <robot>.painted.glb in out_dir first; result.cut_planes "
      "holds the planes cut with, each with 'point', 'normal', 'axis' and 't'. ValueError when both or neither "
      "are given or fewer than two parts result.");
  pipe.def(
      "convert_confirmed_segmentation",
      [](const std::filesystem::path& input, const py::object& plan, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        // A plan object is tested for first and copied out; anything else is read through its dict
        // form. Either way p is a C++ value owned by this call, so the conversion can run without
        // the lock, and a change made to the Python plan meanwhile has no effect on it.
        const ingest::SegmentationPlan p = py::isinstance<ingest::SegmentationPlan>(plan)
                                               ? plan.cast<ingest::SegmentationPlan>()
                                               : ingest::SegmentationPlan::from_json(python_to_json(plan));
        py::gil_scoped_release release;
        return pipeline::convert_confirmed_segmentation(input, p, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_path"), py::arg("plan"), py::arg("out_dir"), py::arg("options") = py::none(),
      "convert_confirmed_segmentation(input_path, plan, out_dir, options=None) -> ConversionResult\n\n"
      "Converts a mesh upload after the segmentation plan a person confirmed (a "
      "kinemora.ingest.SegmentationPlan or its dict form): the file is loaded as for the proposal, the plan "
      "applied, the parts written as <robot>.confirmed.glb and converted without further unit scaling or "
      "up-axis turning.");
  pipe.def("review_path_for", &pipeline::review_path_for, py::arg("out_dir"), py::arg("robot_name"),
           "The review document's path: out_dir / (robot_name + '.review.json'); nothing is read or created.");
  pipe.def("safe_name", &pipeline::safe_name, py::arg("stem"),
           "A robot name made safe for file names and XML: every character but a letter, digit, '_' or '-' "
           "becomes '_', and 'robot_' goes in front unless the name starts with a letter or '_'.");

  // The main entry points are also put on the parent module, so both places refer to the same
  // Python objects. This must come after the defs above, since a name missing from the submodule
  // raises AttributeError here. safe_name is not in the list and is reached through the pipeline
  // submodule.
  for (const char* name : {"convert", "convert_monolith_auto", "convert_boundary_painted",
                           "convert_confirmed_segmentation", "review_path_for", "PipelineOptions"}) {
    m.attr(name) = pipe.attr(name);
  }
}

}  // namespace kinemora::python
