// kinemora.security: the service's hardening kit, one submodule per piece
// (loaded in the order paths, ratelimit, sandbox, upload) and the public
// names re-exported from the package.
#include "casters.hpp"
#include "errors.hpp"

#include "kinemora/security/paths.hpp"
#include "kinemora/security/ratelimit.hpp"
#include "kinemora/security/sandbox.hpp"
#include "kinemora/security/upload.hpp"

namespace kinemora::python {
namespace {

// The request check for FastAPI routes; FastAPI is imported only here.
constexpr const char* kDependencySource = R"PY(
def dependency(self, cost=1.0):
    """A FastAPI dependency charging `cost` per request: 429 with Retry-After when the client's budget is spent."""
    from fastapi import HTTPException, Request

    def _dep(request: Request):
        key = self._client_key(request)
        if not self.allow(key, cost):
            raise HTTPException(status_code=429, detail=DETAIL, headers={"Retry-After": RETRY_AFTER})

    return _dep
)PY";

// Turns one Python path argument into text, with std::nullopt standing for None so that each
// caller decides whether None is acceptable. A str passes unchanged, and an os.PathLike object is
// asked for its path through os.fspath.
std::optional<std::string> component(const py::handle& part) {
  if (part.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(part)) return part.cast<std::string>();
  if (py::hasattr(part, "__fspath__")) {
    py::object text = py::module_::import("os").attr("fspath")(part);
    // __fspath__ may also return bytes. Such an object is not converted but falls through to the
    // TypeError below, as a plain bytes argument does.
    if (py::isinstance<py::str>(text)) return text.cast<std::string>();
  }
  // The message names the Python type of the argument, so passing 5 ends in "not int".
  throw py::type_error("path component must be str, os.PathLike or None, not " +
                       std::string(py::str(py::type::of(part).attr("__name__"))));
}

void bind_paths(py::module_& paths) {
  paths.def(
      "safe_join",
      [](const py::object& base, const py::args& parts) {
        const auto root = component(base);
        // None is a legal value for component() but not for the base, which would leave the join
        // without a root.
        if (!root) throw py::type_error("base must be str or os.PathLike, not None");
        std::vector<std::optional<std::string>> list;
        // None parts stay in the list as empty optionals rather than being dropped here, so
        // security::safe_join sees every argument in its original position. A part of a wrong type
        // raises before the join starts.
        for (const auto& part : parts) list.push_back(component(part));
        const auto joined = security::safe_join(*root, list);
        return py::module_::import("pathlib").attr("Path")(joined.string());
      },
      py::arg("base"),
      "Join `parts` under `base`; refuse (ValueError) an absolute component or a result that leaves `base` once "
      "symbolic links and '..' are resolved. Returns the resolved absolute path.");
}

// Binds the bucket and the limiter, then adds one method written in Python. A request passes
// through `dependency`, which gets a key from _client_key and hands it to allow; a false answer
// becomes the 429 response.
void bind_ratelimit(py::module_& rl) {
  py::class_<security::TokenBucket>(rl, "TokenBucket", "A token bucket: `capacity` tokens at most, `rate` per second.")
      .def(py::init<double, double, double, std::optional<double>>(), py::arg("capacity"), py::arg("rate"),
           py::arg("tokens") = 0.0, py::arg("updated") = py::none())
      .def_readwrite("capacity", &security::TokenBucket::capacity)
      .def_readwrite("rate", &security::TokenBucket::rate)
      .def_readwrite("tokens", &security::TokenBucket::tokens)
      .def_readwrite("updated", &security::TokenBucket::updated)
      .def("allow", &security::TokenBucket::allow, py::arg("cost") = 1.0, py::arg("now") = py::none(),
           "Refill for the time since `updated`, then take `cost` tokens if there are that many.")
      .def("__repr__", [](const security::TokenBucket& b) {
        // Going through Python's float repr gives the shortest text that reads back as the same
        // number: a capacity of 30 prints as 30.0, not 30.000000.
        return "TokenBucket(capacity=" + std::string(py::repr(py::float_(b.capacity))) +
               ", rate=" + std::string(py::repr(py::float_(b.rate))) +
               ", tokens=" + std::string(py::repr(py::float_(b.tokens))) +
               ", updated=" + std::string(py::repr(py::float_(b.updated))) + ")";
      });
  py::class_<security::RateLimiter> limiter(
      rl, "RateLimiter",
      "Per-client token buckets: `capacity` requests per `per_seconds` seconds. Clients are keyed by address, or "
      "by one of `api_keys` when the request presents it (x-api-key, or a bearer token).");
  limiter
      .def(py::init<double, double, std::set<std::string>, std::size_t>(), py::arg("capacity") = 30.0,
           py::arg("per_seconds") = 60.0, py::arg("api_keys") = std::set<std::string>{},
           py::arg("max_clients") = 100000)
      .def_property_readonly("capacity", &security::RateLimiter::capacity)
      .def_property_readonly("rate", &security::RateLimiter::rate)
      .def("allow", &security::RateLimiter::allow, py::arg("key"), py::arg("cost") = 1.0,
           py::call_guard<py::gil_scoped_release>(), "Whether client `key` may make a request of weight `cost` now.")
      .def(
          "_client_key",
          [](const security::RateLimiter& self, const py::object& request) {
            const py::object headers = request.attr("headers");
            security::RequestView view;
            // The callback captures `headers` by reference and calls into Python, so it may run
            // only while this function is active and the GIL is held. That is why _client_key,
            // unlike allow, does not release the GIL.
            view.header = [&headers](std::string_view name) -> std::optional<std::string> {
              py::object value = headers.attr("get")(std::string(name));
              // A header that is absent must arrive as std::nullopt, not as the text "None".
              if (value.is_none()) return std::nullopt;
              return value.cast<std::string>();
            };
            // Both a request without a `client` attribute and one whose client is None leave
            // client_host unset, which is the case that ends in 'ip:unknown' when no API key
            // applies.
            const py::object client = py::getattr(request, "client", py::none());
            if (!client.is_none()) view.client_host = py::str(client.attr("host")).cast<std::string>();
            return self.client_key(view);
          },
          py::arg("request"), "The client key of an HTTP request: 'key:<api key>', 'ip:<host>' or 'ip:unknown'.");
  py::dict scope;
  // This dict becomes the globals of the Python function. It needs the builtins because the import
  // statement inside the function looks up __import__ there, and DETAIL and RETRY_AFTER are looked
  // up in it on each refusal. The function keeps the dict alive after this scope ends.
  scope["__builtins__"] = py::module_::import("builtins");
  scope["DETAIL"] = security::kRateLimitedDetail;
  scope["RETRY_AFTER"] = security::kRetryAfterSeconds;
  py::exec(kDependencySource, scope);
  // Stored on the class, the plain function becomes a method, so `self` is the limiter it is
  // called on.
  limiter.attr("dependency") = scope["dependency"];
}

void bind_sandbox(py::module_& sb) {
  // Registration creates the Python exception class and also installs the translation of the C++
  // exception, so a throw from run_isolated reaches Python as this type.
  auto& timeout = py::register_exception<security::SandboxTimeout>(sb, "SandboxTimeout");
  auto& crash = py::register_exception<security::SandboxCrash>(sb, "SandboxCrash");
  timeout.attr("__doc__") = "Raised when an isolated call exceeds its wall-clock budget.";
  crash.attr("__doc__") = "Raised when the isolated child process dies without returning a result.";
  sb.def(
      "run_isolated",
      [](const std::string& func, const Json& args, const Json& kwargs, double timeout_seconds) {
        // The positional arguments are copied one by one into a fresh array, so the child call
        // receives an array whatever kind of sequence the caller passed.
        Json list = Json::array();
        for (const auto& a : args) list.push_back(a);
        security::SandboxLimits limits;
        limits.timeout = timeout_seconds;
        // Waiting for the child can take the whole timeout, so other Python threads must be able
        // to run meanwhile. All inputs are C++ values by now, and the GIL is taken back on return,
        // before the result is converted for Python.
        py::gil_scoped_release release;
        return security::run_isolated(func, list, kwargs, limits);
      },
      py::arg("func"), py::arg("args") = Json::array(), py::arg("kwargs") = py::none(), py::kw_only(),
      py::arg("timeout") = security::kDefaultSandboxSeconds,
      "Run the entry `func` of kinemora-isolated (e.g. 'convert') with JSON-able `args` and `kwargs` in a fresh "
      "child process under a `timeout` in seconds; returns its value. A typed error of the child is raised as the "
      "same type; SandboxTimeout at the limit, SandboxCrash when the child dies without a result.");
}

// Takes the errors module as a parameter because UploadRejected is not created here: sharing the
// one class lets an `except` written against either module catch the same error.
void bind_upload(py::module_& up, const py::object& errors) {
  up.attr("UploadRejected") = errors.attr("UploadRejected");
  py::list allowed;
  for (const auto& s : security::allowed_upload_suffixes()) allowed.append(s);
  // A frozenset keeps Python code from changing this copy of the suffixes; the checks themselves
  // read the C++ list.
  up.attr("_ALLOWED") = py::module_::import("builtins").attr("frozenset")(allowed);
  up.def(
      "validate_upload",
      [](const std::string& filename, const py::object& data, double max_mb) {
        std::string bytes;
        // None is checked as an empty upload. Anything else must be a real bytes object: a
        // bytearray or str raises TypeError here, before validation.
        if (!data.is_none()) bytes = py::bytes(data).cast<std::string>();
        return security::validate_upload(filename, bytes, max_mb);
      },
      py::arg("filename"), py::arg("data"), py::arg("max_mb") = security::kDefaultUploadMaxMb,
      "Validate an uploaded file's size, declared type, and content magic bytes.");
  up.def(
      "_looks_like",
      [](const std::string& suffix, const py::bytes& head) { return security::looks_like(suffix, std::string(head)); },
      py::arg("suffix"), py::arg("head"), "Heuristic: does ``head`` (first ~512 bytes) match the declared ``suffix``?");
}

}  // namespace

