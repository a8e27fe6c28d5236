/*
 * Turns a table of Command records into a parser, then runs the handler the command line selects.
 * An `<id>_command()` function ties a name and help line to a handler and to an options function
 * that registers the command's arguments. command_list.hpp is included twice, first to declare
 * those functions and then to call them, so one list fixes both which commands exist and their
 * order. main parses argv and either returns the exit code parsing produced or hands the filled
 * Namespace to the handler stored in it. Small helpers keep options shared between commands the
 * same in spelling, default and help.
 */
#include "kinemora/joints/calibration.hpp"
#include "kinemora/cli/commands.hpp"

#include <iostream>

#include "kinemora/cli/design_sync_commands.hpp"
#include "kinemora/cli/handlers.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/review/templates.hpp"
#include "kinemora/version.hpp"

namespace kinemora::cli {

// Every command's definition: here for most, in a file of its own for some.
#define KINEMORA_CLI_COMMAND(id) Command id##_command();
#include "kinemora/cli/command_list.hpp"
#undef KINEMORA_CLI_COMMAND

namespace {

// Copies the characters into a std::string before they become an ArgValue, so a default does not
// lean on the caller's pointer. The pointer must not be null, because std::string cannot be built
// from one.
ArgValue S(const char* text) { return std::string(text); }
ArgValue I(long long v) { return v; }
ArgValue R(double v) { return v; }
// The default of an option that has none. It differs from S(""), which is a real but empty text,
// so a handler can tell "not given" from a value and choose its own fallback, such as a robot name
// taken from the input file.
const ArgValue NONE{};

using VT = ValueType;
using Flags = std::vector<std::string>;
using Choices = std::vector<std::string>;

// Names the default in words, while output() sets it as a value. Change both together, and also
// the help texts that perform and project-init pass in, which say "default: out" themselves.
const char* kOutputHelp = "Output directory (default: out).";
// Every suffix the loader reads (ingest/loader.hpp), CAD first.
const char* kConvertInputHelp = "Input CAD/mesh file (STEP/STP, IGES/IGS, STL, OBJ, PLY, OFF, 3MF, glTF/GLB, DAE).";
// Shared by every command here that takes --no-collision, so the wording has to stay true for file
// conversion, two-pose, assembly and package input alike.
const char* kNoCollisionHelp =
    "Skip collision mesh generation: no collision meshes are made, and each link's collision reuses its visual "
    "mesh.";
const char* kNoZipHelp = "Do not write the package ZIP.";
const char* kNoReviewHelp = "Do not write the human-review JSON.";
const char* kNoLogHelp =
    "Do not append to the dataset log (dataset/conversions.jsonl in the output folder; the upload corpus has "
    "its own switch).";
const char* kSimplifyHelp = "Decimate dense visual meshes.";
const char* kMaxFacesHelp = "Face budget per mesh when simplifying.";
// Used by convert, which may append the not-in-this-build note, and by sw-build, which shows it as
// it stands. It should therefore read as complete sentences either way.
const char* kRos2Help =
    "Also emit a launchable ROS2 description package. Without it, the package comes only with a MoveIt "
    "config and with a robot that gets one by default (a stationary arm/manipulator).";
const char* kGazeboControlHelp =
    "With --ros2: inject the gazebo_ros2_control plugin so a spawned robot can actually be commanded, not just "
    "rendered.";
const char* kProjectDirHelp = "A project directory created by 'project-init'.";
const char* kWsDirHelp = "Path to a generated <robot>_ws/ workspace.";
const char* kPlanHelp = "The StackPlan JSON the workspace was generated from.";
const char* kLiveNativeHelp =
    "Actually launch and observe bringup.launch.py on this box's own ROS 2/Gazebo install (LiveSubprocessExecutor) "
    "instead of the default no-op executor. Prints a preflight diagnosis first.";
const char* kMeshDirHelp = "Extra directory to search for meshes a package:// URI can't resolve (repeatable).";
const char* kNoSimCheckHelp = "Skip the headless physics smoke check on the repaired URDF.";

// A handler of the commands that convert, on the real conversion roads.
Handler with_conversion_services(int (*handler)(Namespace&, Console&, const ConversionServices&)) {
  // The lambda holds the function pointer by value, so the Handler stays valid after this call
  // returns. The services are fetched when the command runs, not when the table is built, so
  // printing the help listing does not ask for them. The pointer is called without a check and
  // must not be null.
  return [handler](Namespace& args, Console& console) {
    return handler(args, console, default_conversion_services());
  };
}

// The help of an option whose stage this build may not have: it says so when
// the stage is missing, so the text holds for the build that prints it.
std::string built_or_not(const std::string& help, bool built) {
  // The note is joined on with only its own leading space, so `help` should end in a full stop:
  // "Also emit an MJCF/MuJoCo model." becomes "Also emit an MJCF/MuJoCo model. Not in this build
  // yet: ...".
  return built ? help : help + " Not in this build yet: the run says so and goes on.";
}

// The second argument changes the wording only; the default stays "out" whatever the text says. A
// command with another default, such as apply, has to register -o/--output itself.
void output(Parser& p, const char* help = kOutputHelp) { p.value({"-o", "--output"}, S("out"), help); }
// Each command that calls this also registers --simplify, which the help text relies on: the
// budget is described as applying only when simplifying.
void max_faces(Parser& p) { p.value({"--max-faces"}, I(8000), kMaxFacesHelp, VT::Integer); }

void mesh_dir(Parser& p) {
  // Filled in by hand because the option is of kind Append: the flag may be repeated, and
  // `--mesh-dir a --mesh-dir b` gives two directories to search instead of the second replacing
  // the first. No default is set here.
  ArgSpec a;
  a.flags = {"--mesh-dir"};
  a.kind = ArgKind::Append;
  a.metavar = "DIR";
  a.help = kMeshDirHelp;
  p.add(a);
}

void plan_required(Parser& p, const char* help) {
  // The arguments after the value type are the choices, the placeholder shown in the help, the
  // destination name and whether the option is required. The final true makes the parser insist on
  // --plan; the ros2 command registers its own optional one instead.
  p.value({"--plan"}, NONE, help, VT::Text, {}, "PLAN_JSON", "", true);
}

// The four simulator-format flags shared by the design-sync and fleet commands.
void add_format_flags(Parser& p) {
  // convert does not use this helper: it registers the same four flags with help that depends on
  // the build. Calling both on one parser would register each flag twice.
  p.flag({"--sdf"}, "Also emit SDF (Gazebo).");
  p.flag({"--usd"}, "Also emit USD (Isaac).");
  p.flag({"--mjcf"}, "Also emit MJCF (MuJoCo).");
  p.flag({"--drake"}, "Also emit Drake directives.");
}

// ---- conversion subcommands

void perform_options(Parser& p) {
  p.positional("export_dir", "Humanoid export directory (contains <robot>.urdf + meshes/).");
  output(p, "Output directory for the package (default: out).");
  p.value({"-n", "--name"}, NONE, "Robot name (default: from the URDF filename).");
  // Without a list of choices the parser accepts any word here, while --driver below is held to
  // its two values. The motion names are only spelled out in the help and must be kept in step by
  // hand.
  p.value({"-m", "--motion"}, S("wave"), "Default motion: wave|squat|march|arms_up_down.");
  p.value({"--driver"}, S("ros2_control"),
          "Actuation: 'ros2_control' (portable, needs a matching gz_ros2_control) or 'gz' (gz's own "
          "JointPositionController over gz-transport; runs on any gz, e.g. Humble+Harmonic where ros2_control's "
          "plugin doesn't match).",
          VT::Text, {"ros2_control", "gz"});
  p.flag({"--walk"},
         "Walk forward on a stable rail (base glides ahead as the legs step); defaults the motion to 'walk'.");
  p.flag({"--reverse"}, "Rotate the robot 180 deg about vertical (use if it faces backward).");
  p.flag({"--no-pin"}, "Do not pin the base to world (allow full physics).");
}

// The robot templates' ids: a name no template has would be ignored.
std::vector<std::string> template_ids() {
  // Taken from the template library on each call, so a template added there becomes an accepted
  // --template value without an edit here, and the ids keep the library's order.
  std::vector<std::string> ids;
  for (const auto& t : review::robot_templates()) ids.push_back(t.id);
  return ids;
}

// The available services affect only the help texts. Every flag is registered whether or not its
// stage is built in, so the same command line parses in a smaller build and the run itself reports
// what it could not do.
void convert_options(Parser& p) {
  const pipeline::Services& built = pipeline::default_services();
  p.positional("input", kConvertInputHelp);
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from filename).");
  p.flag({"-q", "--quiet"},
         "No progress on standard error (shown for conversions over a second or two: the section running, and a "
         "bar over the parts when standard error is a terminal).");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  // The value must match one of the three words in the list. Keep the list, the default and the
  // description together: a new proxy has to be added to the choices before the parser will let it
  // through.
  p.value({"--collision"}, S("hull"),
          "Collision proxy: primitive (box/cyl/sphere, fewest files), hull (one convex hull/link, default), or "
          "coacd (concave decomposition).",
          VT::Text, {"primitive", "hull", "coacd"});
  // This and --max-pieces are registered independently of --collision, so the parser accepts
  // `--collision hull --threshold 0.1` even though both options are described as CoACD settings.
  p.value({"--threshold"}, R(0.05), "CoACD concavity threshold.", VT::Real);
  p.value({"--max-pieces"}, I(32), "Max convex pieces (CoACD).", VT::Integer);
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-log"}, kNoLogHelp);
  p.flag({"--no-upload-corpus"}, kNoUploadCorpusHelp);
  p.flag({"--upload-full-paths"}, kUploadFullPathsHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
  p.flag({"--simplify"}, kSimplifyHelp);
  max_faces(p);
  p.flag({"--ros2"}, built_or_not(kRos2Help, built.has_writer(formats::kRos2)));
  p.flag({"--mjcf"}, built_or_not("Also emit an MJCF/MuJoCo model.", built.has_writer(formats::kMjcf)));
  p.flag({"--sdf"}, built_or_not("Also emit an SDFormat/Gazebo model (keeps closed loops URDF can't).",
                                 built.has_writer(formats::kSdf)));
  p.flag({"--usd"}, built_or_not("Also emit an OpenUSD/Isaac model (keeps loops + ball joints).",
                                 built.has_writer(formats::kUsd)));
  p.flag({"--drake"}, built_or_not("Also emit a Drake model-directives .dmd.yaml (welds a stationary base).",
                                   built.has_writer(formats::kDrake)));
  // Two writers are needed, because the world file is built around the robot's SDF model. With the
  // SDF writer present and the world writer missing, the test is false and the help gains its
  // note, just as when both are missing.
  p.flag({"--world"}, built_or_not("Also emit a runnable SDF world (ground + gravity + the robot).",
                                   built.has_writer(formats::kSdf) && built.has_writer(formats::kWorld)));
  // Text with three values rather than a flag, because "decide from the robot" has to be distinct
  // from both "force on" and "force off". A plain switch could express only two of those.
  p.value({"--moveit"}, S("auto"),
          "Emit a full launchable MoveIt2 config (SRDF, kinematics/joint-limits/planning-pipeline yaml, "
          "demo/move_group/moveit_rviz launch files). auto (default): only for a robot that classifies as a "
          "stationary arm/manipulator (--class, --static-base or auto-detected); true/false force it either way "
          "(false drops only the MoveIt config, not the ROS2 package).",
          VT::Text, {"auto", "true", "false"});
  p.flag({"--gazebo-control"}, kGazeboControlHelp);
  p.value({"--material"}, NONE,
          "Material for mesh uploads (e.g. pla, steel) -> density; a name the material table does not know "
          "is an error that lists the known ones.");
  // Read as a real number, so a fractional limit such as 0.5 is accepted as well as whole
  // megabytes.
  p.value({"--max-input-mb"}, R(200.0), "Refuse an input file larger than this many MB (default: 200).", VT::Real, {},
          "MB");
  p.flag({"--keep-fasteners"}, "Keep screws/bolts as inferred joints (default: demote to fixed).");
  p.flag({"--keep-frame"},
         "Keep the input's coordinate frame: do not turn the assembly so its up is +Z, and do not move it onto "
         "the ground.");
  p.flag({"--no-consolidate-subassemblies"},
         "Skip STEP sub-assembly fusion; keeps each solid as its own link.");
  // An upper bound, not a minimum: by the help text an internal joint at 0.80 may be demoted,
  // while one at 0.84 or 0.90 is kept. Raising the value therefore exposes more joints to
  // demotion, and 0 would expose none.
  p.value({"--subassembly-gate-max-confidence"}, R(0.84),
          "Only demote internal sub-assembly joints below this confidence (default: 0.84).", VT::Real, {}, "CONF");
  p.flag({"--verify"}, "Round-trip-verify every emitted format against the URDF.");
  // The accepted values come from template_ids(), but the names in the help are written out by
  // hand. A new template works at once, yet shows up in this sentence only when it is edited too.
  p.value({"--template"}, NONE,
          "Validate DOF counts against a preset (serial_arm_6dof, parallel_gripper, quadruped, diff_drive, delta, "
          "serial_arm).",
          VT::Text, template_ids(), "TEMPLATE");
  // The last argument stores the value under robot_class instead of a name taken from the flag.
  // The other commands that offer --class use the same destination, so code reading the Namespace
  // can look it up one way.
  p.value({"--class"}, NONE,
          "Robot class the file represents (e.g. \"robot arm\", \"2-finger gripper\", quadruped). Matched against "
          "the archetype schema library and applied as a per-role prior (type/limits/intent).",
          VT::Text, {}, "CLASS", "robot_class");
  p.flag({"--no-schema"}, "Disable archetype-schema application even if --class is given.");
  // Like --moveit, a three-way text value. It is separate from --class on purpose of meaning:
  // --class says what the robot is, and true or false here overrides the anchoring that would
  // follow from it.
  p.value({"--static-base"}, S("auto"),
          "Weld the root link to a fixed world frame (auto: decide from --class/geometry -- stationary "
          "manipulators get anchored, mobile/legged/aerial robots stay free; true/false force it either way). An "
          "unanchored stationary base is the usual cause of a robot that free-falls and flies away the instant "
          "it's spawned in a physics sim.",
          VT::Text, {"auto", "true", "false"});
  // The stage is a callable member, and an unset one casts to false. That makes the member its own
  // availability test, with no separate switch to keep in step.
  p.flag({"--sim-repair"},
         built_or_not("Sim auto-repair: demote inert joints + flip self-colliding axes, re-validating in a "
                      "headless physics sim (MuJoCo).",
                      static_cast<bool>(built.finalize.repair_with_sim)));
  p.flag({"--vlm"},
         "Claude Haiku second opinion: 1 vision call (<=2 images) to auto-resolve joint type/intent/limits "
         "(sends only with KINEMORA_USE_VLM=1 + ANTHROPIC_API_KEY; fail-soft).");
}

void apply_options(Parser& p) {
  p.positional("review", "Path to the edited <robot>.review.json file.");
  // Left without a default so that the review file's own directory can be used when the option is
  // absent. Calling output() here would fill in "out" and hide that the user gave nothing.
  p.value({"-o", "--output"}, NONE, "Output directory (default: the review file's own directory).");
}

void retrain_options(Parser& p) {
  // The closing true makes this the one required option of the command; the rest have a default or
  // may be left out.
  p.value({"--datasets"}, NONE, "Root of the URDF corpus.", VT::Text, {}, "", "", true);
  // No default value is filled in, because leaving the option out means more than a folder name:
  // by the help text, that is also the case in which the models in use are promoted. Putting
  // "out/corpus" here as a value would make the two cases look alike.
  p.value({"--out"}, NONE,
          "Corpus/models output dir (default out/corpus; then the models in use, KINEMORA_MODEL_DIR, are promoted).");
  // --if-stale and --force are two separate flags to the parser, which does not refuse them
  // together. Which one wins is decided after parsing.
  p.flag({"--if-stale"}, "Only retrain when due (else exit 0 with the reason).");
  p.flag({"--force"}, "Retrain regardless of staleness.");
  // A count, used with the age limit below for the staleness decision. With the default, 24 new
  // corrections do not reach the count and 25 do.
  p.value({"--min-new"}, I(25), "New corrections needed to trigger a retrain (default 25).", VT::Integer);
  p.value({"--max-age-days"}, R(30.0), "Retrain when models exceed this age and any new signal exists.", VT::Real);
  p.value({"--state"}, S("dataset/retrain_state.json"), "");
  p.value({"--corrections"}, S("dataset/corrections.jsonl"), "");
  p.flag({"--ship"}, "Also copy promoted models to the data root's models/ and joints/ (a release).");
}

void multipose_options(Parser& p) {
  // The two positionals are told apart by order alone. Swapping the files makes the articulated
  // pose the reference and also changes the default robot name, which comes from pose A.
  p.positional("pose_a", "Pose A: the rest/reference CAD file.");
  p.positional("pose_b", "Pose B: the same assembly, articulated.");
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from pose A filename).");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  // Offers coacd like convert does, but without --threshold and --max-pieces, so those two are
  // rejected on this command's line.
  p.value({"--collision"}, S("hull"), "Collision proxy (default: hull).", VT::Text, {"primitive", "hull", "coacd"});
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-log"}, kNoLogHelp);
  p.flag({"--no-upload-corpus"}, kNoUploadCorpusHelp);
  p.flag({"--upload-full-paths"}, kUploadFullPathsHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
}

void onshape_options(Parser& p) {
  p.positional("url", "Onshape document URL.");
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from base link).");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
  p.flag({"--simplify"}, kSimplifyHelp);
  max_faces(p);
}

void ingest_options(Parser& p) {
  p.positional("assembly", "Path to assembly.json (kinemora.assembly/1 contract).");
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from file stem).");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
  p.flag({"--simplify"}, kSimplifyHelp);
  max_faces(p);
}

