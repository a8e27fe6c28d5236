// kinemora.determinism and kinemora.dotenv.
#include "casters.hpp"

#include "kinemora/determinism.hpp"
#include "kinemora/dotenv.hpp"
#include "kinemora/text.hpp"

namespace kinemora::python {

void bind_core(py::module_& m) {
  py::module_ determinism = submodule(m, "determinism", "The sampling seed");
  // Read on first access, so a bad KINEMORA_SEED fails the components that
  // sample rather than `import kinemora`.
  determinism.def("__getattr__", [](const std::string& name) -> py::object {
    // Python calls a module's __getattr__ only for names it does not find in the module itself, so
    // parse_seed never passes through here. The value is not stored on the module, so each access
    // asks sample_seed again.
    if (name == "SAMPLE_SEED") return py::int_(sample_seed());
    // It has to be an AttributeError, because hasattr, getattr with a default and the import
    // system read that type as "no such name".
    throw py::attribute_error("module 'kinemora.determinism' has no attribute '" + name + "'");
  });
  determinism.def("parse_seed", &parse_seed, py::arg("value"),
                  "The sampling seed a KINEMORA_SEED value gives: a base-10 whole number (white space and a sign allowed, "
                  "reduced modulo 2**64), 0 for None; raises on any other text.");

  py::module_ dotenv = submodule(m, "dotenv", "The .env loader");
  dotenv.def("find_dotenv", &find_dotenv, py::arg("start") = py::none(),
             "The first file named .env in start (default: the working folder) or one of its parents, or None.");
  // override can only be passed by name; load_dotenv(True) raises TypeError.
  dotenv.def("load_dotenv", &load_dotenv, py::kw_only(), py::arg("override") = false,
             "Loads the nearest .env file into the environment (variables already set stay unless override). A file "
             "that cannot be found or read is skipped silently; a NUL byte in a key or value raises.");
  // A bytes argument also converts to std::string, without any check of its encoding, so text that
  // is not UTF-8 can arrive here and is turned into a ValueError.
  dotenv.def("_parse", [](const std::string& text) {
    const auto decoded = decode_utf8(text);
    if (!decoded) throw py::value_error("text is not valid UTF-8");
    py::dict out;
    for (const auto& [key, value] : parse_dotenv(*decoded)) out[py::str(key)] = py::str(value);
    return out;
  }, py::arg("text"));
}

}  // namespace kinemora::python
