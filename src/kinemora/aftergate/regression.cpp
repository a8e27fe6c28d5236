/*
 * Reduces a gate verdict to one boolean per stage, stores that as a baseline file, and later
 * compares it with a fresh gate run. Saving goes from verdict to baseline to JSON text; checking
 * loads the file, runs the gate, and puts the fresh checks through the same stage_map, so both
 * sides are reduced by one rule. The report keeps both sides and the diffs, and works out its
 * flags and summary from them on each call.
 */
#include "kinemora/aftergate/regression.hpp"

#include "kinemora/aftergate/documents.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/utc_time.hpp"

namespace kinemora::aftergate {
namespace {

namespace fs = std::filesystem;

// The reference points into `d`, so it is good only while `d` lives.
const Json& required(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end()) throw ros2::MissingKeyError(std::string("baseline has no '") + key + "'");
  return *it;
}

std::string text_member(const Json& d, const char* key) {
  const Json& v = required(d, key);
  if (!v.is_string()) throw ros2::ArgumentError(std::string("baseline member '") + key + "' must be a text, got " + v.dump());
  return v.get<std::string>();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// Checks a passed, b passed, a failed give {"a": false, "b": true}: a keeps its first place but
// takes the later outcome.
Json stage_map(const std::vector<ros2::GateCheck>& checks) {
  Json out = Json::object();
  for (const ros2::GateCheck& c : checks) out[c.stage] = c.passed;  // keeps the first place, takes the last value
  return out;
}

Json RegressionBaseline::to_dict() const {
  return Json{{"robot_name", robot_name},
              {"recorded_at", recorded_at},
              {"stage_results", stage_results},
              {"overall_passed", overall_passed}};
}

RegressionBaseline RegressionBaseline::from_dict(const Json& d) {
  if (!d.is_object()) throw ros2::ArgumentError("a baseline must be a JSON object, got " + d.dump());
  RegressionBaseline b;
  b.robot_name = text_member(d, "robot_name");
  b.recorded_at = text_member(d, "recorded_at");
  const Json& stages = required(d, "stage_results");
  if (!stages.is_object()) {
    throw ros2::ArgumentError("baseline member 'stage_results' must be an object, got " + stages.dump());
  }
  // Outcomes are turned into real booleans here, so a baseline that held 1 is written back as
  // true.
  for (auto it = stages.begin(); it != stages.end(); ++it) b.stage_results[it.key()] = json_truthy(it.value());
  b.overall_passed = json_truthy(required(d, "overall_passed"));
  return b;
}

// The overall outcome is asked of the verdict itself; the stage map could not give it reliably,
// since it drops all but the last check of a stage.
RegressionBaseline RegressionBaseline::from_verdict(const ros2::VerdictReport& verdict,
                                                    std::chrono::system_clock::time_point at) {
  return RegressionBaseline{verdict.robot_name, utc_isoformat(at), stage_map(verdict.checks), verdict.passed()};
}

Json RegressionDiff::to_dict() const {
  return Json{{"stage", stage},
              {"was_passing", was_passing},
              {"now_passing", now_passing},
              {"is_regression", is_regression()},
              {"is_improvement", is_improvement()}};
}

// One regression is enough; improvements in other stages do not offset it.
bool RegressionReport::regressed() const {
  for (const RegressionDiff& d : diffs) {
    if (d.is_regression()) return true;
  }
  return false;
}

std::string RegressionReport::summary() const {
  std::vector<std::string> regressions, improvements;
  // A diff is never both, so a stage lands in at most one list; one that is unchanged, even if
  // still failing, lands in neither.
  for (const RegressionDiff& d : diffs) {
    if (d.is_regression()) regressions.push_back(d.stage);
    if (d.is_improvement()) improvements.push_back(d.stage);
  }
  if (regressions.empty() && improvements.empty()) return "no change since baseline";
  std::string out;
  if (!regressions.empty()) out = "REGRESSED: " + joined(regressions);
  if (!improvements.empty()) out += (out.empty() ? "" : "; ") + std::string("improved: ") + joined(improvements);
  return out;
}

Json RegressionReport::to_dict() const {
  Json list = Json::array();
  for (const RegressionDiff& d : diffs) list.push_back(d.to_dict());
  // `current_passed` and `regressed` are independent: a stage that failed in the baseline and
  // fails again makes no regression, though the run may not pass.
  return Json{{"baseline", baseline.to_dict()},
              {"current_passed", current.passed()},
              {"diffs", list},
              {"regressed", regressed()},
              {"summary", summary()}};
}

fs::path save_baseline(const ros2::VerdictReport& verdict, const fs::path& out_path) {
  // A bare file name has an empty parent path, so there is no folder to make.
  if (out_path.has_parent_path()) make_directories(out_path.parent_path());
  const RegressionBaseline baseline = RegressionBaseline::from_verdict(verdict);
  write_text_atomic(out_path, json_document_text(baseline.to_dict()));
  return out_path;
}

RegressionBaseline load_baseline(const fs::path& path) { return RegressionBaseline::from_dict(read_json_document(path)); }

RegressionReport check_regression(const fs::path& ws_dir, const ros2::StackPlan& plan, const fs::path& baseline_path,
                                  ros2::verify::Executor* executor) {
  RegressionBaseline baseline = load_baseline(baseline_path);
  gate::GateOptions options;
  options.executor = executor;
  ros2::VerdictReport current = gate::run_gate(ws_dir, plan, options);
  const Json now = stage_map(current.checks);
  std::vector<RegressionDiff> diffs;
  for (auto it = baseline.stage_results.begin(); it != baseline.stage_results.end(); ++it) {
    // The end test comes first because a stage missing from the fresh run has no value to read; it
    // then counts as failed.
    const auto fresh = now.find(it.key());
    diffs.push_back({it.key(), json_truthy(it.value()), fresh != now.end() && fresh->get<bool>()});
  }
  // A new stage is entered as not passing before, so it shows as an improvement when it passes and
  // as no change when it fails. Baseline {a: true, b: false} against a run {b: true, c: true} sums
  // up as "REGRESSED: a; improved: b, c".
  for (auto it = now.begin(); it != now.end(); ++it) {
    if (!baseline.stage_results.contains(it.key())) diffs.push_back({it.key(), false, it.value().get<bool>()});
  }
  // The moves come last because both loops above still read the baseline's stages.
  return RegressionReport{std::move(baseline), std::move(current), std::move(diffs)};
}

}  // namespace kinemora::aftergate