// Takes an already extracted package, while sw_options below starts from the assembly itself.
// Options both commands share are registered separately in each, so a change to one has to be
// repeated in the other.
void sw_build_options(Parser& p) {
  p.positional("package", "pelomark package dir (or its graph.json).");
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from package dir).");
  p.flag({"--rebuild"}, "Re-run pelomark's build() even if a URDF exists.");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
  p.flag({"--simplify"}, kSimplifyHelp);
  max_faces(p);
  p.value({"--moveit"}, S("auto"),
          "Emit a full launchable MoveIt2 config. auto (default): only for a robot that classifies as a "
          "stationary arm/manipulator; true/false force it either way (false drops only the MoveIt config, not "
          "the ROS2 package).",
          VT::Text, {"auto", "true", "false"});
  p.flag({"--ros2"}, kRos2Help);
  p.flag({"--gazebo-control"}, kGazeboControlHelp);
}

// ---- quality, service and repair subcommands

void sw_options(Parser& p) {
  p.positional("assembly", "Path to a .sldasm assembly.");
  output(p);
  p.value({"-n", "--name"}, NONE, "Robot name (default: from assembly file stem).");
  // Separate from --output: this is where the extracted package goes, while --output names the
  // folder for the converted robot. Their defaults differ too, ./output against out.
  p.value({"--sw-out"}, NONE, "Where pelomark writes the extracted package (default: ./output).");
  p.flag({"--visible"}, "Show the SolidWorks window during extraction.");
  p.flag({"--no-collision"}, kNoCollisionHelp);
  p.flag({"--no-zip"}, kNoZipHelp);
  p.flag({"--no-review"}, kNoReviewHelp);
  p.flag({"--simplify"}, kSimplifyHelp);
  max_faces(p);
}

