// kinemora.xacro: the xacro expression evaluator and substitutions, and the
// xacro expansion entry of the doctor (kinemora.ros2.doctor.expand_xacro).
// The engine's typed failures join kinemora.errors under XacroError.
#include "casters.hpp"
#include "errors.hpp"

#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/package_index.hpp"
#include "kinemora/xacro/substitution.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::xacro;

// Copies a Python property value into the engine's Value, recursing through lists, tuples and
// dicts. It touches Python objects throughout, so it has to finish before the caller releases the
// interpreter lock.
Value to_value(py::handle o, int depth = 0) {
  // The outermost value is depth 0. Sixty-five nested lists use depths 0 to 64 and pass when the
  // innermost is empty; one element in it would be depth 65 and raise ValueError. The limit also
  // ends the recursion for a list that contains itself.
  if (depth > 64) throw py::value_error("property value nests too deeply");
  if (o.is_none()) return Value::none();
  // Has to come before the int test: bool is a subclass of int, so True would otherwise become the
  // integer 1.
  if (PyBool_Check(o.ptr())) return Value::boolean(o.cast<bool>());
  // An int outside the signed 64-bit range, such as 2**63, fails the cast and raises instead of
  // wrapping.
  if (PyLong_Check(o.ptr())) return Value::integer(o.cast<std::int64_t>());
  if (PyFloat_Check(o.ptr())) return Value::real(o.cast<double>());
  if (PyUnicode_Check(o.ptr())) return Value::string(o.cast<std::string>());
  if (PyList_Check(o.ptr()) || PyTuple_Check(o.ptr())) {
    ValueList items;
    for (py::handle item : o) items.push_back(to_value(item, depth + 1));
    return PyList_Check(o.ptr()) ? Value::list(std::move(items)) : Value::tuple(std::move(items));
  }
  if (PyDict_Check(o.ptr())) {
    // Pairs are kept in the dict's own order. Keys go through to_value too, so a key may be a
    // number or a tuple but not, say, bytes.
    ValueItems items;
    for (auto kv : py::reinterpret_borrow<py::dict>(o)) {
      items.emplace_back(to_value(kv.first, depth + 1), to_value(kv.second, depth + 1));
    }
    return Value::dict(std::move(items));
  }
  throw py::type_error("a property value must be None, bool, int, float, str, list, tuple or dict");
}

TextMap text_map(const py::dict& d, const char* what) {
  TextMap out;
  for (auto kv : d) {
    // Tested by hand because pybind11's std::string conversion also accepts bytes. Numbers are
    // refused, not formatted: {'width': 2} under `args` raises 'args must map str to str', and the
    // caller has to pass '2'.
    if (!PyUnicode_Check(kv.first.ptr()) || !PyUnicode_Check(kv.second.ptr())) {
      throw py::type_error(std::string(what) + " must map str to str");
    }
    out[kv.first.cast<std::string>()] = kv.second.cast<std::string>();
  }
  return out;
}

// Everything is copied into C++ values here, so the result can be used after the lock is released.
// Paths may be str or path objects; `args` and `env` are strict about str.
Inputs inputs_from(const py::dict& args, const py::dict& env, const py::dict& packages, const py::list& roots) {
  Inputs in;
  in.args = text_map(args, "args");
  in.env = text_map(env, "env");
  for (auto kv : packages) in.packages[kv.first.cast<std::string>()] = kv.second.cast<std::filesystem::path>();
  for (py::handle r : roots) in.roots.push_back(r.cast<std::filesystem::path>());
  return in;
}

