/*
 * Questions the host about its simulator and ROS 2 tools, then turns the answers into issues.
 * check_environment passes the plan and the result of gather_probe to evaluate_probe, which itself
 * asks the host nothing. The probe's optional fields join the two halves: an absent value means
 * the question was not asked or got no usable answer, and no rule fires on it. Host contact goes
 * through HostAccess, so scripted answers take the same path as those of real_host.
 */
#include "kinemora/ros2/verify/preflight.hpp"

#include <system_error>

#include "kinemora/isolated.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/ros2/verify/ros2_cli.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOutputChars = 300;
// Stored in place of output when `run` gave no result, which keeps that case apart from a program
// that ran and printed nothing.
constexpr std::string_view kDidNotComplete = "command did not complete";
// The dot straight after the digits keeps out sibling libraries such as libgz-transport13-log.so,
// and `sort -u` folds libgz-transport13.so and libgz-transport13.so.13 into one entry. A pipeline
// by default reports its last command's status, so a grep without matches still gives a
// successful, empty listing.
constexpr std::string_view kTransportListing =
    "ldconfig -p | grep -oE 'lib(gz|ignition)-transport[0-9]+\\.so' | sort -u";

// Group 1 is the family and group 2 the major: "libgz-transport13.so.13" gives "gz" and "13".
const Regex& transport_major_re() {
  static const Regex re(R"(lib(gz|ignition)-transport(\d+))");
  return re;
}

// The core library's line of the linker cache, keyed to the program the
// probe really runs: both generations' core libraries can be installed at
// once, and accepting either name would take whichever comes first.
Regex sim_core_lib_re(std::string_view sim_bin) {
  const std::string name = sim_bin == "gz" ? "gz-sim" : "ignition-gazebo";
  // Group 1 is the file the cache points to: "libgz-sim8.so.8 (libc6,x86-64) =>
  // /usr/lib/libgz-sim8.so.8" yields "/usr/lib/libgz-sim8.so.8". Digits must be followed directly
  // by ".so", so plugin libraries with a longer name do not match.
  return Regex("lib" + name + R"(\d+\.so(?:\.\S+)? \(.*\) => (\S+))");
}

// Decoding first makes `n` count code points, so the cut cannot fall inside a multi-byte
// character.
std::string first_chars(std::string_view text, std::size_t n) {
  const std::u32string decoded = decode_utf8_lossy(text);
  return encode_utf8(std::u32string_view(decoded).substr(0, n));
}

// Folds "did not run" and "ran but failed" into one empty result, for callers that only need the
// output of a success.
std::optional<ProcessResult> run_ok(const HostAccess& host, const std::vector<std::string>& cmd) {
  auto r = host.run(cmd, {});
  if (!r || r->returncode != 0) return std::nullopt;
  return r;
}

std::optional<std::string> ros_gz_bridge_transport_major(const HostAccess& host) {
  const auto prefix = run_ok(host, ros2_command("pkg prefix", {"ros_gz_bridge"}));
  if (!prefix) return std::nullopt;
  // A prefix of /opt/ros/humble leads to /opt/ros/humble/lib/ros_gz_bridge/parameter_bridge, the
  // executable whose links show the bridge's generation.
  const fs::path bridge = fs::path(read_pkg_prefix(prefix->out)) / "lib" / "ros_gz_bridge" / "parameter_bridge";
  if (!host.is_file(bridge)) return std::nullopt;
  return transport_major_of(host, bridge.string());
}

std::optional<std::string> sim_core_transport_major(const HostAccess& host, std::string_view sim_bin) {
  const auto cache = run_ok(host, {"bash", "-lc", "ldconfig -p"});
  if (!cache) return std::nullopt;
  const auto line = sim_core_lib_re(sim_bin).search(cache->out);
  if (!line) return std::nullopt;
  // `ldd` is asked about the core library file, not about the program found on PATH.
  return transport_major_of(host, std::string(line->group(1)));
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

// Debian package names cannot hold underscores: "humble" and "gz_ros2_control" become
// "ros-humble-gz-ros2-control".
std::string apt_name(const std::string& distro, std::string package) {
  for (char& c : package)
    if (c == '_') c = '-';
  return "ros-" + distro + "-" + package;
}

}  // namespace

Json PreflightIssue::to_dict() const {
  Json d = Json::object();
  d["check"] = check;
  d["blocking"] = blocking;
  d["message"] = message;
  return d;
}

