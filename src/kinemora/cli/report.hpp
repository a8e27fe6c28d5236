#pragma once
// The shared parts of the conversion commands' console reports.
//
// print_validation(result, out): "  validation (<n> issue(s)):" and one
// "    - <warning>" line per warning, or "  validation: clean" when there is
// none.
//
// print_counts(result, out): "  links: <l>  joints: <j>", the URDF's counts;
// when the URDF has more joints than the inferred joints between parts, the
// line says how many it adds and names only what is there: the anchor to
// "world" (the written URDF has that link), the joints through the helper
// links of ball and planar joints (two each), parts no joint reached.
//
// print_joint_report(joints, gate, out): "  joints: <n> between parts, <m>
// movable (<a> motorized, <p> passive, <u> intent unknown)" (movable: every
// joint of a moving kind), then per joint "    <mark> <parent> -> <child>
// [<kind>, <tag>]": mark "*" for a moving kind, a blank for fixed; tag
// "fixed", or for a moving joint "motor" / "passive" / "motor?" (actuation
// true / false / unknown); a moving joint with an axis adds " axis=(<x>, <y>,
// <z>)" with signed two-decimal components; a revolute or prismatic joint
// " limits=[<lo>, <hi>]" as the URDF has them (its own or the URDF's
// defaults, shortest round-trip numbers); then the gate's decision for the
// joint, "  " + review::decision_text (why it was accepted, or why it goes to
// review, and what it still needs).
//
// print_review_decisions(gate, out): per decision the gate sends to a person,
// "    - <parent> -> <child> (<kind>, conf <c .2f>): <why>", the why being
// the reasons then "needs <item>" per missing input, joined by "; ".
//
// print_written(result, out, asked): one line per format or package written
// besides the URDF ("  sdf:     <path>", mjcf, usd, drake, world, ros2,
// moveit; a side file `asked` wanted that was not made says why: "  mjcf:
// skipped (MJCF export failed; see the validation lines)" or "... is not in
// this build yet"), "  diff-drive: <path> (also <package copy>)", then the files of writers
// this build does not have ("  <name>: <path>"), then "  also:    " and the
// meshes folder and the side files beside the URDF that are on disk
// (<robot>.simspec.json, .provenance.json, .original.glb).
//
// print_rotation(result, out): when the conversion turned its input,
// "  rotation: <summary>; coordinates below are in the turned frame" and
// "           matrix [[a, b, c], [d, e, f], [g, h, i]]" (shortest round-trip
// numbers); nothing when the input kept its frame. Then, when the input
// was turned or moved, "  transform: <summary>" (orient::transform_report:
// the turn and the grounding shift, output = rotation * input + translation).
//
// print_mass(result, out): from the result's "mass" report, "  mass:
// <kg> kg, the sum of the URDF's <n> link masses" (three decimals, three
// significant digits below 0.1 kg); with its "density" rules, "
// density: <n> with the input's own mass, <n> by part name from the density
// catalog, <n> at --material '<name>' (<d> kg/m^3), <n> at the default <d>
// kg/m^3 ..." (only the rules that weighed a part), and a hint line naming
// --material when a part fell back to the default density. Nothing without
// the report.
//
// print_ros_next_steps(result, out): when a ROS 2 description package was
// written, how to build and view it: "  next:    cd <folder> && colcon build
// --packages-select <package> [<moveit package>]", "           source
// install/setup.bash && ros2 launch <package> display.launch.py", and with a
// MoveIt package beside it its demo launch; every word shell-quoted.
//
// print_upload_corpus(result, out, offers_switch): when the conversion added
// rows to the upload corpus (outside the output folder), "  corpus:  <file>
// (+<n> joint row(s) ...; --no-upload-corpus leaves it out)"; without
// `offers_switch` (a command that has no such option) the line ends at
// "kept on this machine)".
//
// Nothing is caught; lines go to `out` only.
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::cli {

using pipeline::ConversionResult;

// The kind texts that count as movable: every kind but "fixed".
const std::set<std::string>& moving_kinds();

// x with an explicit sign and two decimals ("+0.50", "-1.00").
std::string signed_fixed2(double x);

void print_validation(const ConversionResult& result, std::ostream& out);
void print_written(const ConversionResult& result, std::ostream& out,
                   const pipeline::PipelineOptions* asked = nullptr);
void print_counts(const ConversionResult& result, std::ostream& out);
void print_joint_report(const std::vector<JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out);
void print_review_decisions(const review::GateSummary& gate, std::ostream& out);
void print_rotation(const ConversionResult& result, std::ostream& out);
void print_mass(const ConversionResult& result, std::ostream& out);
void print_ros_next_steps(const ConversionResult& result, std::ostream& out);
void print_upload_corpus(const ConversionResult& result, std::ostream& out, bool offers_switch = true);

// Text in single quotes as a Python dict shows it in the summary lines
// ({'fixed': 12, ...}): quotes, backslashes and control characters escaped,
// so log or corpus content cannot drive the terminal.
std::string single_quoted(const std::string& text);

}  // namespace kinemora::cli
