// kinemora.ingest: load_assembly and its error.
#include "casters.hpp"

#include "kinemora/ingest/loader.hpp"

namespace kinemora::python {

void bind_onshape_api(py::module_& ingest);

void bind_ingest(py::module_& m) {
  py::module_ ingest = submodule(m, "ingest", "Loading assemblies into parts");
  // In the KinemoraError family (code "ingest_failed", as the conversion
  // reports an unreadable input), and still a RuntimeError for callers that
  // catch that.
  py::dict scope;
  scope["__name__"] = "kinemora.ingest";
  scope["__builtins__"] = py::module_::import("builtins");
  scope["KinemoraError"] = m.attr("errors").attr("KinemoraError");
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
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kinemora::ingest::IngestError& e) {
      PyErr_SetObject(ingest_error->ptr(), py::str(e.what()).ptr());
    }
  });

  // Lists of lower-case suffixes with the dot: mesh formats, and the CAD
  // formats read through the CAD kernel.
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
      "load_assembly(path, segment=True) -> list[AssemblyPart]\n\n"
      "Reads a CAD or mesh file into a list of AssemblyPart in the file's units (no unit scaling). segment: "
      "split a single fused mesh into its connected pieces. Raises IngestError (a KinemoraError) when the file "
      "cannot be read.");
  m.attr("load_assembly") = ingest.attr("load_assembly");
  bind_onshape_api(ingest);
}

}  // namespace kinemora::python
