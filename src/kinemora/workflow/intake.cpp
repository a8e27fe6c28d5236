/*
 * Turns prose into a validated MissionSpec by having a model fill in the report_mission form.
 * parse_mission builds one client and loops: each pass requests the form, validates the mission
 * and only then reads the notes. A mission that fails validation is requested again with the error
 * quoted, while a failed call or malformed notes end the work with an exception. available() has
 * to run before the key and model name are read, because it applies the ".env" file to the
 * environment they come from.
 */
#include "kinemora/workflow/intake.hpp"

#include <cstdlib>
#include <stdexcept>

#include "kinemora/dotenv.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/vlm/client.hpp"

namespace kinemora::workflow {

// The tool name, the robot sources, the six dimension keys and the three note kinds are spelled
// out both here and in kReportMissionTool, so a change to one needs the same change in the other.
// needs_review also compares two of the kinds by their text.
const char* const kIntakeSystemPrompt =
    "You are the natural-language front door of a ROS 2 robotics workflow generator. Given a user's plain-English "
    "description of a robot and a mission, extract a structured MissionSpec: robot class/source/drive/dimensions, "
    "sensors, autonomy stacks (localization/navigation/manipulation/controller), the task (kind/world/success "
    "predicate), and targets (distro/sim -- default humble/gz unless stated).\n"
    "\n"
    "You are FILLING A FORM, not authoring config -- only choose values from the enums the report_mission tool's "
    "schema documents; never invent a class/stack/sensor type that isn't listed there.\n"
    "\n"
    "robot.source: use 'upload_urdf' when the user references a URDF/xacro file they're providing, 'template' when "
    "they name a specific known robot (e.g. 'a TurtleBot3 Burger'), and 'retrieved' when they describe a robot by "
    "class/drive/dimensions without uploading or naming one (e.g. 'an ackermann car with a 1.2m wheelbase') -- "
    "'retrieved' searches a corpus of real robot descriptions for the closest match, so prefer it over 'describe' "
    "whenever the class+drive alone are enough to search on. Only use 'describe' when even the class is unclear.\n"
    "\n"
    "robot.dimensions: extract any stated physical size (wheelbase_m, track_m, wheel_radius_m, length_m, width_m, "
    "height_m) -- only the keys the user actually gave a number for; omit the rest rather than guessing.\n"
    "\n"
    "For every field you had to guess (not stated), inferred from context, or found ambiguous or internally "
    "conflicting (e.g. 'SLAM' requested with no ranging sensor mentioned), add a note: {field, kind, note} where "
    "kind is one of 'inferred', 'ambiguous', 'conflict'. A field with no note was stated plainly by the user. Reply "
    "ONLY by calling the report_mission tool.";

namespace {

// The form the model fills. Fixed text: it offers only part of the record
// vocabularies (no humanoid or drone class, six dimension keys, no "none"
// manipulation), and the robot takes no member the form does not name.
constexpr const char* kReportMissionTool = R"JSON({
  "name": "report_mission",
  "description": "Report the extracted MissionSpec draft + field notes.",
  "input_schema": {
    "type": "object",
    "properties": {
      "mission": {
        "type": "object",
        "description": "A kinemora.ros2.schema.MissionSpec-shaped dict.",
        "properties": {
          "robot": {
            "type": "object",
            "properties": {
              "class": {"type": "string", "enum": ["arm", "diff_drive", "ackermann", "omni", "legged", "unknown"]},
              "source": {"type": "string", "enum": ["describe", "upload_urdf", "template", "cad", "retrieved"]},
              "drive": {"type": "string", "enum": ["diff_drive", "ackermann", "omni", "legged", "none"]},
              "dimensions": {
                "type": "object",
                "properties": {
                  "wheelbase_m": {"type": "number"},
                  "track_m": {"type": "number"},
                  "wheel_radius_m": {"type": "number"},
                  "length_m": {"type": "number"},
                  "width_m": {"type": "number"},
                  "height_m": {"type": "number"}
                }
              }
            },
            "additionalProperties": false
          },
          "sensors": {
            "type": "array",
            "items": {
              "type": "object",
              "properties": {
                "type": {"type": "string", "enum": ["camera", "depth_camera", "lidar_2d", "lidar_3d", "imu", "force_torque"]},
                "mount": {"type": "string"},
                "rate_hz": {"type": "number"},
                "range_m": {"type": "number"}
              }
            }
          },
          "stacks": {
            "type": "object",
            "properties": {
              "localization": {"type": ["string", "null"], "enum": ["slam_toolbox", "rtabmap", "amcl", null]},
              "navigation": {"type": ["string", "null"], "enum": ["nav2", null]},
              "manipulation": {"type": ["string", "null"], "enum": ["moveit2", null]},
              "controller": {
                "type": "object",
                "properties": {
                  "path_tracking": {"type": ["string", "null"], "enum": ["pure_pursuit", "stanley", "dwb", "rpp", "mppi", null]}
                }
              }
            }
          },
          "task": {
            "type": "object",
            "properties": {
              "kind": {"type": "string", "enum": ["goto", "patrol", "pick_place", "explore", "custom"]},
              "world": {"type": "string", "enum": ["builtin", "uploaded", "generated"]},
              "world_name": {"type": ["string", "null"]},
              "success": {"type": "string"}
            }
          },
          "targets": {
            "type": "object",
            "properties": {
              "distro": {"type": "string", "enum": ["humble", "jazzy"]},
              "sim": {"type": "string", "enum": ["gz", "classic"]}
            }
          }
        },
        "required": ["robot", "sensors", "stacks", "task", "targets"]
      },
      "notes": {
        "type": "array",
        "items": {
          "type": "object",
          "properties": {
            "field": {"type": "string"},
            "kind": {"type": "string", "enum": ["inferred", "ambiguous", "conflict"]},
            "note": {"type": "string"}
          },
          "required": ["field", "kind", "note"]
        }
      }
    },
    "required": ["mission", "notes"]
  }
})JSON";

