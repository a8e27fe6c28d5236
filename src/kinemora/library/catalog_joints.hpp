#pragma once
// The three catalog passes of joint derivation, in the order the stage runs
// them: catalog joint application, the actuator axis snap and servo
// datasheet limits. Each loads the catalog once (load_catalog(catalog_path)),
// changes the caller's joints in place and returns what it changed as hit
// records in joint order; an empty or missing catalog changes nothing. Parts
// are found by mesh name (of two parts with one name, the later counts).
// None of them throws for catalog content: rows are validated at load.
//
// Datasheet limits (datasheet_limits): a row's "limits_deg" for a REVOLUTE
// joint (radians), its "limits_mm" for a PRISMATIC joint (metres); nothing for
// any other kind. Wherever the passes offer datasheet limits to a joint
// (adopt_datasheet_limits), the joint takes them only when
//   - its limits are not authoritative (has_protected_limits,
//     joint_sources.hpp: a person, a CAD mate, a contract, the catalog, a
//     multi-pose solve), and
//   - it has no limits, or its range is not contained in the datasheet range
//     (lower >= datasheet lower - 1e-6 and upper <= datasheet upper + 1e-6,
//     with lower <= upper); a tighter range from elsewhere stays.
// Taken limits set limits_source "library:<class>".
//
// apply_library: for each joint whose child part the catalog recognises and
// whose row declares a joint:
//   strong    bearing/fastener row with key dimensions: kind from the row's
//             type (else kept), source "library:<class>", confidence >=
//             0.95; a single-axis kind keeps its axis or takes the unit
//             direction of the largest B-rep cylinder of the child, else the
//             parent; CONTINUOUS drops limits; other single-axis kinds are
//             offered the datasheet limits (always taken when the kind
//             changed); any other kind drops axis and limits; "actuated"
//             copied when the row gives it.
//   weak      otherwise, an articulated joint (revolute, continuous,
//             prismatic) is enriched: datasheet limits offered, "actuated"
//             copied, source "library:<class>", confidence >= 0.9; kind and
//             axis never change.
//   fallback  a hinge row on a FIXED joint below the review gate's
//             auto-accept confidence: applied as strong.
// A joint whose source is protected (is_protected_source: CAD mates, people,
// the catalog itself, multi-pose solves) is left alone.
//
// apply_axis_priors: an articulated joint with an axis, at whose parent (else
// child) end the catalog recognises an actuator (servo, motor, gear,
// stepper), takes that body's principal axis nearest to its own when within
// snap_deg, signed into the joint axis's half-space (unit length). A change
// below 1e-9 + 1e-5*|new| per component is no change; then the child end is
// tried.
//
// apply_servo_limits: each REVOLUTE or PRISMATIC joint takes the datasheet
// limits of the nearest recognised actuator whose row has limits, whose
// vertex mean lies within max_dist_m of the joint origin (inclusive; of
// equal distances the later part) and, when the joint has an axis, one of
// whose principal axes lies within max_angle_deg of it; "actuated" copied
// when the limits are taken. Kind, axis and origin never change.
//
// principal_axes(part): the inertial principal axes of the part's body (its
// convex hull when the mesh is not closed), ascending moments; when that
// fails, the principal directions of the centred vertices (largest spread
// first); none for fewer than three vertices.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/library/catalog.hpp"
#include "kinemora/models.hpp"

namespace kinemora::library {

using Limits = std::pair<double, double>;
using CatalogFile = std::optional<std::filesystem::path>;

struct LibraryHit {
  std::string child;
  std::string entry;
  std::string cls;
  std::string mode;  // "strong", "weak" or "fallback"
};

struct AxisPriorHit {
  std::string child;
  std::string actuator;
  std::string role;  // "parent" or "child"
  std::string entry;
  std::string cls;
  Triple old_axis;
  Triple new_axis;
};

struct ServoLimitHit {
  std::string child;
  std::string actuator;
  std::string entry;
  std::optional<Limits> old_limits;
  Limits new_limits;
};

// {"child", "entry", "class", "mode"}; {"child", "actuator", "role", "entry",
// "class", "old_axis", "new_axis"}; {"child", "actuator", "entry",
// "old_limits" (null when none), "new_limits"}.
Json to_json(const LibraryHit& hit);
Json to_json(const AxisPriorHit& hit);
Json to_json(const ServoLimitHit& hit);

std::optional<Limits> datasheet_limits(const CatalogEntry& entry, JointKind kind);

// Offers `limits` to the joint under the rule above; true when taken.
bool adopt_datasheet_limits(JointPrediction& joint, const Limits& limits, const CatalogEntry& entry);

// FIXED and below the review gate's auto-accept threshold.
bool is_weak_geometric_read(const JointPrediction& joint);

std::vector<Triple> principal_axes(const AssemblyPart& part);

// The principal axis of `part` nearest to `axis` (signed into its
// half-space), when within snap_deg (inclusive); none for an axis shorter
// than 1e-9 or not finite.
std::optional<Triple> snap_axis_to_part(const Triple& axis, const AssemblyPart& part, double snap_deg);

// Vertex mean; (0,0,0) without vertices.
Triple part_center(const AssemblyPart& part);

std::vector<LibraryHit> apply_library(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                      const CatalogFile& catalog_path = std::nullopt);

std::vector<AxisPriorHit> apply_axis_priors(const std::vector<AssemblyPart>& parts,
                                            std::vector<JointPrediction>& joints,
                                            const CatalogFile& catalog_path = std::nullopt,
                                            double snap_deg = kAxisPriorSnapDeg);

std::vector<ServoLimitHit> apply_servo_limits(const std::vector<AssemblyPart>& parts,
                                              std::vector<JointPrediction>& joints,
                                              const CatalogFile& catalog_path = std::nullopt,
                                              double max_dist_m = kServoDriveMaxDistM,
                                              double max_angle_deg = kServoDriveMaxAngleDeg);

}  // namespace kinemora::library
