#pragma once
// An existing URDF read into the system's joint records, as ground truth:
// nothing is inferred but the actuation intent a URDF cannot state.
//
// joints_from_urdf(root, infer_intent): one JointPrediction per <joint> that
// is a direct child of `root`, in document order, confidence 1.0, source
// "urdf:ground-truth", `child` the child link's name:
//   - kind from the type table (urdf_type_to_kind; no `type` reads "fixed");
//     any other type, "floating" included, is refused before anything else
//     of the joint is read, then a missing <parent> or <child> is refused,
//     both as ModelFromUrdfError;
//   - origin_xyz / origin_rpy: the first three numbers of <origin>'s xyz /
//     rpy, missing ones 0.0;
//   - axis only for revolute, continuous and prismatic: <axis xyz> as
//     written (not made unit length); all zero or absent gives (1, 0, 0);
//   - limits only for revolute and prismatic with both lower and upper;
//   - mimic: (child link of the leader joint, multiplier, 1.0 when absent or
//     empty); a leader not in the file leaves it unset. A joint is known by
//     its name, or "j_<child>" when it has none; the later of two equal names
//     wins.
// A number that does not read fails with std::invalid_argument ("could not
// convert string to float: '<text>'"), not a ModelFromUrdfError. The tree is
// never changed.
//
// With infer_intent, `actuated` is filled (apply_imported_intent) from the
// declaring blocks of the same tree (declared_actuated_joints):
//   - something declared: every revolute, continuous or prismatic joint is
//     actuated exactly when its name is declared; other kinds stay unset;
//   - nothing declared: joints::default_actuated, then joints::mark_actuation
//     (the motor / passive naming of the two links).
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ros2 {

// The one failure of the road from an existing URDF or a template robot to a
// model: "A URDF/template couldn't be turned into a usable model."
KINEMORA_DECLARE_ERROR(ModelFromUrdfError, KinemoraError, "model_from_urdf_failed", 422);

// The drive wheels a differential-drive or skid-steer controller needs, named
// by their child links (left: +Y, right: -Y); metres.
struct DiffDriveWheels {
  std::vector<std::string> left_children;
  std::vector<std::string> right_children;
  double separation = 0.0;
  double radius = 0.0;

  bool operator==(const DiffDriveWheels&) const = default;
};

// The four corner wheels of an Ackermann-steered base (front +X, left +Y),
// named by their child links, and its axle geometry in metres.
struct AckermannAxles {
  std::string front_left;
  std::string front_right;
  std::string rear_left;
  std::string rear_right;
  double wheelbase = 0.0;
  double track = 0.0;
  double wheel_radius = 0.0;

  bool operator==(const AckermannAxles&) const = default;
};

inline constexpr std::string_view kUrdfGroundTruthSource = "urdf:ground-truth";

// The URDF joint types the joint model has an equivalent for, in table order:
// fixed, revolute, continuous, prismatic, planar.
const std::vector<std::pair<std::string, JointKind>>& urdf_type_to_kind();

// Revolute, continuous and prismatic: the kinds a declaring block can make
// actuated. Planar is not among them.
bool is_movable_kind(JointKind kind) noexcept;

// One number in Python float syntax; anything else throws std::invalid_argument.
double urdf_number(std::string_view text);

// Exactly `n` numbers: the whitespace-separated pieces of `text` (commas are
// no separators), every piece converted, the first n kept, the missing ones
// `fallback`. Absent or empty text gives n copies of `fallback`. A piece that
// is not a number throws std::invalid_argument.
std::vector<double> urdf_floats(const std::string* text, int n, double fallback = 0.0);

std::vector<JointPrediction> joints_from_urdf(const formats::XmlElement& root, bool infer_intent = true);

// The names of the <joint> elements directly inside every <transmission> and
// every <ros2_control> element of the tree (the root included), missing or
// empty names left out.
std::set<std::string, std::less<>> declared_actuated_joints(const formats::XmlElement& root);

// Fills `actuated` as described above; `joint_names` runs parallel to
// `joints` (the walk stops at the shorter list).
void apply_imported_intent(std::vector<JointPrediction>& joints, const std::vector<std::string>& joint_names,
                           const std::set<std::string, std::less<>>& declared);

}  // namespace kinemora::ros2