// An unset variable and an empty one both give an empty string, so an empty key counts as no key
// and an empty model name as no choice.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Catches everything because available() is noexcept too: an exception leaving either function
// would end the process.
void load_dotenv_quietly() noexcept {
  try {
    load_dotenv();
  } catch (...) {
    // A ".env" that cannot be applied leaves the environment as it is.
  }
}

// A value that is not a string is kept as its JSON text instead of being refused, so the number 3
// becomes "3" and null becomes "null".
std::string note_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value, JsonStyle::Compact);
}

// Builds the error without throwing it, so the throw stays visible at the place that fails.
IntakeUnavailableError call_failed(const std::string& cause) {
  return IntakeUnavailableError(std::string(kIntakeCallFailedMessage) + " -- " + cause + ".");
}

Json report_mission(const vlm::MessagesClient& client, const std::string& user_text,
                    const std::optional<std::string>& model) {
  // The braces fill the call by position, so their order must follow the member order of the call
  // type.
  const vlm::ToolCallResult r = client.call_tool(
      {vlm::cached_system_prompt(kIntakeSystemPrompt), report_mission_tool(), Json(user_text), model, kIntakeMaxTokens});
  // The client's own failure text is checked first, so it reaches the message; the general text
  // below is for a reply without a failure but also without input.
  if (!r.failure.empty()) throw call_failed(r.failure);
  if (!r.input) throw call_failed("the reply held no usable report_mission tool call");
  return *r.input;
}

// Returns a reference into `input` or to `empty`, so both must outlive the result. parse_mission
// therefore keeps the answer in a named local and the fallbacks in statics. A member that is
// present but falsy is treated as missing.
const Json& member_or_empty(const Json& input, const char* key, const Json& empty) {
  const auto it = input.find(key);
  return it != input.end() && json_truthy(*it) ? *it : empty;
}

}  // namespace

const Json& report_mission_tool() {
  // Parsed once, on the first call; later calls share the same object.
  static const Json tool = parse_json(kReportMissionTool);
  return tool;
}

Json FieldNote::to_dict() const { return Json{{"field", field}, {"kind", kind}, {"note", note}}; }

