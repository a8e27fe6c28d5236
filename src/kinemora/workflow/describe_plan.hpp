#pragma once
// The describe plan of the describe flow and its edits. The desktop front
// end keeps the plan (a JSON object: "text", "drive", "sensors", "pick",
// "no_gripper" and any key of its own, all carried through) and sends every
// follow-up instruction here for the next plan. Every operation returns a new
// object and never changes the one it is given.
//
// detect_named_pick(text): the key of the first robot family
// (retrieval::robot_families, in table order) the text names: its key or a
// substring with '/' trimmed is one of the text's [a-z0-9] tokens, or a
// substring (leading '/' dropped) starts a word of the lower-cased text, so
// "ur5e" names ur5 while "limits" holds no "mit" of racecar. Nothing else
// gives nothing.
// detect_no_gripper(text): a removal word (no, without, remove, drop,
// delete, minus, sans) before a gripper word in one sentence, and no adding
// word (add, with, attach, include, put) before one anywhere.
// plan_from_text(text): {"pick": detect_named_pick, "no_gripper": ...}.
//
// edit_plan_heuristic(plan, instruction): the keyword edit. "sensors" becomes
// a new list (empty when missing or not a list). Gripper: detect_no_gripper
// or a looser removal (remove, drop, no ... gripper, hand, jaw, finger(s) on
// one line) sets no_gripper true, else an adding phrase sets it false. A
// named family sets "pick" (nothing named keeps it). The first drive of
// diff_drive, ackermann, legged whose phrase occurs sets "drive". A sensor
// type whose phrase starts a word is removed or added by the nearest action
// word before it in its clause (clauses end at , . ; : ! ? and at but,
// except, however, though, although), else by any action word of its clause,
// else of the whole instruction, removal winning; so "add a lidar but no
// camera" adds the lidar and drops the camera. Additions never duplicate.
//
// edit_plan_llm(plan, instruction): one forced "edit_plan" call through the
// Messages client when ANTHROPIC_API_KEY is set in the process environment
// (no ".env" is read for it), model KINEMORA_INTAKE_MODEL or
// "claude-haiku-4-5", 400 tokens, no system prompt; the answer's deltas laid
// over a copy of the given plan (pick and drive when non-empty, no_gripper
// when not null, add_sensors then remove_sensors). Any failure gives nothing.
// apply_nl_edit(plan, instruction): (the model's plan, "llm") when it
// answers, else (the keyword edit, "heuristic").
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kinemora/json.hpp"

namespace kinemora::workflow {

inline constexpr int kEditPlanMaxTokens = 400;

std::optional<std::string> detect_named_pick(std::string_view text);
bool detect_no_gripper(std::string_view text);
Json plan_from_text(std::string_view text);

Json edit_plan_heuristic(const Json& plan, std::string_view instruction);
std::optional<Json> edit_plan_llm(const Json& plan, std::string_view instruction);
std::pair<Json, std::string> apply_nl_edit(const Json& plan, std::string_view instruction);

// The "edit_plan" tool definition, and the user message of one edit.
const Json& edit_plan_tool();
std::string edit_plan_message(const Json& plan, std::string_view instruction);

}  // namespace kinemora::workflow
