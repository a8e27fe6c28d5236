/*
 * Runs the physics check and the MJCF export of a URDF in a child process, so that a crash, a
 * timeout or exhausted memory there becomes an outcome the parent can describe. The parent
 * functions pack their arguments as JSON and pass them to run_isolated_entry; the two entry
 * functions at the end are the child's side, which unpacks them, calls the in-process function and
 * replies in JSON. Key names and the bit form of doubles must agree on both sides. The check
 * reports a failed child inside its SimReport, whereas the export throws.
 */
#include "kinemora/validate/isolated_check.hpp"

#include <bit>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "kinemora/validate/engine_guard.hpp"
#include "kinemora/validate/mjcf_export.hpp"

namespace kinemora::validate {

namespace fs = std::filesystem;

namespace {

// Doubles cross the process boundary as their 64-bit pattern, so they come back bit for bit,
// including NaN and infinities, which JSON numbers cannot hold. For example, 1.0 travels as
// 4607182418800017408.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }
double from_bits(const Json& value) { return std::bit_cast<double>(value.get<std::uint64_t>()); }

Json encode_report(const SimReport& report) {
  Json out = Json::object();
  out["available"] = report.available;
  out["engine"] = report.engine;
  out["error"] = report.error;
  Json results = Json::array();
  for (const SimJointResult& r : report.results) {
    Json row = Json::object();
    row["joint_name"] = r.joint_name;
    row["child"] = r.child;
    row["kind"] = r.kind;
    row["passed"] = r.passed;
    row["reason"] = r.reason;
    row["motion"] = bits(r.motion);
    // Absent limits are written as null and not left out, because decode_report reads the key with
    // at(), which throws when it is missing.
    row["suggested_limits"] = r.suggested_limits
                                  ? Json::array({bits(r.suggested_limits->first), bits(r.suggested_limits->second)})
                                  : Json();
    row["limits_bounded"] = r.limits_bounded;
    results.push_back(std::move(row));
  }
  out["results"] = std::move(results);
  return out;
}

// A missing key or a value of the wrong type throws here; simulate_urdf_isolated catches that, so
// a partly filled report is never returned.
SimReport decode_report(const Json& value) {
  SimReport report;
  report.available = value.at("available").get<bool>();
  report.engine = value.at("engine").get<std::string>();
  report.error = value.at("error").get<std::string>();
  for (const Json& row : value.at("results")) {
    SimJointResult r;
    r.joint_name = row.at("joint_name").get<std::string>();
    r.child = row.at("child").get<std::string>();
    r.kind = row.at("kind").get<std::string>();
    r.passed = row.at("passed").get<bool>();
    r.reason = row.at("reason").get<std::string>();
    r.motion = from_bits(row.at("motion"));
    if (const Json& limits = row.at("suggested_limits"); !limits.is_null())
      r.suggested_limits = std::pair{from_bits(limits.at(0)), from_bits(limits.at(1))};
    r.limits_bounded = row.at("limits_bounded").get<bool>();
    report.results.push_back(std::move(r));
  }
  return report;
}

// Paths are made absolute in the parent, so their meaning does not depend on the child's working
// directory.
Json folders_json(const std::vector<fs::path>& folders) {
  Json out = Json::array();
  for (const fs::path& f : folders) out.push_back(fs::absolute(f).string());
  return out;
}

std::vector<fs::path> folders_of(const Json& args) {
  std::vector<fs::path> out;
  // The senders leave the key out when there are no folders, so its absence means an empty list.
  if (const auto it = args.find("mesh_folders"); it != args.end())
    for (const Json& f : *it) out.emplace_back(f.get<std::string>());
  return out;
}

SimReport unavailable(std::string error) {
  SimReport report;
  report.engine = "mujoco";
  report.error = std::move(error);
  return report;
}

// Why the child gave no answer, as the end of a sentence about the file; empty
// when it returned.
std::string failure_of(const ChildOutcome& outcome, const ChildLimits& limits, const std::string& what) {
  switch (outcome.kind) {
    case ChildOutcome::Kind::Returned:
      return {};
    case ChildOutcome::Kind::TimedOut:
      // The cast makes 300.0 print as "300"; to_string on the double would give "300.000000".
      return what + " took longer than " + std::to_string(static_cast<long long>(limits.seconds)) +
             " s on this URDF and was stopped; the file is too large or malformed";
    case ChildOutcome::Kind::Raised:
      // The shift turns bytes into whole MB, rounding down: 2147483648 becomes 2048.
      if (outcome.error.value("out_of_memory", false))
        return what + " needed more than " + std::to_string(limits.memory_bytes >> 20) +
               " MB on this URDF and was stopped; the file is too large or malformed";
      return what + " failed on this URDF: " + outcome.error.value("type", std::string("error")) + ": " +
             outcome.error.value("message", std::string());
    case ChildOutcome::Kind::Died:
      // A negative exit code is a negated signal number, so -11 is passed to signal_name as 11.
      if (outcome.exit_code < 0)
        return what + " crashed on this URDF (" + signal_name(-outcome.exit_code) +
               "); the file is malformed or too large for it";
      return what + " ended with status " + std::to_string(outcome.exit_code) + " on this URDF";
  }
  // Reached only for a kind no case handles; the text must not be empty, since callers take an
  // empty result as success.
  return what + " failed";
}

}  // namespace

// Shared by the check and the export; fields not set here, such as memory_bytes, keep the defaults
// of ChildLimits.
ChildLimits isolated_check_limits() {
  ChildLimits limits;
  limits.seconds = 300.0;
  limits.kill_grace_seconds = 0.0;  // the engine keeps nothing worth an orderly end
  return limits;
}

SimReport simulate_urdf_isolated(const fs::path& urdf_path, const SimulateOptions& options) {
  Json args = Json::object();
  args["urdf"] = fs::absolute(urdf_path).string();
  args["samples"] = options.samples;
  args["motion_eps"] = bits(options.motion_eps);
  args["penetration_tol"] = bits(options.penetration_tol);
  // No set and an empty set stay distinct: the first leaves the key out, the second sends an empty
  // array, and simulate_urdf_entry restores the same difference.
  if (options.estimate_limits_for) {
    Json names = Json::array();
    for (const std::string& n : *options.estimate_limits_for) names.push_back(n);
    args["estimate_limits_for"] = std::move(names);
  }
  args["twin_state_budget"] = options.twin_state_budget;
  if (!options.mesh_folders.empty()) args["mesh_folders"] = folders_json(options.mesh_folders);
  const ChildLimits limits = isolated_check_limits();
  ChildOutcome outcome;
  // A standard exception from starting the child becomes an error report here, while
  // export_mjcf_isolated lets it reach its caller.
  try {
    outcome = run_isolated_entry({kSimulateUrdfEntry, std::move(args), {}}, limits);
  } catch (const std::exception& e) {
    return unavailable(std::string("the physics check could not be started: ") + e.what());
  }
  if (const std::string failed = failure_of(outcome, limits, "the physics engine"); !failed.empty())
    return unavailable(failed);
  try {
    return decode_report(outcome.value);
  } catch (const std::exception&) {
    return unavailable("the physics check returned an incomplete report");
  }
}

fs::path export_mjcf_isolated(const fs::path& urdf_path, const fs::path& out_path,
                              const std::vector<fs::path>& mesh_folders) {
  Json args = Json::object();
  args["urdf"] = fs::absolute(urdf_path).string();
  // An empty out_path travels as an empty string and skips fs::absolute, so export_mjcf can still
  // see that no path was given.
  args["out"] = out_path.empty() ? std::string() : fs::absolute(out_path).string();
  if (!mesh_folders.empty()) args["mesh_folders"] = folders_json(mesh_folders);
  const ChildLimits limits = isolated_check_limits();
  const ChildOutcome outcome = run_isolated_entry({kExportMjcfEntry, std::move(args), {}}, limits);
  // Exception types do not survive the process boundary, so this one is rebuilt from its name. It
  // must be tested before the general case below, which would turn it into a SimEngineError.
  if (outcome.kind == ChildOutcome::Kind::Raised && outcome.error.value("type", std::string()) == "MjcfUnavailableError")
    throw MjcfUnavailableError(outcome.error.value("message", std::string()));
  // Other raised errors keep their bare message; running out of memory falls through to
  // failure_of, whose text names the limit.
  if (outcome.kind == ChildOutcome::Kind::Raised && !outcome.error.value("out_of_memory", false))
    throw SimEngineError(outcome.error.value("message", std::string()));
  if (const std::string failed = failure_of(outcome, limits, "the MJCF export"); !failed.empty())
    throw SimEngineError(failed);
  return outcome.value.get<std::string>();
}

// The keys must match those simulate_urdf_isolated writes; only estimate_limits_for and
// mesh_folders may be absent, and at() throws for any other that is missing.
IsolatedReply simulate_urdf_entry(const Json& args, const std::string&) {
  SimulateOptions options;
  options.samples = args.at("samples").get<int>();
  options.motion_eps = from_bits(args.at("motion_eps"));
  options.penetration_tol = from_bits(args.at("penetration_tol"));
  if (args.contains("estimate_limits_for")) options.estimate_limits_for = args.at("estimate_limits_for").get<std::set<std::string>>();
  options.twin_state_budget = args.at("twin_state_budget").get<std::size_t>();
  options.mesh_folders = folders_of(args);
  return {encode_report(simulate_urdf(args.at("urdf").get<std::string>(), options)), {}};
}

// The reply is the path export_mjcf returned, as a plain JSON string that export_mjcf_isolated
// turns back into a path.
IsolatedReply export_mjcf_entry(const Json& args, const std::string&) {
  const std::string out = args.at("out").get<std::string>();
  return {Json(export_mjcf(args.at("urdf").get<std::string>(), out, {}, false, folders_of(args)).string()), {}};
}

}  // namespace kinemora::validate
