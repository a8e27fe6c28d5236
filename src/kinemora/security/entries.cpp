/*
 * Maps entry names to handlers that unpack a JSON call, do the work and return an IsolatedReply.
 * The conversion handlers run the pipeline and flatten its result with conversion_result_json,
 * while the diagnostic ones wait, burn CPU time, report process state, or end in a signal, exit or
 * exception. Positional values go through arg, which throws when one is missing, and optional ones
 * through kwarg, which gives null instead.
 */
#include "kinemora/security/entries.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/validate/isolated_check.hpp"

namespace kinemora::security {
namespace {

// The returned reference points into call and lives only as long as it does. The message counts
// from one: index 0 is reported as argument 1.
const Json& arg(const Json& call, std::size_t index) {
  const Json& args = call.at("args");
  if (!args.is_array() || args.size() <= index)
    throw std::invalid_argument("missing positional argument " + std::to_string(index + 1));
  return args[index];
}

// Gives null both for an absent name and for one passed as null, so callers need a single is_null
// test. Each level is checked before it is indexed.
Json kwarg(const Json& call, const char* name) {
  if (call.contains("kwargs") && call["kwargs"].is_object() && call["kwargs"].contains(name))
    return call["kwargs"][name];
  return Json();
}

IsolatedReply convert_entry(const Json& call, const std::string&) {
  const std::filesystem::path input = arg(call, 0).get<std::string>();
  const std::filesystem::path out_dir = arg(call, 1).get<std::string>();
  // Null options select a default PipelineOptions; anything else has to parse through
  // options_from_json.
  const Json options = kwarg(call, "options");
  const auto result =
      pipeline::convert(input, out_dir, options.is_null() ? pipeline::PipelineOptions{} : pipeline::options_from_json(options));
  return {conversion_result_json(result), {}};
}

// Reads its arguments and shapes its reply exactly as convert_entry does, so the two differ only
// in the pipeline function they run.
IsolatedReply convert_monolith_auto_entry(const Json& call, const std::string&) {
  const std::filesystem::path input = arg(call, 0).get<std::string>();
  const std::filesystem::path out_dir = arg(call, 1).get<std::string>();
  const Json options = kwarg(call, "options");
  const auto result = pipeline::convert_monolith_auto(
      input, out_dir, options.is_null() ? pipeline::PipelineOptions{} : pipeline::options_from_json(options));
  return {conversion_result_json(result), {}};
}

// Missing fields come back as an empty array and an empty object, so both keys are present in the
// reply.
IsolatedReply echo_entry(const Json& call, const std::string&) {
  Json out = Json::object();
  out["args"] = call.value("args", Json::array());
  out["kwargs"] = call.value("kwargs", Json::object());
  return {out, {}};
}

// Takes fractional seconds. The thread is blocked meanwhile, so this uses up wall-clock time but
// hardly any CPU time, unlike spin_entry.
IsolatedReply sleep_entry(const Json& call, const std::string&) {
  std::this_thread::sleep_for(std::chrono::duration<double>(arg(call, 0).get<double>()));
  return {Json(), {}};
}

IsolatedReply spin_entry(const Json& call, const std::string&) {
  // One deadline is fixed before any thread starts, so all stop together however long starting
  // them takes. With arguments 1.5 and 2, two threads run for about 1.5 seconds and can use up to
  // 3 seconds of CPU time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(arg(call, 0).get<double>()));
  std::vector<std::thread> threads;
  for (int i = 0; i < arg(call, 1).get<int>(); ++i)
    threads.emplace_back([until] {
      // Volatile makes every increment a memory access the compiler has to keep.
      volatile unsigned long n = 0;
      while (std::chrono::steady_clock::now() < until) n = n + 1;
    });
  // Destroying a std::thread that is still joinable would terminate the process.
  for (auto& t : threads) t.join();
  return {Json(), {}};
}

// Null stands for both an unlimited resource and a failed query; a soft limit of 60 comes back as
// the number 60.
Json soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Json();
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

IsolatedReply process_entry(const Json&, const std::string&) {
  Json out = Json::object();
  out["pid"] = ::getpid();
  out["pgid"] = ::getpgrp();
  // Zero means that no parent-death signal is set.
  int death_signal = 0;
  ::prctl(PR_GET_PDEATHSIG, &death_signal);
  out["parent_death_signal"] = death_signal;
  Json fds = Json::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // The dot entries must be ruled out first, because std::stoi throws on them. The descriptor
      // opened for this listing is left out, as it exists only while the loop runs.
      if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
      fds.push_back(std::stoi(name));
    }
    ::closedir(dir);
  }
  out["descriptors"] = std::move(fds);
  Json limits = Json::object();
  limits["cpu_seconds"] = soft_limit(RLIMIT_CPU);
  limits["memory_bytes"] = soft_limit(RLIMIT_AS);
  limits["file_bytes"] = soft_limit(RLIMIT_FSIZE);
  limits["core_bytes"] = soft_limit(RLIMIT_CORE);
  out["limits"] = std::move(limits);
  return {out, {}};
}

