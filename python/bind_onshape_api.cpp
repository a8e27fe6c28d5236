// kinemora.ingest.onshape_api: the Onshape REST client package, exporting
// Client, Onshape and OnshapeError. Endpoint operations take Python's
// positional and keyword arguments as they come, so the response cache sees
// the form of each call.
#include "casters.hpp"

#include <pybind11/stl.h>

#include "kinemora/ingest/onshape_api/onshape_api.hpp"

namespace kinemora::python {

namespace {

namespace oa = kinemora::ingest::onshape_api;

// None stays an empty optional and is not turned into text. Numbers are refused with TypeError
// instead of being converted, so an argument reaches the client exactly as the caller wrote it.
oa::Arg to_arg(py::handle value) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value)) throw py::type_error("Onshape identifiers and options must be str or None");
  return value.cast<std::string>();
}

// Positional and keyword arguments stay in separate lists, keywords in the order of the call. So
// f("a") and f(x="a") give different CallArgs, as do two calls with their keywords swapped.
oa::CallArgs call_args(const py::args& args, const py::kwargs& kwargs) {
  oa::CallArgs call;
  for (py::handle a : args) call.args.push_back(to_arg(a));
  for (auto [name, value] : kwargs) call.kwargs.emplace_back(name.cast<std::string>(), to_arg(value));
  return call;
}

// A query or header map: values in their plain text form (True / False for
// booleans, as Onshape reads them).
net::NameValues to_map(const py::object& map) {
  net::NameValues out;
  if (map.is_none()) return out;
  // Keys must be strings, and anything but a dict or None raises. Other values take their str()
  // form: 5 becomes "5".
  for (auto [name, value] : map.cast<py::dict>()) {
    std::string text;
    if (py::isinstance<py::bool_>(value)) text = value.cast<bool>() ? "True" : "False";
    else text = py::str(value).cast<std::string>();
    oa::set_entry(out, name.cast<std::string>(), text);
  }
  return out;
}

// Result is deduced from the member pointer, so one template serves operations that return JSON
// and those that return raw data.
template <typename Result>
py::object run(Result (oa::Client::*op)(const oa::CallArgs&) const, const oa::Client& c, const py::args& args,
               const py::kwargs& kwargs) {
  // The arguments are turned into C++ values while the GIL is held, as the call below runs without
  // it. The result is declared outside that block because its conversion to Python needs the GIL
  // back.
  const oa::CallArgs call = call_args(args, kwargs);
  Result result;
  {
    py::gil_scoped_release release;
    result = (c.*op)(call);
  }
  // A std::string result is handed over as bytes: binary content such as a mesh need not be valid
  // UTF-8, which a Python str would require.
  if constexpr (std::is_same_v<Result, std::string>) return py::bytes(result);
  else return json_to_python(result);
}

}  // namespace

void bind_onshape_api(py::module_& ingest) {
  py::module_ m = submodule(ingest, "onshape_api", "The signed Onshape REST client and its response cache");
  // Derived from RuntimeError, so callers that catch RuntimeError catch this as well.
  py::register_exception<oa::OnshapeError>(m, "OnshapeError", PyExc_RuntimeError);

  // No constructor is bound, so Python code receives these objects from Onshape.request but cannot
  // create them.
  py::class_<net::HttpResponse>(m, "Response", "One HTTP response: status, headers and body bytes")
      .def_readonly("status_code", &net::HttpResponse::status)
      .def_property_readonly("headers", [](const net::HttpResponse& r) { return r.headers; })
      .def_property_readonly("content", [](const net::HttpResponse& r) { return py::bytes(r.body); })
      .def("header", &net::HttpResponse::header, py::arg("name"));

  py::class_<oa::Onshape>(m, "Onshape", "Signed requests to the Onshape REST API")
      .def(py::init<std::string, bool, std::optional<Json>>(), py::arg("stack") = oa::kDefaultStack,
           py::arg("logging") = false, py::arg("creds") = py::none())
      .def(
          "request",
          [](const oa::Onshape& self, const std::string& method, const std::string& path, const py::object& query,
             const py::object& headers, const std::optional<std::string>& body, const std::string& base_url) {
            // Both maps are built before the GIL is released because to_map reads Python objects.
            // The HttpResponse can be returned straight from under the release: its conversion
            // happens after the lambda has ended.
            const net::NameValues q = to_map(query), h = to_map(headers);
            py::gil_scoped_release release;
            return self.request(method, path, q, h, body, base_url);
          },
          py::arg("method"), py::arg("path"), py::arg("query") = py::none(), py::arg("headers") = py::none(),
          py::arg("body") = py::none(), py::arg("base_url") = "");

  py::class_<oa::Client> cls(m, "Client", "The Onshape REST endpoints the system reads, with the response cache");
  cls.def(py::init<std::string, bool, std::optional<Json>>(), py::arg("stack") = oa::kDefaultStack,
           py::arg("logging") = false, py::arg("creds") = py::none())
      .def(
          "request",
          [](const oa::Client& c, const std::string& url, const py::object& query, const py::object& headers) {
            const net::NameValues q = to_map(query), h = to_map(headers);
            // Unlike Onshape.request, this converts the result inside the lambda, so the release
            // needs a block of its own that ends before json_to_python.
            Json result;
            {
              py::gil_scoped_release release;
              result = c.request(url, q, h);
            }
            return json_to_python(result);
          },
          py::arg("url"), py::kw_only(), py::arg("query") = py::none(), py::arg("headers") = py::none())
      .def(
          "request_binary",
          [](const oa::Client& c, const std::string& url, const py::object& query, const py::object& headers) {
            const net::NameValues q = to_map(query), h = to_map(headers);
            std::string result;
            {
              py::gil_scoped_release release;
              result = c.request_binary(url, q, h);
            }
            return py::bytes(result);
          },
          py::arg("url"), py::kw_only(), py::arg("query") = py::none(), py::arg("headers") = py::none());

  cls.def(
      "request_all_pages",
      [](const oa::Client& c, const std::string& url, const py::object& query, int max_pages) {
        const net::NameValues q = to_map(query);
        Json result;
        {
          py::gil_scoped_release release;
          result = c.request_all_pages(url, q, max_pages);
        }
        return json_to_python(result);
      },
      py::arg("url"), py::kw_only(), py::arg("query") = py::none(), py::arg("max_pages") = oa::Client::kMaxPages);

// Uses one name for both the Python method and the C++ member. The member must be const, take
// CallArgs and not be overloaded, or its address cannot be matched to run's parameter.
#define KINEMORA_ONSHAPE_OP(name)                                                                              \
  cls.def(#name, [](const oa::Client& c, const py::args& a, const py::kwargs& k) {                             \
    return run(&oa::Client::name, c, a, k);                                                                    \
  })
  KINEMORA_ONSHAPE_OP(get_document);
  KINEMORA_ONSHAPE_OP(list_elements);
  KINEMORA_ONSHAPE_OP(get_assembly);
  KINEMORA_ONSHAPE_OP(get_features);
  KINEMORA_ONSHAPE_OP(matevalues);
  KINEMORA_ONSHAPE_OP(part_studio_stl_m);
  KINEMORA_ONSHAPE_OP(part_get_metadata);
  KINEMORA_ONSHAPE_OP(part_mass_properties);
  KINEMORA_ONSHAPE_OP(standard_cont_mass_properties);
#undef KINEMORA_ONSHAPE_OP

  // Response is left out, so a star import does not bring it in; it can still be reached as an
  // attribute of the module.
  m.attr("__all__") = py::make_tuple("Client", "Onshape", "OnshapeError");
}

}  // namespace kinemora::python