void calibrate_options(Parser& p) {
  p.value({"--conversions"}, S("dataset/conversions.jsonl"), "");
  // Asked for when the options are registered rather than written as a literal, so the default
  // follows the corrections log the joints code is configured to use. The path is turned into text
  // because the option holds text.
  p.value({"--corrections"}, ArgValue(joints::configured_corrections_log().string()), "");
  p.value({"--out"}, S("dataset/calibration.json"), "");
}

void audit_options(Parser& p) {
  p.flag({"--all-deps"}, "Audit every installed distribution (default: the runtime closure only).");
  p.value({"--json"}, NONE, "Also write the audit report JSON here.");
}

void vlm_check_options(Parser& p) {
  p.positional("input", "Input CAD/mesh file.");
  p.value({"--model"}, NONE, "Override VLM model (default: claude-haiku-4-5).");
}

void ros2_options(Parser& p) {
  // Optional with an empty text as default, so the parser accepts the command with a mission, with
  // --plan, with both or with neither. Telling these cases apart is left to the handler.
  p.positional("mission", "Mission described in plain English (stops for human review).",
               ArgKind::OptionalPositional, S(""));
  p.value({"--plan"}, NONE, "Path to a hand-authored StackPlan JSON (bypasses intake/model/plan).",
          VT::Text, {}, "PLAN_JSON");
  output(p);
}

