/*
 * Builds the Python exception hierarchy of kinemora.errors at import and turns C++ KinemoraErrors
 * into instances of it. bind_errors creates the module, makes the base class from Python source,
 * and then has the further classes created by register_error_class, which puts each on the module
 * and in a table keyed by type name. When a bound function throws, the translator looks the type
 * name up in that table and raises the class found with the error's message. The module pointer
 * and the table are shared state, so bind_errors has to run before other binding code registers an
 * error.
 */
#include "errors.hpp"

#include <map>

#include "kinemora/aftergate/sim2real.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/review/schema.hpp"
#include "kinemora/fleet/joint_log.hpp"
#include "kinemora/fleet/twins.hpp"
#include "kinemora/rosbag/bag.hpp"
#include "kinemora/rodudevere/change_gate.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "kinemora/rodudevere/versions.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/security/upload.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/ingest/contract.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/ros2/compose/library.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/verify/cloud_runner.hpp"
#include <mutex>

namespace kinemora::python {
namespace {

// Null until bind_errors runs. A registration before that already fails in the base lookup, since
// the table is still empty, so the null pointer is not reached.
py::module_* g_errors_module = nullptr;

// std::less<> lets the table be searched with a string_view without building a std::string first.
// The map owns a reference to each class and is never destroyed, so no reference is dropped after
// the interpreter has ended.
std::map<std::string, py::object, std::less<>>& classes() {
  static auto* table = new std::map<std::string, py::object, std::less<>>();  // lives to exit
  return *table;
}

// `code` and `http_status` are class attributes that subclasses override, and to_dict reads `code`
// through self. An EmptyInputError with the message 'no parts' therefore gives {'error':
// 'empty_input', 'message': 'no parts'}, though to_dict is written once. Passing the message to
// Exception's __init__ makes str() return it.
constexpr const char* kBaseSource = R"PY(
class KinemoraError(Exception):
    """Base of every expected, user-actionable failure."""
    code = "error"
    http_status = 400

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def to_dict(self):
        return {"error": self.code, "message": self.message}
)PY";

// The class for a C++ error; a type thrown without having been registered
// gets a class made from the instance, so its code is never lost.
py::object class_for(const KinemoraError& error) {
  auto& table = classes();
  if (auto it = table.find(error.type_name()); it != table.end()) return it->second;
  // The new class hangs directly under KinemoraError, even if the C++ type has a closer parent; a
  // Python except clause for that parent would not match it. It stays in the table, so the next
  // throw of the same type gets the same class.
  register_error_class(error.type_name(), KinemoraError::kTypeName, error.code(),
                       error.http_status());
  return table.find(error.type_name())->second;
}

}  // namespace

// Does what type(name, (base,), attrs) does in Python. A base has to be registered before its
// subclasses. A name is meant to be registered once: a second call would replace the module
// attribute, while emplace would keep the first class in the table, and that is the one the
// translator raises.
void register_error_class(std::string_view name, std::string_view base_name,
                          std::string_view code, int http_status) {
  auto& table = classes();
  auto base = table.find(base_name);
  if (base == table.end()) {
    throw std::logic_error("error base class not registered: " + std::string(base_name));
  }
  py::dict attrs;
  attrs["code"] = py::str(std::string(code));
  attrs["http_status"] = py::int_(http_status);
  // Set by hand because type() otherwise takes the module name from the calling Python frame; with
  // it, tracebacks show kinemora.errors before the class name.
  attrs["__module__"] = py::str("kinemora.errors");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(py::str(std::string(name)), py::make_tuple(base->second), attrs);
  // The std::string supplies the terminating zero a string_view need not have. The accessor keeps
  // just the char pointer, so the temporary has to live until the assignment, which it does within
  // this one statement.
  g_errors_module->attr(std::string(name).c_str()) = cls;
  table.emplace(std::string(name), cls);
}

