#pragma once
// Candidate retrieval: a described robot (class, drive, target size, free
// words) turned into a ranked shortlist of real, permissively licensed
// corpus files from urdf_index.json (file_index.hpp).
//
// load_urdf_index(path): the index document; an empty path means
// urdf_index_path(). Missing, unreadable or broken files, and documents that
// are not a record with "robots", give {"robots": []} silently. One cache
// entry per process, keyed by the path, behind a mutex, as nearest.hpp's
// load_index; the shared document is never modified.
//
// index_class_for(robot_cls, drive): the corpus class to search within,
// the class's mapping before the drive's, or nothing.
//
// retrieve_candidates(robot_cls, drive, dims, tokens, options): over the
// index rows in order, only license_class "permissive" (exact); a row whose
// path a named robot hits (name_terms) earns kNameBonus and skips the class
// and movable-count filters; the others must match require_class (when not
// empty) and lie within [min_dof, max_dof]. Ranking score: similarity of
// {robot_class, drive_type, tokens} to the row (signature.hpp) plus 0.15 when
// the drive is not empty and equals the row's drive_type, rounded to 4
// decimals, plus the name bonus, 0.5 for an implied family, 0.3 for a
// quadcopter request (a token exactly quadcopter, quadrotor, quadricopter or
// quad, any case) on a row with exactly four rotors. Stable sort, highest
// first; with distinct_families only the best row of each robot_family; a
// row whose file lies outside its repository folder (file_in_repository
// against the root) is dropped; at most k. Each candidate is a copy of its
// row with score (4 decimals), resolved_path (root joined with path),
// name (path_stem), family, dof (the movable count) and dims_delta set.
// A row that reaches the output without a text path, or with values of the
// wrong type, throws std::invalid_argument (or the JSON layer's error).
//
// dims_delta(target, measured): measured minus requested, 4 decimals, for
// length_m / width_m / height_m against bbox_m[0..2] (a bbox_m of exactly
// three values) and wheelbase_m, track_m, wheel_radius_m present on both
// sides; nothing when either side is empty or nothing compares.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::retrieval {

inline constexpr double kDriveBonus = 0.15;
inline constexpr double kImpliedBonus = 0.5;
inline constexpr double kRotorBonus = 0.3;
inline constexpr int kDefaultCandidates = 5;

std::shared_ptr<const Json> load_urdf_index(const std::filesystem::path& path = {});

std::optional<std::string> index_class_for(std::string_view robot_cls, std::string_view drive = "none");

struct CandidateOptions {
  int k = kDefaultCandidates;
  const Json* index = nullptr;             // nullptr: load_urdf_index()
  std::filesystem::path repo_root;         // empty: default_repo_root()
  std::optional<std::string> require_class;
  std::optional<long long> min_dof;
  std::optional<long long> max_dof;
  bool distinct_families = false;
};

std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive, const Json& dims,
                                      const std::vector<std::string>& tokens, const CandidateOptions& options = {});

// The row's dof.movable, 0 when absent.
long long movable_count(const Json& row);

Json dims_delta(const Json& target, const Json& measured);

}  // namespace kinemora::retrieval