void describe_options(Parser& p) {
  // Free text and --class are both optional to the parser, and by the help the text wins when both
  // are given. The empty default stands for "no description".
  p.positional("text",
               "Free-text description, e.g. 'a 6-dof arm with a camera' or 'a quadcopter with lidar'. Parsed by the "
               "LLM intake (or a keyword fallback with no API key). Overrides --class/--drive.",
               ArgKind::OptionalPositional, S(""));
  p.value({"--class"}, NONE, "Robot class to compose (when not using free text).", VT::Text,
          {"arm", "drone", "humanoid", "ackermann", "diff_drive"}, "", "robot_class");
  // The fallback drivetrain is named only in the help, not stored as a value. That keeps an
  // explicit `--drive ackermann` distinguishable from no choice at all; "none" is an ordinary text
  // value and not the same as NONE.
  p.value({"--drive"}, NONE,
          "Drivetrain for wheeled classes (default: ackermann; ignored for arm/drone/humanoid).", VT::Text,
          {"ackermann", "diff_drive", "none"});
  // One text holding a comma-separated list, not a repeatable option: `--sensors camera,imu`
  // replaces the default pair as a whole. The parser sees a single string, so it cannot check the
  // separate names.
  p.value({"--sensors"}, S("lidar_2d,camera"),
          "Comma-separated sensors to mount (lidar_2d,lidar_3d,camera,depth_camera,imu). Default: lidar_2d,camera.");
  p.value({"--wheelbase"}, R(0.7), "Wheelbase (m).", VT::Real);
  p.value({"--track"}, R(0.5), "Track width (m).", VT::Real);
  p.value({"--wheel-radius"}, R(0.12), "Wheel radius (m).", VT::Real);
  p.value({"--distro"}, S("humble"), "", VT::Text, {"humble", "jazzy"});
  p.value({"--sim"}, S("gz"), "", VT::Text, {"gz", "classic"});
  output(p);
}

