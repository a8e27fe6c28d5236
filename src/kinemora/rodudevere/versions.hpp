#pragma once
// Description versions: what of a shipped URDF is compared between two
// versions of a robot, and the comparison.
//
// Description::from_urdf reads only what the comparisons use (per link the
// mass, the inertia trace, the mesh file names with their scales and the
// colour of each visual; per joint type, parent, child, axis, origin,
// position limits, effort and velocity limits, damping and friction, and the
// mimic). Missing elements and attributes take fixed defaults; text that is
// not a number fails the whole read with DescriptionReadError. Only direct
// children of the root count; a repeated name keeps its first place and its
// last content.
//
// diff_descriptions ignores differences up to the tolerances below (a
// difference equal to a tolerance is no change); names compare as exact
// texts and every list comes out in ascending code-point order.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/json.hpp"
#include "kinemora/rodudevere/project.hpp"

namespace kinemora::rodudevere {

KINEMORA_DECLARE_ERROR(DescriptionReadError, KinemoraError, "invalid_description", 422);
KINEMORA_DECLARE_ERROR(VersionDiffError, KinemoraError, "version_diff_failed", 422);
KINEMORA_DECLARE_ERROR(SnapshotMissingError, KinemoraError, "snapshot_missing", 404);

inline constexpr double MASS_REL_EPS = 0.001;
inline constexpr double INERTIA_REL_EPS = 0.01;
inline constexpr double AXIS_EPS_DEG = 1.0;
inline constexpr double ORIGIN_EPS = 0.0001;
// Effort, velocity, damping, friction, mimic factors, mesh scales and
// colours: authored numbers, so only a change beyond text rounding counts.
inline constexpr double VALUE_REL_EPS = 1e-6;
inline constexpr std::string_view kDiffSchema = "kinemora.fleet.description_diff/1";

using Vec3 = std::array<double, 3>;

struct LinkInfo {
  std::string name;
  double mass = 0.0;           // kg
  double inertia_trace = 0.0;  // ixx + iyy + izz
  std::vector<std::string> meshes;  // file names, ascending, duplicates kept
  std::vector<Vec3> mesh_scales;    // the scale of each of `meshes`, in its order (absent: 1 1 1)
  // Per <visual> in document order, the rgba of its material (stated there or
  // by a robot-level material of its name); none when it names no colour.
  std::vector<std::optional<std::array<double, 4>>> colors;
  bool operator==(const LinkInfo&) const = default;
};

struct JointInfo {
  std::string name;
  std::string type = "fixed";
  std::string parent;
  std::string child;
  Vec3 axis{0.0, 0.0, 0.0};  // as written, not normalised
  Vec3 xyz{0.0, 0.0, 0.0};
  Vec3 rpy{0.0, 0.0, 0.0};
  std::optional<std::pair<double, double>> limits;  // (lower, upper)
  std::optional<double> effort;    // <limit effort>, when stated
  std::optional<double> velocity;  // <limit velocity>, when stated
  std::optional<double> damping;   // <dynamics damping>, when stated
  std::optional<double> friction;  // <dynamics friction>, when stated
  // <mimic>: (joint, multiplier, offset), absent factors 1 and 0.
  std::optional<std::tuple<std::string, double, double>> mimic;
  bool operator==(const JointInfo&) const = default;
};

// An ordered map: entries in the order each name was first stored.
template <class T>
struct NamedList {
  std::vector<std::pair<std::string, T>> entries;
  void put(const std::string& name, T value);
  const T* find(const std::string& name) const;
  std::size_t size() const noexcept { return entries.size(); }
  bool operator==(const NamedList&) const = default;
};

struct Description {
  std::string robot_name;
  NamedList<LinkInfo> links;
  NamedList<JointInfo> joints;
  bool operator==(const Description&) const = default;

  static Description from_urdf(const std::filesystem::path& path);
  static Description from_element(const formats::XmlElement& root);
};

// Exactly `n` numbers from a comma- or blank-separated list (absent or empty
// text gives zeros, short lists are padded with 0.0, extra numbers dropped);
// DescriptionReadError for a field that is not a number.
std::vector<double> read_floats(const std::string* text, int n);

double rel_difference(double a, double b);
double distance(const std::vector<double>& a, const std::vector<double>& b);
// The angle between two axis lines in degrees, sense ignored: [0, 90]; 0.0
// when either vector is shorter than 1e-9.
double angle_deg(const std::vector<double>& a, const std::vector<double>& b);

struct DescriptionDiff {
  std::vector<std::string> links_added;
  std::vector<std::string> links_removed;
  std::vector<Json> link_changes;  // {"link", "changes"}
  std::vector<std::string> joints_added;
  std::vector<std::string> joints_removed;
  std::vector<Json> joint_changes;  // {"joint", "changes"}
  double mass_before = 0.0;
  double mass_after = 0.0;
  bool operator==(const DescriptionDiff&) const = default;

  bool changed() const;
  bool kinematic_changed() const;
  std::string summary() const;
  Json to_dict() const;
  // Fails with std::out_of_range for an entry without "link"/"joint",
  // "changes", "from" or "to".
  std::string to_markdown(std::string_view title = "Description diff") const;
};

DescriptionDiff diff_descriptions(const Description& old_desc, const Description& new_desc);

// The display form of a value in reports: texts bare, numbers shortest,
// null "None", lists bracketed with quoted texts.
std::string display_value(const Json& value);

DescriptionDiff diff_urdfs(const std::filesystem::path& old_urdf, const std::filesystem::path& new_urdf);

// <project>/versions/v<N>/robot.urdf; SnapshotMissingError when it is not a
// regular file.
std::filesystem::path snapshot_urdf(const SyncProject& proj, std::int64_t version);

struct VersionDiff {
  SyncProject project;
  std::int64_t old_version = 0;
  std::int64_t new_version = 0;
  DescriptionDiff diff;
};

// Two snapshots of a project: the given versions, else the highest one and
// the highest below it. VersionDiffError for too few snapshots.
VersionDiff diff_versions(const std::filesystem::path& project_dir, std::optional<std::int64_t> old_version = std::nullopt,
                          std::optional<std::int64_t> new_version = std::nullopt);

}  // namespace kinemora::rodudevere
