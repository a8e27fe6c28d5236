#pragma once
// The gate's deterministic build repairs: fixed, rule-based edits of a
// workspace for the two failure classes that have a safe generic fix.
//
// Handlers share one contract so the gate can call any of them alike:
// (ws_dir, robot_name, log_text) in, a new RepairAction out whose `action` is
// the handler's name; `applied` true only when the workspace changed (a
// rebuild is worth it), else `detail` says why not. Arguments a handler has
// no use for are ignored. Edits are written atomically. A manifest that is not
// well-formed is passed over; any other fault (an unreadable or non-UTF-8
// file, a failed write, a doctor failure) is thrown, and edits made before it
// stay.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2::verify {

// The gate's record of one repair attempt (the doctor has its own record of
// the same shape for one link or joint; the two are never converted).
struct RepairAction {
  std::string target;  // the missing package, the URDF's file name, or "<workspace>"
  std::string action;  // "repair_missing_dependency" or "repair_bad_inertia"
  bool applied = false;
  std::string detail;

  bool operator==(const RepairAction&) const = default;

  // {"target", "action", "applied", "detail"} in that order.
  Json to_dict() const;
};

// The package name a build log reports missing: the first of three forms
// that occurs anywhere (form order, not log order), matched ignoring case
// and returned as written: package '<name>' not found; no module named
// <name> (quotes optional, dots and hyphens allowed); could not find a
// package configuration file provided by "<name>" (its blanks may be line
// breaks, as CMake wraps it). Nothing when none fits.
std::optional<std::string> extract_missing_package(std::string_view log_text);

// Declares the missing package as <exec_depend> (the root's last child) in
// every manifest src/*/package.xml, in directory-name order, that lacks the
// verbatim declaration; the manifest is re-indented (two spaces) and written
// with an XML declaration, losing its comments. Never adds a package to its
// own manifest (the manifest's <name>), and refuses a captured name that is
// not a ROS package name (a Python module path, a name with capitals).
RepairAction repair_missing_dependency(const std::filesystem::path& ws_dir, std::string_view robot_name,
                                       std::string_view log_text);

// Runs the URDF doctor (no physics check) on the first
// src/*_description/urdf/*.urdf (by package, then file name) into
// <ws_dir>/<robot_name>_gate_doctor_repair and replaces the workspace URDF
// with the fixed one. Mesh files the doctor resolved to host paths inside a
// workspace package, and the collision hulls it generated (copied into the
// description package's meshes/), are referred to as package://<pkg>/...,
// so the replaced URDF holds no path of this machine. The detail counts the
// links whose inertia was recomputed.
RepairAction repair_bad_inertia(const std::filesystem::path& ws_dir, std::string_view robot_name,
                                std::string_view log_text);

using RepairHandler = RepairAction (*)(const std::filesystem::path&, std::string_view, std::string_view);

// Failure class (as classify names it) to handler: "missing dep/plugin" and
// "bad inertia/collision", in that order.
const std::vector<std::pair<std::string, RepairHandler>>& deterministic_repairs();

// The handler of a failure class, or nullptr when the class has none.
RepairHandler deterministic_repair_for(std::string_view taxonomy_class);

}  // namespace kinemora::ros2::verify