void doctor_options(Parser& p) {
  p.positional("urdf", "Path to a .urdf/.xacro file.");
  output(p);
  mesh_dir(p);
  p.value({"--distro"}, S("humble"), "Target ROS 2 distro for injected blocks (default: humble).", VT::Text,
          {"humble", "jazzy"});
  p.value({"--sim"}, S("gz"), "Target simulator for injected blocks (default: gz).", VT::Text, {"gz", "classic"});
  p.flag({"--no-sim-check"}, kNoSimCheckHelp);
}

void import_options(Parser& p) {
  p.positional("input", "Path to an existing .urdf/.xacro file.");
  // The repair commands share --mesh-dir and --no-sim-check, but only doctor lets the user choose
  // distro and simulator; on this command those two options are rejected.
  output(p);
  mesh_dir(p);
  p.flag({"--no-formats"}, "Only Doctor-repair; do not also emit MJCF/Drake.");
  p.flag({"--no-sim-check"}, kNoSimCheckHelp);
}

// ---- design-sync, fleet, RL and ROS 2 tool subcommands

void project_init_options(Parser& p) {
  p.positional("input", "Path to a CAD/mesh file.");
  output(p, "Project directory (default: out).");
  p.value({"--class"}, NONE, "Robot class prior (e.g. 'robot arm').", VT::Text, {}, "", "robot_class");
  add_format_flags(p);
}

void sync_options(Parser& p) {
  p.positional("project_dir", kProjectDirHelp);
  // Without a path, the sync uses the source recorded in the project. No default text is supplied,
  // so the parser does not invent a path.
  p.positional("cad", "Updated CAD file (defaults to the project's recorded source).", ArgKind::OptionalPositional);
  add_format_flags(p);
}

void unit_create_options(Parser& p) {
  p.positional("project_dir", kProjectDirHelp);
  p.positional("calibration", "Per-unit calibration JSON.");
  p.value({"--serial"}, NONE, "Serial for this unit (defaults to the calibration's unit_id).");
  p.flag({"--no-export"}, "Write the unit's review document only (skip URDF re-export).");
  add_format_flags(p);
}

// Shared by unit-list and change-list, which take nothing else. An option added here would appear
// on both.
void project_dir_only(Parser& p) { p.positional("project_dir", ""); }

void unit_rebuild_options(Parser& p) {
  p.positional("project_dir", "");
  p.flag({"--no-export"}, "Review documents only.");
  add_format_flags(p);
}