// The steps depend on each other: module, base class, subclasses, docstrings. The base goes into
// the table by hand, because register_error_class can make a class only from a base already there.
void bind_errors(py::module_& m) {
  // Leaked on purpose, like the class table: it outlives the interpreter.
  g_errors_module = new py::module_(submodule(m, "errors", "Expected failures with codes and statuses"));
  py::module_& errors = *g_errors_module;
  // The source runs with this dict as its globals. A class statement takes its __module__ from
  // `__name__`, so KinemoraError reports kinemora.errors like the classes made later;
  // `__builtins__` provides Exception and super.
  py::dict scope;
  scope["__name__"] = "kinemora.errors";
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kBaseSource, scope);
  py::object base = scope["KinemoraError"];
  errors.attr("KinemoraError") = base;
  classes().emplace(std::string(KinemoraError::kTypeName), base);

  // Parents come before children in this list: IngestFailedError before ContractError and
  // SwGraphIngestError, UnsupportedInputError before UploadRejected. Moving a child above its
  // parent makes register_error_class throw std::logic_error and the import fail.
  register_error<UnsupportedInputError, KinemoraError>();
  register_error<EmptyInputError, KinemoraError>();
  // The second type decides what Python callers can catch: `except EmptyInputError` also takes an
  // InputNotFoundError, while the latter keeps its own code 'input_not_found'.
  register_error<InputNotFoundError, EmptyInputError>();
  register_error<InputTooLargeError, KinemoraError>();
  register_error<IngestFailedError, KinemoraError>();
  register_error<ingest::ContractError, IngestFailedError>();
  register_error<ingest::SwGraphIngestError, IngestFailedError>();
  register_error<review::InvalidReviewError, KinemoraError>();
  register_error<pipeline::FeatureUnavailableError, KinemoraError>();
  register_error<model::InvalidNameError, KinemoraError>();
  register_error<UnrepresentableTextError, KinemoraError>();
  register_error<UnsafePathError, KinemoraError>();
  register_error<ros2::SchemaValidationError, KinemoraError>();
  register_error<OutputDirError, KinemoraError>();
  register_error<UnknownOptionValueError, KinemoraError>();
  register_error<security::UploadRejected, UnsupportedInputError>();
  register_error<ros2::ModelFromUrdfError, KinemoraError>();
  register_error<service::NotFoundError, KinemoraError>();
  register_error<service::JobConflictError, KinemoraError>();
  register_error<service::InvalidJobActionError, KinemoraError>();
  register_error<rodudevere::ProjectNotFoundError, KinemoraError>();
  register_error<rodudevere::InvalidProjectError, KinemoraError>();
  register_error<rodudevere::ProjectExistsError, KinemoraError>();
  register_error<fleet::InvalidCalibrationError, KinemoraError>();
  register_error<fleet::InvalidRegistryError, KinemoraError>();
  register_error<fleet::UnitNotFoundError, KinemoraError>();
  register_error<fleet::JointLogNotFoundError, KinemoraError>();
  register_error<fleet::InvalidJointLogError, KinemoraError>();
  register_error<rosbag::BagReadError, KinemoraError>();
  register_error<aftergate::MissionNotPassedError, KinemoraError>();
  register_error<rodudevere::DescriptionReadError, KinemoraError>();
  register_error<rodudevere::VersionDiffError, KinemoraError>();
  register_error<rodudevere::SnapshotMissingError, KinemoraError>();
  register_error<rodudevere::ChangeNotFoundError, KinemoraError>();
  register_error<rodudevere::InvalidChangeError, KinemoraError>();
  register_error<rodudevere::ChangeRefusedError, KinemoraError>();
  register_error<formats::ExportError, KinemoraError>();
  register_error<library::InvalidSensorError, KinemoraError>();
  register_error<ros2::compose::InvalidModuleNameError, KinemoraError>();
  register_error<ros2::verify::DockerRunnerError, KinemoraError>();

  // What each class means to the caller; `code` and `http_status` sit on the
  // class, `message` and to_dict() on the instance.
  const std::pair<const char*, const char*> docs[] = {
      {"UnsupportedInputError", "The input's format is not one the loader reads (code 'unsupported_input', 415)."},
      {"EmptyInputError",
       "The input is not a file, empty, or yielded no usable parts (code 'empty_input', 422); its subclass "
       "InputNotFoundError is an input that does not exist."},
      {"InputNotFoundError",
       "The input path names no file, also a review document's source that is gone (code 'input_not_found', "
       "422); an EmptyInputError."},
      {"InputTooLargeError", "The input exceeds a size or part-count limit (code 'input_too_large', 413)."},
      {"UnknownOptionValueError",
       "An option names a material or robot template this build does not know; the message lists the accepted "
       "values (code 'unknown_option_value', 422)."},
      {"IngestFailedError", "The input could not be read or parsed into parts (code 'ingest_failed', 422)."},
      {"ContractError",
       "An assembly contract is malformed or names meshes that are missing, unloadable or outside its folder "
       "(code 'contract_invalid', 422)."},
      {"SwGraphIngestError",
       "An exporter package has no built URDF, an unreadable one, no geometry, or a mesh name outside the "
       "package (code 'exporter_package_invalid', 422)."},
      {"InvalidReviewError", "A review document is malformed or names what it cannot (code 'invalid_review', 400)."},
      {"FeatureUnavailableError", "The requested stage is not in this build (code 'feature_unavailable', 501)."},
      {"InvalidNameError", "A name a writer was handed cannot be used (code 'invalid_name', 422)."},
      {"UnrepresentableTextError", "A text holds characters the target format cannot represent (code 'unrepresentable_text', 422)."},
      {"UnsafePathError", "A relative path or name would reach outside its folder (code 'unsafe_path', 422)."},
      {"SchemaValidationError", "A ROS 2 workflow record breaks its schema (code 'schema_validation_failed', 422)."},
      {"ModelFromUrdfError", "A URDF/template couldn't be turned into a usable model."},
      {"UploadRejected", "The upload's content does not match its declared type (or is malformed)."},
      {"NotFoundError",
       "A job action names what does not exist: an unknown job, a joint the review document lacks, a sensor's "
       "link the robot lacks (code 'not_found', 404)."},
      {"JobConflictError",
       "The job cannot take the action now: queued, running, failed, without a review document, or busy with "
       "another action (code 'job_conflict', 409)."},
      {"InvalidJobActionError",
       "A job action's request cannot be used, e.g. a refused value or a review document of another job (code "
       "'invalid_job_action', 422)."},
      {"OutputDirError",
       "The output folder cannot be created or used, e.g. a file stands in its place (code "
       "'output_dir_unusable', 409)."},
      {"ProjectNotFoundError",
       "A folder holds no design-sync project (*.rodudevere.json), or does not exist (code 'project_not_found', 404)."},
      {"InvalidProjectError",
       "A design-sync metadata file is malformed or names its project with no robot name (code 'invalid_project', "
       "422)."},
      {"ProjectExistsError",
       "A folder already holds a design-sync project and cannot be registered again (code 'project_exists', 409)."},
      {"InvalidCalibrationError",
       "A unit calibration holds a value of the wrong kind, or a row cannot take its delta (code "
       "'invalid_calibration', 422)."},
      {"InvalidRegistryError", "A fleet registry (fleet.json) is malformed (code 'invalid_registry', 422)."},
      {"UnitNotFoundError", "A unit folder holds no review document (code 'unit_not_found', 404)."},
      {"JointLogNotFoundError", "A joint-state log path names nothing (code 'joint_log_not_found', 404)."},
      {"InvalidJointLogError",
       "A joint-state log holds a record or position of the wrong kind, is not UTF-8, or has no matching "
       "JointState topic (code 'invalid_joint_log', 422)."},
      {"BagReadError", "A recorded bag is malformed or truncated (code 'invalid_bag', 422)."},
      {"MissionNotPassedError",
       "A sim-to-real hand-off was asked for a mission whose gate verdict has not passed (code "
       "'sim2real_requires_passing_verdict', 409)."},
      {"DescriptionReadError",
       "A URDF cannot be read as a description version, e.g. a field that is not a number (code "
       "'invalid_description', 422)."},
      {"VersionDiffError", "A project has too few description snapshots to diff (code 'version_diff_failed', 422)."},
      {"SnapshotMissingError", "A description version names no stored snapshot (code 'snapshot_missing', 404)."},
      {"ChangeNotFoundError", "A change request id names no stored change (code 'change_not_found', 404)."},
      {"InvalidChangeError",
       "A change request is malformed or its id is not 'c' and four or more digits (code 'invalid_change', 422)."},
      {"ChangeRefusedError",
       "A change cannot be taken as it stands: blocked, rejected, already approved, gated against an older "
       "version, or its frozen candidate changed (code 'change_refused', 409)."},
      {"ExportError", "An exporter cannot write its file from the input it was given (code 'export_failed', 422)."},
      {"InvalidSensorError", "A user's sensor cannot be written; the message names it and why (code 'invalid_sensor', 422)."},
      {"InvalidModuleNameError",
       "A sensor or module name is not a plain identifier [A-Za-z0-9_]+ (code 'invalid_module_name', 422)."},
      {"DockerRunnerError",
       "The container machinery produced no verdict: no engine, an unknown distribution, a missing recipe or a "
       "failed image build (code 'docker_runner_unavailable', 503)."},
  };
  // at() throws for a name that was not registered, so a misspelt entry fails at import. A class
  // added above needs its own entry here: type() does not copy the base's docstring, and without
  // one __doc__ is None.
  for (const auto& [name, doc] : docs) classes().at(name).attr("__doc__") = doc;

  // Exceptions of other types escape through the rethrow and are offered to the next translator.
  // Catching the base by reference avoids slicing, so class_for sees the object that was thrown.
  // Translators registered later are tried before this one, which lets a class with a special
  // constructor, such as ReviewRequiredError, have its own.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const KinemoraError& e) {
      py::object cls = class_for(e);
      // The value is a plain str, so Python builds the exception itself by calling cls(message). A
      // class handled here has to accept a single message argument in its __init__.
      PyErr_SetObject(cls.ptr(), py::str(e.message()).ptr());
    }
  });
}

}  // namespace kinemora::python
