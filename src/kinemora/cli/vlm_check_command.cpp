// The `vlm-check` command: the vision second opinion's analysis on one input,
// printed, without reconciling or writing anything. Sends only when the
// environment opts in (vlm::read_vlm_settings).
#include <iomanip>
#include <sstream>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/loading.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/vlm/assist.hpp"

namespace kinemora::cli {

namespace {

// Each end is formatted on its own, so a limit the model left open shows as "?" while the other
// keeps its number: no minimum and a maximum of 1.57 give "[?, 1.6]".
std::string limits_text(const vlm::VlmJointOpinion& op) {
  auto one = [](const std::optional<double>& v) {
    if (!v) return std::string("?");
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << *v;
    return s.str();
  };
  return "[" + one(op.limit_min) + ", " + one(op.limit_max) + "]";
}

}  // namespace

int cmd_vlm_check(Namespace& args, Console& console) {
  vlm::VlmSettings settings;
  // The settings are read before the input is touched, so a bad setting or a missing opt-in ends
  // the command with status 1 before any part is loaded.
  try {
    settings = vlm::read_vlm_settings();
  } catch (const vlm::VlmSettingError& e) {
    console.err << "vlm unavailable: " << e.what() << "\n";
    return 1;
  }
  if (!settings.opted_in) {
    console.err << "vlm unavailable: set KINEMORA_USE_VLM=1 and ANTHROPIC_API_KEY (nothing is sent otherwise).\n";
    return 1;
  }
  const std::filesystem::path input = args.text("input");
  vlm::Analysis a;
  // Loading, joint derivation and the model's analysis share one handler: a std::exception from
  // any of them becomes one error line and status 1. The printing below therefore runs only with
  // an analysis that was returned.
  try {
    pipeline::PipelineOptions options;
    std::vector<AssemblyPart> parts = ingest::load_assembly(input, pipeline::load_options(options.input.environment));
    ingest::normalize_assembly(parts);
    options.derivation.vlm_assist = false;  // this command asks the model itself, once
    pipeline::JointStageOutputs out;
    // The parts are handed over by move and must not be read after this call; the links and joints
    // it returns are what the analysis looks at.
    auto [links, joints] = pipeline::run_joint_stage(input, std::move(parts), options.derivation, out,
                                                     pipeline::default_services().derive);
    const vlm::MessagesClient client;
    vlm::AssistOptions o;
    o.model = args.opt_text("model");
    o.source_name = input.filename().string();
    a = vlm::analyze_assembly(links, joints, client, o);
  } catch (const std::exception& e) {
    console.err << "error: vlm-check failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  const Json& m = a.meta;
  out << "model: " << m.at("model").get<std::string>() << "  calls: " << m.at("calls").get<int>()
      << "  images: " << m.at("images").get<int>() << "  candidates: " << m.at("candidates").get<int>() << "\n";
  if (m.contains("host"))
    out << "sent: " << m.at("images").get<int>() << " image(s), " << m.at("bytes").get<std::size_t>()
        << " bytes, " << m.at("candidates").get<int>() << " candidate(s) to " << m.at("host").get<std::string>()
        << "\n";
  // An analysis can also end early by returning an error in its metadata instead of throwing. That
  // is printed after the call figures, no opinions follow, and the status stays 0.
  if (m.contains("error")) {
    out << "stopped: " << m.at("error").get<std::string>() << "\n";
    return 0;
  }
  for (const auto& child : a.order) {
    // The order list decides the printing order, and at() demands an opinion for each child it
    // names.
    const auto& op = a.opinions.at(child);
    // The actuated flag has three states, with "?" for no answer. The fixed notation is undone at
    // the end because the stream belongs to the console and outlives this line.
    out << "  " << child << ": " << op.joint_type << " axis=" << op.axis_label << " actuated="
        << (op.actuated ? (*op.actuated ? "true" : "false") : "?") << " limits=" << limits_text(op)
        << " conf=" << std::fixed << std::setprecision(2) << op.confidence << std::defaultfloat;
    if (!op.part_semantics.empty()) out << " (" << op.part_semantics << ")";
    out << "\n";
    if (!op.rationale.empty()) out << "      " << op.rationale << "\n";
  }
  if (!m.at("notes").get<std::string>().empty()) out << "notes: " << m.at("notes").get<std::string>() << "\n";
  return 0;
}

}  // namespace kinemora::cli