void twin_check_options(Parser& p) {
  p.positional("urdf", "The twin's URDF.");
  p.positional("log", "Joint-state log (.jsonl/.json/.csv/.mcap/.db3).");
  p.value({"--topic"}, NONE, "JointState topic to read (bags only).");
  p.value({"--suggest-calibration"}, NONE, "Write the implied per-unit calibration to this JSON path.");
  // Takes a path to write to, not an on/off switch, and stores it under as_json. The --json of the
  // audit command names no such destination, so the two are not read by the same explicit name.
  p.value({"--json"}, NONE, "Write the full report JSON here.", VT::Text, {}, "", "as_json");
}

void version_diff_options(Parser& p) {
  p.positional("project_dir", "");
  // Stored as from_version and to_version, with no default number. An omitted end therefore stays
  // different from any version the user could type, including 0.
  p.value({"--from"}, NONE, "", VT::Integer, {}, "", "from_version");
  p.value({"--to"}, NONE, "", VT::Integer, {}, "", "to_version");
  p.value({"--markdown"}, NONE, "Write the diff as markdown here.");
}

void change_gate_options(Parser& p) {
  p.positional("project_dir", "");
  p.positional("candidate", "Candidate URDF to gate against the current version.");
  // Title and author default to empty text rather than NONE, so there is a string to record even
  // when the user gives neither.
  p.value({"--title"}, S(""), "Short description of the change.");
  p.value({"--author"}, S(""), "Who proposed it.");
  p.flag({"--no-sim"}, "Skip the sim re-validation.");
  p.flag({"--require-approval"}, "Never auto-approve, even a non-kinematic change.");
}

void change_approve_options(Parser& p) {
  p.positional("project_dir", "");
  p.positional("change_id", "e.g. c0001 (see 'change-list').");
  p.value({"--who"}, S(""), "Approver.");
  p.value({"--note"}, S(""), "Approval note.");
  // A rejection is the same command with a flag, so --who and --note serve both outcomes. Without
  // --reject or --no-promote the command approves and also moves the project to a new version.
  p.flag({"--reject"}, "Reject instead of approving.");
  p.flag({"--no-promote"}, "Record the approval without bumping the project version.");
}

void rl_export_options(Parser& p) {
  p.positional("input", "Path to a CAD/mesh file.");
  output(p);
  p.value({"--class"}, NONE, "Robot class prior (e.g. 'robot arm').", VT::Text, {}, "", "robot_class");
}

void ros2_regress_options(Parser& p) {
  p.positional("ws_dir", kWsDirHelp);
  plan_required(p, kPlanHelp);
  // The same path plays two roles: with --save it receives the current result, without it the file
  // is what the result is checked against. Passing --save by mistake would replace the reference.
  p.value({"--baseline"}, S("baseline.json"), "Baseline JSON path (default: baseline.json).");
  p.flag({"--save"}, "Save the current gate result as the baseline (default: check against it).");
  p.flag({"--live-native"}, kLiveNativeHelp);
}

void ros2_portability_options(Parser& p) { plan_required(p, "The StackPlan JSON to report on."); }

void ros2_sim2real_options(Parser& p) {
  p.positional("ws_dir", kWsDirHelp);
  plan_required(p, kPlanHelp);
  // Leaving this out is a valid way to run the command: only the report is produced. It is thus
  // optional, unlike the plan just above.
  p.value({"--urdf"}, NONE,
          "The workspace's fixed URDF (enables the hardware driver stub; report-only without it).");
  p.flag({"--live-native"}, kLiveNativeHelp);
}

void ros2_ci_gate_options(Parser& p) {
  p.positional("ws_dir", kWsDirHelp);
  plan_required(p, kPlanHelp);
  // The distribution names the image recipe file: only known ones.
  p.value({"--distro"}, NONE, "Image distro (default: the plan's own distro).", VT::Text, {"humble", "jazzy"});
  p.flag({"--rebuild"}, "Force a fresh docker build even if the image already exists.");
}

void ros2_preview_options(Parser& p) {
  p.positional("ws_dir", "Path to a generated <robot>_ws/ workspace (already colcon-built).");
  // The four modes differ in what they start, and the help carries a rule worth keeping: rviz
  // brings its own state publisher, so beside a running bringup two publishers compete on
  // /joint_states. watch adds no publisher and is the mode for that case.
  p.value({"--mode"}, S("bringup"),
          "bringup (default): full Gazebo + controllers, no RViz. rviz: display.launch.py -- RViz + joint sliders, "
          "standalone, no sim -- starts its OWN robot_state_publisher, so running it AT THE SAME TIME as bringup "
          "makes two publishers race on /joint_states (the robot appears to vibrate/jitter in RViz; this is not a "
          "physics bug). watch: RViz only, no publishers of its own -- the safe way to watch an ALREADY-RUNNING "
          "bringup in RViz. moveit: the real MoveIt2 demo (drag the interactive marker to a pose, Plan & Execute) "
          "-- mock hardware, no Gazebo needed.",
          VT::Text, {"bringup", "rviz", "watch", "moveit"});
  // Registered with its own kind and without a help text. --mode above is the described way to
  // choose what is launched.
  ArgSpec hidden;
  hidden.flags = {"--rviz-only"};
  hidden.kind = ArgKind::HiddenFlag;
  p.add(hidden);
  // Concerns only the environment probe before the launch; neither this nor --sim changes a
  // workspace that has already been generated. With --no-preflight there is no probe for them to
  // steer.
  p.value({"--distro"}, S("humble"), "Target ROS 2 distro, for the preflight probe only (default: humble).",
          VT::Text, {"humble", "jazzy"});
  p.value({"--sim"}, S("gz"), "Target simulator, for the preflight probe only (default: gz).", VT::Text,
          {"gz", "classic"});
  p.flag({"--no-preflight"}, "Skip the environment preflight probe and launch directly.");
}