// The order is fixed by register_error_class, which throws when the base is not yet known:
// XacroError comes first, and ValueError before UnicodeDecodeError. The classes share names with
// Python's built-ins but derive from KinemoraError, so a plain `except ValueError` in Python does
// not catch kinemora.errors.ValueError.
void register_errors(py::module_& m) {
  register_error<XacroError, KinemoraError>();
  register_error<NameError, XacroError>();
  register_error<TypeError, XacroError>();
  register_error<ValueError, XacroError>();
  register_error<ZeroDivisionError, XacroError>();
  register_error<OverflowError, XacroError>();
  register_error<KeyError, XacroError>();
  register_error<IndexError, XacroError>();
  register_error<AttributeError, XacroError>();
  register_error<SyntaxError, XacroError>();
  register_error<AccessDenied, XacroError>();
  register_error<ReadError, XacroError>();
  register_error<LimitExceeded, XacroError>();
  register_error<ParseError, XacroError>();
  register_error<UnicodeDecodeError, ValueError>();
  const std::pair<const char*, const char*> docs[] = {
      {"XacroError",
       "An xacro expression or document that cannot be evaluated or expanded (code 'xacro_failed', 422); the "
       "subclasses carry Python's name for the same failure, or AccessDenied, ReadError, LimitExceeded."},
      {"NameError", "An xacro expression uses a name no property, argument, package or built-in defines."},
      {"TypeError", "An xacro expression applies an operation to values of the wrong type."},
      {"ValueError", "An xacro expression or condition has a value of the right type but not a usable one."},
      {"ZeroDivisionError", "An xacro expression divides by zero."},
      {"OverflowError", "An xacro expression's integer leaves 64 bits, or a float result leaves the double range."},
      {"KeyError", "An xacro expression looks up a key its dict does not hold."},
      {"IndexError", "An xacro expression indexes past the end of a list, tuple or str."},
      {"AttributeError", "An xacro expression reads an attribute its value does not offer."},
      {"SyntaxError", "An xacro expression is malformed or outside the supported subset (lambda, comprehensions)."},
      {"ParseError", "An xacro document or include is not well-formed XML."},
      {"UnicodeDecodeError", "A description file's bytes are not valid UTF-8."},
      {"AccessDenied",
       "An xacro file read outside the allowed folders, not a regular file, or an environment variable the "
       "caller did not hand in (code 'xacro_access_denied', 403)."},
      {"ReadError", "An allowed xacro include or YAML file cannot be read."},
      {"LimitExceeded",
       "An xacro expansion passed a limit: include depth, macro recursion, output size, time, or a YAML size "
       "(code 'xacro_limit_exceeded', 413)."},
  };
  py::object errors = m.attr("errors");
  // A name in the table with no class in the errors module raises AttributeError, so a misspelt
  // entry stops the import.
  for (const auto& [name, doc] : docs) errors.attr(name).attr("__doc__") = doc;
}

// Shared by both doctor entries below. It hands over an empty `env`, as those entries have no such
// parameter. A failure reported in r.error is returned as the third element, not raised, so
// callers have to look at it before using the text.
py::tuple expansion(const std::filesystem::path& path, const py::dict& args, const py::dict& packages,
                    const py::list& roots) {
  Inputs in = inputs_from(args, py::dict(), packages, roots);
  ExpansionResult r;
  {
    py::gil_scoped_release release;
    r = expand_xacro_if_needed(path, std::move(in));
  }
  return py::make_tuple(r.urdf_text, r.was_xacro, r.error ? py::object(py::str(*r.error)) : py::object(py::none()));
}

constexpr const char* kExpandDoc =
    "Expands a URDF or xacro file when it needs it: returns (urdf_text, was_xacro, error). A '.xacro' suffix "
    "(any case) or one of the markers 'xacro:', '${', '$(' in the text sends the file through expansion; a "
    "plain URDF comes back unchanged. An unreadable file gives 'could not read <path>: <reason>', a failed "
    "expansion 'xacro expansion failed: <Type>: <message>', both with empty text; bytes that are not UTF-8 "
    "raise UnicodeDecodeError. `args` override the declared xacro:arg defaults, `packages` serve $(find), and "
    "includes and load_yaml read only under `roots`, the file's folder and the package folders.";

