#pragma once
// The subcommand handlers of tarvell-urdf.
//
// Every handler takes the parsed arguments and the console, prints its report
// on the console's out stream and its "error..." lines on the err stream, and
// returns the exit code: 0 success; 1 a failure reported by an "error: "
// line, a check that did not pass, or a command whose subsystem is not part
// of this build; 2 an expected error printed as "error [<code>]: <message>";
// 3 a result that does not pass. A failure outside the call a handler wraps
// is not caught and reaches the caller of main.
//
// Handlers whose subsystem this build lacks parse their options fully and
// then print "error: <command>: not available in this build yet" and
// return 1 (`not_available`).
#include <string>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int cmd_convert(Namespace& args, Console& console);
int cmd_apply(Namespace& args, Console& console);
int cmd_convert_multipose(Namespace& args, Console& console);
int cmd_onshape(Namespace& args, Console& console);
int cmd_ingest(Namespace& args, Console& console);
int cmd_sw_build(Namespace& args, Console& console);
int cmd_sw(Namespace& args, Console& console);
int cmd_audit(Namespace& args, Console& console);
int cmd_doctor(Namespace& args, Console& console);
int cmd_import(Namespace& args, Console& console);
int cmd_perform(Namespace& args, Console& console);
int cmd_calibrate(Namespace& args, Console& console);
int cmd_vlm_check(Namespace& args, Console& console);
int cmd_retrain(Namespace& args, Console& console);
int cmd_unit_create(Namespace& args, Console& console);
int cmd_unit_rebuild(Namespace& args, Console& console);
int cmd_unit_list(Namespace& args, Console& console);
int cmd_twin_check(Namespace& args, Console& console);
int cmd_version_diff(Namespace& args, Console& console);
int cmd_change_gate(Namespace& args, Console& console);
int cmd_change_approve(Namespace& args, Console& console);
int cmd_change_list(Namespace& args, Console& console);
// The ROS 2 commands over this build's services (ros2_commands.hpp).
int cmd_ros2(Namespace& args, Console& console);
int cmd_describe(Namespace& args, Console& console);
int cmd_ros2_preview(Namespace& args, Console& console);
int cmd_ros2_regress(Namespace& args, Console& console);
int cmd_ros2_ci_gate(Namespace& args, Console& console);
int cmd_ros2_portability(Namespace& args, Console& console);
int cmd_ros2_telemetry(Namespace& args, Console& console);
int cmd_ros2_sim2real(Namespace& args, Console& console);

// The handler of a command whose subsystem is not part of this build.
Handler not_available(const std::string& command);

}  // namespace kinemora::cli