void ros2_telemetry_options(Parser& p) {
  p.positional("reports_dir", "Directory of saved VerdictReport/RegressionBaseline JSON files.");
}

}  // namespace

// One definition per command, in the order of the help listing.
Command perform_command() {
  // The braces fill Command's members in their declared order: name, help, handler, options.
  // Building the record runs neither function, it only stores them. This pattern holds for all the
  // definitions below.
  return {"perform", "Build a Gazebo canned-motion (wave/squat/march) package for a humanoid export.",
          cmd_perform, perform_options};
}

Command convert_command() {
  return {"convert", "Convert a CAD/mesh file to a URDF package.", cmd_convert, convert_options};
}

Command apply_command() {
  return {"apply", "Apply an edited review JSON: re-export the corrected URDF + log corrections.", cmd_apply,
          apply_options};
}

Command retrain_command() {
  return {"retrain",
          "Correction-flywheel retrain. With --if-stale, only runs when enough new corrections accrued / models "
          "are old, promoting on non-regression.",
          cmd_retrain, retrain_options};
}

Command convert_multipose_command() {
  return {"convert-multipose", "Solve exact joint axes + travel from two poses (rest + articulated).",
          cmd_convert_multipose, multipose_options};
}

Command onshape_command() {
  return {"onshape", "Convert an Onshape assembly (joints from mates). Needs ONSHAPE_* env creds.", cmd_onshape,
          onshape_options};
}

Command ingest_command() {
  return {"ingest", "Convert a neutral assembly.json contract (from a CAD plugin) to a URDF package.", cmd_ingest,
          ingest_options};
}

Command sw_build_command() {
  return {"sw-build", "Build a URDF from an extracted pelomark (SolidWorks) package -- no SolidWorks needed.",
          cmd_sw_build, sw_build_options};
}

Command sw_command() {
  return {"sw", "Extract + convert a SolidWorks assembly (real mates+limits). Needs SolidWorks (Windows/COM).", cmd_sw,
          sw_options};
}

Command calibrate_command() {
  return {"calibrate", "Compute per-source confidence calibration from the correction flywheel.",
          cmd_calibrate, calibrate_options};
}

Command audit_command() {
  return {"audit", "License/compliance audit (SBOM) of dependencies; flags GPL/non-commercial.", cmd_audit,
          audit_options};
}

Command vlm_check_command() {
  return {"vlm-check", "Debug the Claude Haiku VLM layer: render + ask, print opinions (writes nothing).",
          cmd_vlm_check, vlm_check_options};
}

Command ros2_command() {
  return {"ros2", "ROS 2 workflow: mission -> verified simulation workspace.", cmd_ros2, ros2_options};
}

Command describe_command() {
  return {"describe",
          "Describe a robot (no CAD) -> compose parametric modules -> verified ROS 2 simulation package. The "
          "'describe your robot' path.",
          cmd_describe, describe_options};
}

Command doctor_command() {
  return {"doctor", "Audit + repair an uploaded URDF/xacro.", cmd_doctor, doctor_options};
}

Command import_command() {
  return {"import",
          "Import & upgrade an existing URDF/xacro: Doctor-repair it, then emit multi-format (MJCF/Drake).",
          cmd_import, import_options};
}

Command project_init_command() {
  // The handler takes a third argument, the conversion services, and so does not fit Handler
  // directly. The wrapper supplies that argument; sync and rl-export need it for the same reason.
  return {"project-init",
          "Convert a CAD file and register a RodudeVere project (stateful, round-tripping robot).",
          with_conversion_services(cmd_project_init), project_init_options};
}

Command sync_command() {
  return {"sync",
          "Re-import a RodudeVere project's CAD, carry review decisions forward, and report what changed \xE2\x80\x94 "
          "the RodudeVere round-trip.",
          with_conversion_services(cmd_sync), sync_options};
}

Command unit_create_command() {
  return {"unit-create",
          "Derive a serial-numbered per-unit twin from a project's master description + a measured calibration "
          "file.",
          cmd_unit_create, unit_create_options};
}

Command unit_list_command() {
  // No options function of its own: it reuses project_dir_only, since the project directory is all
  // it takes.
  return {"unit-list", "List a project's per-unit twins and their staleness.", cmd_unit_list, project_dir_only};
}

Command unit_rebuild_command() {
  return {"unit-rebuild", "Re-derive every per-unit twin from the CURRENT master (run after a sync).",
          cmd_unit_rebuild, unit_rebuild_options};
}