// "field" and "kind" are required and "note" may be missing. They are checked in that order, so an
// empty object reports 'field'. The kind is not compared with the form's three values here.
FieldNote FieldNote::from_dict(const Json& d) {
  if (!d.is_object()) throw ros2::ArgumentError("FieldNote must be read from a JSON object, got " + ros2::literal(d));
  FieldNote n;
  for (const char* key : {"field", "kind"})
    if (!d.contains(key)) throw ros2::MissingKeyError(std::string("'") + key + "'");
  n.field = note_text(d["field"]);
  n.kind = note_text(d["kind"]);
  if (const auto it = d.find("note"); it != d.end()) n.note = note_text(*it);
  return n;
}

// Notes of kind "inferred", or of a kind not known here, do not ask for a review, and neither does
// an empty list.
bool IntakeResult::needs_review() const {
  for (const FieldNote& n : notes)
    if (n.kind == "ambiguous" || n.kind == "conflict") return true;
  return false;
}

Json IntakeResult::to_dict() const {
  Json list = Json::array();
  for (const FieldNote& n : notes) list.push_back(n.to_dict());
  return Json{{"mission", mission.to_dict()}, {"notes", std::move(list)}, {"raw_prose", raw_prose}};
}

bool available() noexcept {
  load_dotenv_quietly();
  // Only the exact text "0" switches the intake off, and it does so even when a key is set;
  // "false" or an empty value leaves it on.
  if (env_text("KINEMORA_USE_NL_INTAKE") == "0") return false;
  return !env_text("ANTHROPIC_API_KEY").empty();
}

IntakeResult parse_mission(const std::string& prose, const std::optional<std::string>& model, int max_retries) {
  // Checked before availability, so a bad argument is reported even where no key is set.
  if (max_retries < 0) throw std::invalid_argument("max_retries must be 0 or more");
  if (!available()) throw IntakeUnavailableError(kIntakeNeedsKeyMessage);
  // The default model is fixed once for the client, while the `model` argument travels with each
  // call.
  std::string default_model = env_text("KINEMORA_INTAKE_MODEL");
  if (default_model.empty()) default_model = kDefaultIntakeModel;
  const vlm::MessagesClient client(env_text("ANTHROPIC_API_KEY"), default_model);

  static const Json empty_object = Json::object();
  static const Json empty_list = Json::array();
  std::string user_text = prose;
  for (int attempt = 0;; ++attempt) {
    // Stands outside the try, so a failed call leaves the loop at once: retries are spent on
    // invalid missions, not on failed requests.
    const Json input = report_mission(client, user_text, model);
    ros2::MissionSpec mission;
    try {
      // A missing mission is validated as an empty object, so it is the validator that accepts or
      // refuses it.
      mission = ros2::validate_mission_spec(member_or_empty(input, "mission", empty_object));
    } catch (const ros2::SchemaValidationError& e) {
      // Attempts count from 0, so max_retries 2 allows three calls: failures at 0 and 1 go round
      // again, and the one at 2 is rethrown as it was caught. With 0 the first failure is final.
      if (attempt >= max_retries) throw;
      // A fresh conversation: the model sees only the prose and the latest failure.
      user_text = prose + "\n\n[Your previous attempt was invalid: " + e.message() +
                  ". Re-extract the MissionSpec, fixing that specific problem.]";
      continue;
    }
    // Read only after the mission has passed, so notes of a rejected attempt are dropped. Missing
    // or null notes become an empty list.
    const Json& notes = member_or_empty(input, "notes", empty_list);
    if (!notes.is_array()) throw ros2::ArgumentError("report_mission notes must be a list, got " + ros2::literal(notes));
    IntakeResult result;
    result.mission = std::move(mission);
    // An entry that is not an object or lacks a required key throws from here, outside the try,
    // and so is not retried.
    for (const Json& n : notes) result.notes.push_back(FieldNote::from_dict(n));
    // Stores the caller's text, not `user_text`, which after a retry also holds the quoted error.
    result.raw_prose = prose;
    return result;
  }
}

}  // namespace kinemora::workflow