// Builds the four submodules first and then copies the public names up to the package. `m` must
// already have its `errors` submodule when this runs, since the upload part takes its exception
// class from there.
void bind_security(py::module_& m) {
  py::module_ security = submodule(m, "security", "The service's hardening: upload checks, rate limits, safe paths, "
                                                  "the process sandbox");
  // Having a __path__ marks the module as a package for Python's import system, and the empty list
  // gives it no folder to search.
  security.attr("__path__") = py::list();
  py::module_ paths = submodule(security, "paths", "Path joins that cannot leave their base folder");
  bind_paths(paths);
  py::module_ ratelimit = submodule(security, "ratelimit", "Per-client token-bucket rate limiting");
  bind_ratelimit(ratelimit);
  py::module_ sandbox = submodule(security, "sandbox", "One call in a fresh child process under a time limit");
  bind_sandbox(sandbox);
  py::module_ upload = submodule(security, "upload", "Checks of an upload before any reader sees it");
  bind_upload(upload, m.attr("errors"));
  // These are further references to the same objects, so an isinstance or `except` check works
  // whichever path a name was imported from. Each one must follow the bind call that creates it.
  security.attr("validate_upload") = upload.attr("validate_upload");
  security.attr("UploadRejected") = upload.attr("UploadRejected");
  security.attr("RateLimiter") = ratelimit.attr("RateLimiter");
  security.attr("TokenBucket") = ratelimit.attr("TokenBucket");
  security.attr("safe_join") = paths.attr("safe_join");
  security.attr("run_isolated") = sandbox.attr("run_isolated");
  security.attr("SandboxTimeout") = sandbox.attr("SandboxTimeout");
  security.attr("__all__") = py::make_tuple("validate_upload", "UploadRejected", "RateLimiter", "TokenBucket",
                                            "safe_join", "run_isolated", "SandboxTimeout");
}

}  // namespace kinemora::python