Command twin_check_command() {
  return {"twin-check",
          "Compare logged joint states (JSONL/CSV/MCAP/rosbag2) against a twin URDF and report where the model "
          "disagrees with the machine.",
          cmd_twin_check, twin_check_options};
}

Command version_diff_command() {
  return {"version-diff", "Human-readable diff of a project's description between two versions.", cmd_version_diff,
          version_diff_options};
}

Command change_gate_command() {
  // A hex escape in a string literal swallows every hex digit that follows it. The space after the
  // last escape must stay, because the next letter, the "e" of "exits", would otherwise become
  // part of the escape.
  return {"change-gate",
          "Gate a proposed description change (diff + lint + sim) before it can become the project's next version "
          "\xE2\x80\x94 exits non-zero if blocked.",
          cmd_change_gate, change_gate_options};
}

Command change_approve_command() {
  return {"change-approve", "Approve a gated change and promote it to the project's next version.",
          cmd_change_approve, change_approve_options};
}

Command change_list_command() {
  return {"change-list", "List a project's proposed description changes.", cmd_change_list, project_dir_only};
}

Command rl_export_command() {
  return {"rl-export",
          "Emit RL/VLA training assets (domain randomization + Isaac Lab env scaffold + teleop rig) from a CAD "
          "file.",
          with_conversion_services(cmd_rl_export), rl_export_options};
}

Command ros2_regress_command() {
  return {"ros2-regress",
          "Save/check a release-gate regression baseline for a generated workspace.",
          cmd_ros2_regress, ros2_regress_options};
}

Command ros2_portability_command() {
  return {"ros2-portability", "Cross-distro/cross-sim portability report for a StackPlan.",
          cmd_ros2_portability, ros2_portability_options};
}

Command ros2_sim2real_command() {
  return {"ros2-sim2real",
          "Reality-gap report + real hardware_interface driver stub, once a mission has passed the live gate.",
          cmd_ros2_sim2real, ros2_sim2real_options};
}

Command ros2_ci_gate_command() {
  return {"ros2-ci-gate", "Run the real live gate inside the Docker CI runner instead of natively.",
          cmd_ros2_ci_gate, ros2_ci_gate_options};
}

Command ros2_preview_command() {
  return {"ros2-preview",
          "Launch a generated workspace's RViz/Gazebo preview natively -- no gate, no teardown, just watch it run "
          "until Ctrl-C.",
          cmd_ros2_preview, ros2_preview_options};
}

Command ros2_telemetry_command() {
  return {"ros2-telemetry", "Aggregate saved gate results into a local pass-rate/failure-class report.",
          cmd_ros2_telemetry, ros2_telemetry_options};
}

std::vector<Command> commands() {
  // The second expansion of the list: an entry `convert` becomes `convert_command(),` and the
  // comma left after the last entry is allowed in a braced list. A listed id without a definition
  // fails to link, and a definition without an entry is not reached from here. Each call builds a
  // fresh table.
  return {
#define KINEMORA_CLI_COMMAND(id) id##_command(),
#include "kinemora/cli/command_list.hpp"
#undef KINEMORA_CLI_COMMAND
  };
}

// Takes the table as an argument, so a caller can build a parser over a different set of commands
// than commands() returns.
Parser build_parser(const std::vector<Command>& table) {
  Parser parser(kProgram, kDescription);
  parser.version(std::string(kProgram) + " " + kinemora::version());
  // Gives the chosen subcommand's name a place in the Namespace, under "command".
  parser.subcommand_dest("command");
  for (const auto& c : table) {
    // An empty handler marks a subsystem this build lacks. Substituting not_available(c.name)
    // keeps the command in the help listing and gives it an answer, where calling an empty
    // std::function would throw std::bad_function_call.
    Handler h = c.handler ? c.handler : not_available(c.name);
    // The do-nothing lambda plays the same part for a command without options: whatever is passed
    // on can be called without a check.
    parser.add_subcommand(c.name, c.help, h, c.options ? c.options : [](Parser&) {});
  }
  return parser;
}

Parser build_parser() { return build_parser(commands()); }

int main(const std::vector<std::string>& argv, Console& console, const std::vector<Command>& table) {
  const Parser parser = build_parser(table);
  // The result holds one of two things: an exit code or a filled Namespace.
  auto parsed = parser.parse(argv, console);
  // An int means parsing has settled the run by itself, for instance for --version, so no handler
  // may run and the code is passed straight back. This test also guarantees that the std::get
  // below finds a Namespace and does not throw.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  Namespace& args = std::get<Namespace>(parsed);
  // The handler travels inside the Namespace it is given, and its return value becomes the exit
  // status. The reference is not const, so a handler may change the arguments as it works.
  return args.func(args, console);
}

// Uses the full command table but leaves the streams to the caller, so output can be captured.
int main(const std::vector<std::string>& argv, Console& console) { return main(argv, console, commands()); }

// Binds the console to the process's own output and error streams. Being inside a namespace, this
// is an ordinary function and not the program's entry point, which has to call it and return its
// result.
int main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return main(argv, console);
}

}  // namespace kinemora::cli
