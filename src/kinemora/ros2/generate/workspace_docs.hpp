#pragma once
// The two text files at the root of a full workspace.
//
// write_readme(plan, ws_root): README.md, how to build and run the workspace
// (colcon, the bringup launch, the single layers) and that it is a generated
// draft until the release gate has passed it. Returns the file's path.
//
// write_notice(provenance, ws_root): NOTICE, the attribution of a robot model
// retrieved from the corpus and adapted: its repository, source file and
// licence ("repo", "rel_path", "license"; "unknown" when missing or null),
// the repository's address when the dataset manifest knows it, and what the
// adaptation changed ("steering_synthesized" true adds the steering clause).
// The robot name is ws_root's last component without a trailing "_ws".
// Returns the file's path. An empty provenance object still gives a notice.
//
// resolve_repo_url(dataset_path, repo): the clone address of `repo` in the
// manifest of the dataset source that `dataset_path` lies in, never a guess.
// dataset_path must be relative, "datasets/<source>/...", with <source> one
// plain folder name (not "." or ".."); the manifest is
// datasets/<source>/manifest.json in the folder that holds data_dir() (the
// project root, where the corpus keeps its datasets). Its "repos" list is walked in
// order and the first entry whose "dest" is `repo` decides: its "clone_url"
// without a ".git" ending, or nothing when that is missing or empty. Nothing
// too for a missing, unreadable or malformed manifest, a top level that is
// not an object, or an entry that is not one. Never throws.
//
// Both files are UTF-8 with "\n" line ends and a final newline, replaced
// atomically; write errors propagate.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

std::filesystem::path write_readme(const StackPlan& plan, const std::filesystem::path& ws_root);
std::filesystem::path write_notice(const Json& provenance, const std::filesystem::path& ws_root);
std::optional<std::string> resolve_repo_url(std::string_view dataset_path, std::string_view repo);

}  // namespace kinemora::ros2::generate
