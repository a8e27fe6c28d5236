// kinemora.ingest: load_assembly and its error.
#include "casters.hpp"

#include "kinemora/ingest/loader.hpp"

namespace kinemora::python {

void bind_onshape_api(py::module_& ingest);

void bind_ingest(py::module_& m) {
  py::module_ ingest = submodule(m, "ingest", "Loading assemblies into parts");
  // A plain run-time error outside the KinemoraError chain, as in C++.
  py::register_exception<kinemora::ingest::IngestError>(ingest, "IngestError", PyExc_RuntimeError);

  ingest.attr("SUPPORTED_SUFFIXES") = py::cast(std::vector<std::string>(
      kinemora::ingest::SUPPORTED_SUFFIXES.begin(), kinemora::ingest::SUPPORTED_SUFFIXES.end()));
  ingest.attr("CAD_SUFFIXES") = py::cast(std::vector<std::string>(
      kinemora::ingest::CAD_SUFFIXES.begin(), kinemora::ingest::CAD_SUFFIXES.end()));
  ingest.def(
      "load_assembly",
      [](const std::filesystem::path& path, bool segment) {
        kinemora::ingest::LoadOptions options;
        options.segment = segment;
        std::vector<AssemblyPart> parts;
        {
          py::gil_scoped_release release;
          parts = kinemora::ingest::load_assembly(path, options);
        }
        py::list out;
        for (auto& part : parts) out.append(py::cast(std::move(part)));
        return out;
      },
      py::arg("path"), py::arg("segment") = true,
      "Reads a CAD or mesh file into a list of AssemblyPart in the file's units.");
  m.attr("load_assembly") = ingest.attr("load_assembly");
  bind_onshape_api(ingest);
}

}  // namespace kinemora::python