// The null reply is reached only if the signal does not end the process, for instance when it is
// ignored or handled.
IsolatedReply signal_entry(const Json& call, const std::string&) {
  std::raise(arg(call, 0).get<int>());
  return {Json(), {}};
}

// std::_Exit does not return, so no reply is produced; destructors and atexit handlers do not run.
IsolatedReply exit_entry(const Json& call, const std::string&) { std::_Exit(arg(call, 0).get<int>()); }

// Both arguments are read before the type is examined, so a missing message surfaces as arg's own
// invalid_argument. A type name matching neither test becomes a runtime_error.
IsolatedReply raise_entry(const Json& call, const std::string&) {
  const std::string type = arg(call, 0).get<std::string>();
  const std::string message = arg(call, 1).get<std::string>();
  if (type == "InputTooLargeError") throw InputTooLargeError(message);
  if (type == "invalid_argument") throw std::invalid_argument(message);
  throw std::runtime_error(message);
}

// An empty list gives an empty array, not null.
Json joint_list(const std::vector<JointPrediction>& joints) {
  Json out = Json::array();
  for (const auto& j : joints) out.push_back(to_json(j));
  return out;
}

}  // namespace

// Paths are written as plain strings, and outputs and reports become objects keyed by name. Every
// key is set on each call; only the value of "gate" turns null when there is no gate summary.
Json conversion_result_json(const pipeline::ConversionResult& r) {
  Json out = Json::object();
  out["robot_name"] = r.robot_name;
  out["urdf_path"] = r.urdf_path.string();
  out["mesh_dir"] = r.mesh_dir.string();
  out["num_links"] = r.num_links;
  out["num_joints"] = r.num_joints;
  out["validation_warnings"] = r.validation_warnings;
  out["joints"] = joint_list(r.joints);
  out["loop_joints"] = joint_list(r.loop_joints);
  out["sensors"] = r.sensors;
  out["cut_planes"] = r.cut_planes;
  out["dropped_parts"] = r.dropped_parts;
  Json outputs = Json::object();
  for (const auto& [name, path] : r.outputs) outputs[name] = path.string();
  out["outputs"] = std::move(outputs);
  Json reports = Json::object();
  for (const auto& [name, report] : r.reports) reports[name] = report;
  out["reports"] = std::move(reports);
  out["gate"] = r.gate ? r.gate->to_dict() : Json();
  return out;
}

// The table is built once, on the first call, and that initialisation is thread-safe. Callers
// share the one const instance, so the reference stays valid until static destruction.
const IsolatedEntries& isolated_entries() {
  static const IsolatedEntries entries = {
      {"convert", convert_entry},
      {"convert_monolith_auto", convert_monolith_auto_entry},
      {ingest::kReadMeshEntry, ingest::read_mesh_entry},
      {ingest::kReadStepEntry, ingest::read_step_entry},
      {ingest::kExportSceneEntry, ingest::export_scene_entry},
      {validate::kSimulateUrdfEntry, validate::simulate_urdf_entry},
      {validate::kExportMjcfEntry, validate::export_mjcf_entry},
      {"diagnostic.echo", echo_entry},
      {"diagnostic.sleep", sleep_entry},
      {"diagnostic.spin", spin_entry},
      {"diagnostic.process", process_entry},
      {"diagnostic.signal", signal_entry},
      {"diagnostic.exit", exit_entry},
      {"diagnostic.raise", raise_entry},
  };
  return entries;
}

}  // namespace kinemora::security
