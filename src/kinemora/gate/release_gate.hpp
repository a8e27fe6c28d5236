#pragma once
// The release gate: a generated workspace and its plan judged stage by stage
// ("static", "build", "bringup", "physical", "control", "mission"). The
// first failing check ends the report; a stage that cannot be judged here is
// a failed check whose message begins "skipped: ". Expected failures are
// checks, never exceptions; a collaborator's exception reaches the caller.
//
// A failing build is classified and, while the repair budget lasts, given one
// repair attempt: the class's deterministic handler (a rebuild follows only
// when it changed the workspace), else, when allowed, the language model's
// diagnosis, reported and never applied.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/stacks.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "kinemora/ros2/verify/executor.hpp"
#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/ros2/verify/repair.hpp"

namespace kinemora::gate {

// Trailing characters (code points) of a build or launch log kept as evidence.
inline constexpr std::size_t kLogEvidenceTailChars = 4000;

// The proposal of a failed build's output (propose_fix by default).
using ProposeFn = std::function<std::optional<Json>(std::string_view evidence)>;

struct GateOptions {
  ros2::verify::Executor* executor = nullptr;  // none: a fresh SubprocessExecutor
  int repair_budget = 2;                       // repair attempts; at most budget + 1 builds
  bool use_llm_fallback = true;
  std::optional<std::vector<std::string>> launch_args;
  std::optional<ros2::TaskSpec> task;
  ProposeFn propose;                                       // empty: propose_fix
  std::optional<ros2::verify::HostAccess> preflight_host;  // empty: this host
};

ros2::VerdictReport run_gate(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan, const GateOptions& options = {});

// The failed "build" check: class (or "unclassified"), the message as given,
// evidence {"repairs_attempted", "build_log_tail"}.
ros2::GateCheck build_failure_check(const std::optional<std::string>& taxonomy_class, const std::string& message,
                                    const std::vector<ros2::verify::RepairAction>& repairs_log,
                                    std::string_view evidence_text);

// One repair attempt after a failed build; nullopt when a handler changed the
// workspace (build again), else the build stage's final check.
std::optional<ros2::GateCheck> attempt_build_repair(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan,
                                                    const std::optional<std::string>& taxonomy_class,
                                                    std::string_view evidence,
                                                    std::vector<ros2::verify::RepairAction>& repairs_log,
                                                    bool use_llm_fallback, const ProposeFn& propose = {});

}  // namespace kinemora::gate
