// `rl-export`: one conversion with a USD model, then the randomization
// spec, the Isaac Lab scaffold (pointing at the USD path, written or not)
// and the teleoperation rig under <output>/rl. Only the conversion is
// guarded; a writer's error ends the program after what was written.
#include <exception>

#include "kinemora/cli/design_sync_commands.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/rl/isaac_lab.hpp"
#include "kinemora/rl/randomization.hpp"
#include "kinemora/rl/teleop.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int cmd_rl_export(Namespace& args, Console& console, const ConversionServices& steps) {
  const fs::path out_dir = args.text("output");
  pipeline::PipelineOptions options;
  options.derivation.robot_class = args.opt_text("robot_class");
  options.output.formats.insert(formats::kUsd);
  options.record.write_review = false;
  options.record.log_dataset = false;
  pipeline::ConversionResult result;
  try {
    result = steps.convert(args.text("input"), out_dir, options);
  } catch (const std::exception& e) {
    console.err << "error: rl-export failed: " << e.what() << "\n";
    return 1;
  }
  const std::optional<fs::path> usd = result.output(formats::kUsd);
  const fs::path usd_path = usd ? *usd : out_dir / (result.robot_name + formats::format_info(formats::kUsd).suffix);
  // The scaffold is run by Isaac Lab from wherever the user starts it, so
  // the USD it spawns is named absolutely, as sync stores its CAD source.
  const std::string usd_text = pipeline::stored_source(usd_path.string());
  const fs::path rl_dir = out_dir / "rl";
  const rl::RandomizationSpec spec = rl::build_randomization(result);
  const rl::IsaacLabFiles env = rl::export_isaac_lab_env(result, usd_text, rl_dir, spec);
  const rl::TeleopFiles teleop = rl::export_teleop(result, rl_dir);
  auto& out = console.out;
  out << "[OK] RL/VLA assets for '" << result.robot_name << "' -> " << rl_dir.string() << "\n"
      << "  randomization: " << env.randomization.filename().string() << " (" << spec.joints.size() << " joints, "
      << spec.links.size() << " links)\n"
      << "  isaac lab env: " << env.env_cfg.filename().string() << "  (SCAFFOLD \u2014 rewards/obs are TODO)\n"
      << "  teleop:        " << teleop.driver.filename().string() << " + " << teleop.mapping.filename().string()
      << "\n";
  if (!usd) out << "  note: USD not emitted (install 'usd-core'); env references the expected path.\n";
  return 0;
}

}  // namespace kinemora::cli
