#pragma once
// A robot retrieved from the corpus made ready for the ordinary URDF road.
//
// adapt_retrieved_urdf(candidate, dimensions, drive, out_dir): creates
// out_dir, expands the candidate's file (xacro, with the packages beside it),
// renames every joint "j_<child>", measures the rest-pose extents
// (bounding_box_extents) and, on a four-wheeled base, its axles, and
// rescales to the mission's dimensions when the factors differ from 1. For
// the drive "ackermann" the axles are read again on the (rescaled) tree and
// the front wheels get steering knuckles; no axles: no steering, no error.
// A rescaled tree has the inertia of its mesh links recomputed against the
// tree as it was before. Mesh references resolve under the candidate's
// folder and its parent only; they are not rewritten.
//
// The file is written once, atomically, as the last step: the line
// `<?xml version="1.0"?>`, the robot indented two spaces per level, no
// comments, no final line feed; unchanged numbers keep their text. Its name
// is "<repo>_<stem>.adapted.urdf" ("retrieved" without a repo, <stem> the
// file name without its last suffix), each part with every character outside
// letters, digits, '.', '-' and '_' replaced by '_' (no leading '.'); when
// that changed anything, "-<8 hex digits of the original's digest>" follows
// the stem so that two different candidates never share a file. The same
// candidate and mission give the same bytes.
//
// Failures (nothing written): ModelFromUrdfError "could not adapt retrieved
// candidate <path>: <error>" when the expansion fails, "retrieved candidate
// <path> does not parse as URDF: <reason>" for text that is not XML; the
// errors of the joint reader, the rescaling and the inertia pass through.
#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/ros2/retrieval_adapt/scale.hpp"

namespace kinemora::ros2 {

struct RetrievedCandidate {
  std::filesystem::path resolved_path;
  std::optional<std::string> repo;
};

std::string adapted_file_name(const RetrievedCandidate& candidate);

std::filesystem::path adapt_retrieved_urdf(const RetrievedCandidate& candidate, const TargetDims& dimensions,
                                           const std::string& drive, const std::filesystem::path& out_dir);

}  // namespace kinemora::ros2