void bind_doctor_entry(py::module_& m) {
  py::module_ ros2 = m.attr("ros2");
  // An existing doctor module is extended and keeps what is already on it; otherwise it is created
  // here, so this works whether or not ros2.doctor has been bound before.
  py::module_ doctor = py::hasattr(ros2, "doctor")
                           ? py::module_(ros2.attr("doctor"))
                           : submodule(ros2, "doctor", "The URDF doctor: audit and repair of existing URDF or xacro");
  // The default dicts and list are created once and shared by the calls that omit them, so
  // `expansion` must go on only reading them.
  doctor.def("expand_xacro", &expansion, py::arg("path"), py::arg("args") = py::dict(),
             py::arg("packages") = py::dict(), py::arg("roots") = py::list(), kExpandDoc);
  py::module_ expand = submodule(doctor, "xacro_expand", "Xacro detection and expansion of the doctor");
  expand.def("expand_xacro_if_needed", &expansion, py::arg("path"), py::arg("args") = py::dict(),
             py::arg("packages") = py::dict(), py::arg("roots") = py::list(), kExpandDoc);
  expand.def(
      "_is_xacro",
      [](const std::filesystem::path& path, std::optional<std::string> text) {
        // The view points into the by-value `text` parameter, which lives until the lambda
        // returns. None stays distinct from a given text.
        return is_xacro(path, text ? std::optional<std::string_view>(*text) : std::nullopt);
      },
      py::arg("path"), py::arg("text") = py::none(),
      "True when the file name ends with '.xacro' (any case), else when `text` holds an xacro marker.");
  py::list markers;
  for (std::string_view s : kXacroContentSignatures) markers.append(py::str(std::string(s)));
  expand.attr("_XACRO_CONTENT_SIGNATURES") = markers;
}

}  // namespace

// Needs `errors` and `ros2` on the module already, the first for register_errors and the second
// for the doctor entry.
void bind_xacro(py::module_& m) {
  register_errors(m);
  py::module_ x = submodule(m, "xacro", "The xacro engine: ${...} expressions and $(...) substitutions");
  x.def(
      "evaluate",
      [](const std::string& text, const py::dict& properties, const py::dict& args, const py::dict& env,
         const py::dict& packages, const py::list& roots) {
        std::vector<PropertyInput> props;
        for (auto kv : properties) props.push_back({kv.first.cast<std::string>(), to_value(kv.second)});
        for (PropertyInput& p : props) {
          // A str property is text, read as the value attribute of xacro:property is read.
          if (const Value* v = std::get_if<Value>(&p.value); v && v->is_str()) p.value = v->as_str();
        }
        Inputs in = inputs_from(args, env, packages, roots);
        // From here on just C++ values are used. If evaluate throws, unwinding takes the lock back
        // before the exception reaches the translators that build Python errors.
        py::gil_scoped_release release;
        return evaluate(text, props, std::move(in));
      },
      py::arg("text"), py::arg("properties") = py::dict(), py::arg("args") = py::dict(), py::arg("env") = py::dict(),
      py::arg("packages") = py::dict(), py::arg("roots") = py::list(),
      "The text with its ${...} expressions and $(...) substitutions made, each value written as Python's "
      "str() writes it. `properties` maps names to values (a str is read as a property text: '1' is the "
      "number 1); `args` serves $(arg), `env` $(env)/$(optenv) (the process environment is never read), "
      "`packages` $(find), and load_yaml reads only under `roots`. Failures raise kinemora.errors.XacroError "
      "subclasses (NameError, TypeError, ZeroDivisionError, AccessDenied, ...).");
  x.def(
      "scan_packages",
      [](const std::vector<std::filesystem::path>& folders, int max_depth) {
        py::gil_scoped_release release;
        return scan_package_index(folders, max_depth);
      },
      py::arg("folders"), py::arg("max_depth") = 8,
      "The package index $(find) reads: the <name> of every package.xml under `folders` (at most `max_depth` "
      "levels down, folder links not followed) mapped to its folder; the first found wins.");
  bind_doctor_entry(m);
}

}  // namespace kinemora::python