HostAccess real_host() {
  HostAccess host;
  host.run = [](const std::vector<std::string>& cmd, const Environment& env) -> std::optional<ProcessResult> {
    if (cmd.empty()) return std::nullopt;
    const auto program = find_on_path(cmd.front());
    if (!program) return std::nullopt;
    ProgramRequest request{.argv = cmd, .limits = {.seconds = kPreflightTimeoutS}, .env = env};
    // Starting the resolved path makes the program that runs the very one the lookup found.
    request.argv.front() = program->string();
    const ProgramOutcome outcome = run_program(request);
    // A non-zero exit is still a result, because the version check reports what a failing program
    // printed.
    if (!outcome.started || outcome.timed_out) return std::nullopt;
    return ProcessResult{outcome.exit_code, outcome.out, outcome.err};
  };
  host.on_path = [](std::string_view program) { return find_on_path(program).has_value(); };
  host.is_file = [](const fs::path& p) {
    // With an error code, a path that cannot be examined answers false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  return host;
}

std::vector<std::string> control_plugin_candidates(std::string_view sim) {
  // The order is part of the contract: gather_probe stops at the first name that resolves, and
  // evaluate_probe takes the front one as the package the description loads.
  if (sim == "gz") return {"gz_ros2_control", "ign_ros2_control"};
  for (const auto& [name, package] : kGazeboControlPluginPackage)
    if (name == sim) return {std::string(package)};
  return {"gazebo_ros2_control"};
}

std::optional<std::string> transport_major_of(const HostAccess& host, const std::string& binary_path) {
  const auto linked = run_ok(host, {"ldd", binary_path});
  if (!linked) return std::nullopt;
  const auto m = transport_major_re().search(linked->out);
  if (!m) return std::nullopt;
  // Keeps the family in the text, so the result is "ignition-transport11" or "gz-transport13" and
  // two results can be compared as plain strings.
  return std::string(m->group(1)) + "-transport" + std::string(m->group(2));
}

EnvironmentProbe gather_probe(const StackPlan& plan, const HostAccess& host) {
  const bool gz = plan.sim == "gz";
  std::string sim_bin = "gazebo";
  // `gz` wins when both programs are installed. With neither, the name falls back to "gz", whose
  // lookup below then fails and leads to the sim_launchable issue.
  if (gz) sim_bin = host.on_path("gz") ? "gz" : host.on_path("ign") ? "ign" : "gz";

  EnvironmentProbe probe;
  probe.sim_binary_on_path = host.on_path(sim_bin);
  if (probe.sim_binary_on_path) {
    std::vector<std::string> query = {sim_bin, "--version"};
    if (sim_bin == "gz") query = {"gz", "sim", "--version"};
    if (sim_bin == "ign") query = {"ign", "gazebo", "--version"};
    // gz answers with the Fortress tools' configuration path emptied, so a
    // path an ign install left behind cannot fail a healthy gz.
    Environment env;
    if (sim_bin == "gz") env["IGN_CONFIG_PATH"] = "";
    const auto answer = host.run(query, env);
    probe.sim_version_check_ok = answer && answer->returncode == 0;
    // Error output is preferred whenever there is any, even after a successful exit; standard
    // output is used only when it is empty.
    probe.sim_version_check_output =
        !answer ? std::string(kDidNotComplete) : first_chars(answer->err.empty() ? answer->out : answer->err, kOutputChars);
  }

  probe.ros2_on_path = host.on_path(kRos2Program);
  if (probe.ros2_on_path) {
    // Set before the loop so that "asked, and no candidate resolved" stays distinct from the
    // absent value left when `ros2` is not on PATH.
    probe.control_plugin_resolvable = false;
    for (const std::string& package : control_plugin_candidates(plan.sim)) {
      if (!run_ok(host, ros2_command("pkg prefix", {package}))) continue;
      probe.control_plugin_resolvable = true;
      probe.control_plugin_package = package;
      break;
    }
  }

  if (const auto listing = run_ok(host, {"bash", "-lc", std::string(kTransportListing)})) {
    probe.transport_majors = stripped_lines(listing->out);
  }
  // Both generation lookups apply to Gazebo Sim only. The first needs `ros2` to find the bridge,
  // and the second needs `sim_bin` to name a program that exists, since it selects the core
  // library.
  if (gz && probe.ros2_on_path) probe.ros_gz_bridge_transport_major = ros_gz_bridge_transport_major(host);
  if (gz && probe.sim_binary_on_path) probe.sim_core_transport_major = sim_core_transport_major(host, sim_bin);
  return probe;
}

EnvironmentProbe gather_probe(const StackPlan& plan) { return gather_probe(plan, real_host()); }

std::vector<PreflightIssue> evaluate_probe(const StackPlan& plan, const EnvironmentProbe& probe) {
  std::vector<PreflightIssue> issues;
  const bool gz = plan.sim == "gz";
  const std::string& distro = plan.distro;

  // An absent optional does not equal false, so the comparison below reports a version check that
  // failed but stays silent about one that never ran.
  if (!probe.sim_binary_on_path) {
    issues.push_back({"sim_launchable", true,
                      std::string(gz ? "Gazebo Sim" : "Gazebo Classic") + " is not installed in this environment (no '" +
                          (gz ? "gz" : "gazebo") + "' -- or, for Gazebo Sim, 'ign' -- on PATH)."});
  } else if (probe.sim_version_check_ok == false) {
    issues.push_back({"sim_launchable", true,
                      "a Gazebo Sim/Classic version smoke test failed: " + probe.sim_version_check_output});
  }

  const std::vector<std::string> candidates = control_plugin_candidates(plan.sim);
  if (!probe.ros2_on_path) {
    issues.push_back({"control_plugin", true, "'ros2' is not on PATH -- cannot verify controller-plugin availability."});
  } else if (probe.control_plugin_resolvable == false) {
    std::vector<std::string> apt;
    for (const std::string& c : candidates) apt.push_back(apt_name(distro, c));
    // An unresolved plugin blocks only when the plan has controllers; otherwise the same message
    // is a warning.
    issues.push_back(
        {"control_plugin", !plan.controllers.empty(),
         "the " + plan.sim + " ros2_control hardware plugin (" + joined(candidates, " / ") +
             ") is not resolvable via `ros2 pkg prefix` -- controller_manager won't come up for a robot with movable "
             "joints, and the build gate reports this as 'missing dep/plugin'. Install it with `sudo apt install " +
             joined(apt, " or ") +
             "`. If you have ALREADY installed it, this almost always means ROS 2 isn't sourced in the environment "
             "this app was launched from -- run `source /opt/ros/" +
             distro +
             "/setup.bash` (and your workspace's `install/setup.bash`) in the terminal you start the app from, then "
             "it will resolve."});
  } else if (probe.control_plugin_resolvable == true && probe.control_plugin_package) {
    // The first candidate is the package the generated description names.
    const std::string& registry = candidates.front();
    // For "gz" with only ign_ros2_control resolving, the front candidate is gz_ros2_control and
    // the warning is raised. A simulator with a single candidate cannot get here with a probe from
    // gather_probe, because the resolved name is the front one.
    if (*probe.control_plugin_package != registry) {
      issues.push_back(
          {"control_plugin", false,
           "only " + *probe.control_plugin_package + " (the Fortress-era name) resolves via `ros2 pkg prefix`, but the "
           "generated description loads its hardware plugin from " + registry +
           " -- controller_manager may not come up until " + registry + " is installed (`sudo apt install " +
           apt_name(distro, registry) + "`) or the description is pointed at " + *probe.control_plugin_package + "."});
    }
  }

  // Entries are distinct after `sort -u`, so two of them mean two majors or two families, such as
  // libgz-transport13.so beside libignition-transport11.so. This alone proves no mismatch, hence a
  // warning.
  if (probe.transport_majors.size() > 1) {
    issues.push_back(
        {"transport_consistency", false,
         "multiple Gazebo Transport majors installed side by side (" + joined(probe.transport_majors, ", ") +
             ") -- if entities never spawn (spawn tool stuck 'Requesting list of world names') despite the sim server "
             "itself launching cleanly, this cross-version mismatch is the likely cause (not fixable by generated "
             "launch files; a host install issue)."});
  }

  const auto& bridge = probe.ros_gz_bridge_transport_major;
  const auto& core = probe.sim_core_transport_major;
  // Both sides must be known: an absent or empty value counts as no evidence.
  // "ignition-transport11" against "gz-transport13" raises the issue, and equal strings pass.
  if (bridge && core && !bridge->empty() && !core->empty() && *bridge != *core) {
    issues.push_back(
        {"ros_gz_generation_match", false,
         "the installed ros_gz bridge is built against " + *bridge + ", but the gz sim on PATH is built against " +
             *core +
             " -- different Gazebo Transport generations. Both sides will launch and LOOK fine, but ROS<->Gazebo "
             "topics (cmd_vel, odometry, clock, ...) silently fail to bridge -- the only symptom is 'Unknown message "
             "type [N]' spam buried in the bridge's own log, and e.g. a drone's motors never receive a command. "
             "Install the bridge built for this gz-sim generation: `sudo apt install ros-" +
             distro + "-ros-gzharmonic` (this REPLACES ros-" + distro +
             "-ros-gz, which is built for the older Fortress generation)."});
  }
  return issues;
}

std::vector<PreflightIssue> check_environment(const StackPlan& plan, const HostAccess& host) {
  return evaluate_probe(plan, gather_probe(plan, host));
}

std::vector<PreflightIssue> check_environment(const StackPlan& plan) { return check_environment(plan, real_host()); }

}  // namespace kinemora::ros2::verify
