#pragma once
// The B-rep joint classifier: one joint prediction for two contacting parts
// of a STEP or IGES assembly from their cylindrical and planar B-rep faces
// (spherical faces take no part), or nothing when the faces give no clear
// signal. The cascade, first result wins:
//
//  1. coaxial child/parent cylinder pairs, each classified by its fit
//     (joints/fits.hpp); the largest child face wins each of three ranks
//     (any fit, running fit, press fit), ties to the earlier child face and
//     then the earlier parent face in stored (OpenCASCADE extraction) order:
//     a. either part named like a linear actuator and the largest pair of any
//        fit telescoping: PRISMATIC 0.88 "brep:telescoping";
//     b. a running fit, unless the child is named like a linear actuator:
//        REVOLUTE 0.9 "brep:coaxial-pair";
//     c. a press fit: REVOLUTE 0.9 "brep:servo-output" when a servo-named
//        parent drives a structural child, REVOLUTE 0.82
//        "brep:structural-pivot" when the pair is large against the
//        assembly scale, else FIXED 0.95 "brep:press-fit" at the interface
//        point, without axis or limits;
//  2. mating planar walls: PRISMATIC 0.85 "brep:prismatic-walls";
//  3. a child cylinder through the interface point (residual at most
//     max(3 mm, half its radius)) with a coaxial parent face of similar
//     radius: REVOLUTE 0.8 "brep:joint-cylinder".
//
// In:  parts with PartMesh name, vertices and brep (absent for parts not
//      read from a B-rep); the interface point in metres, world frame; the
//      assembly scale (largest part box volume, m^3), absent to switch the
//      structural-pivot recovery off.
// Out: a prediction naming the parts by their mesh names, or nullopt (always
//      so without child B-rep data).
// Fails: nothing of its own; an error of a called routine reaches the
//      caller. Pure and stateless: any thread, same input same output.
#include <optional>
#include <string_view>

#include "kinemora/joints/inference_services.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kPressFitConfidence = 0.95;

inline constexpr std::string_view kSourceTelescoping = "brep:telescoping";
inline constexpr std::string_view kSourceCoaxialPair = "brep:coaxial-pair";
inline constexpr std::string_view kSourceServoOutput = "brep:servo-output";
inline constexpr std::string_view kSourceStructuralPivot = "brep:structural-pivot";
inline constexpr std::string_view kSourcePressFit = "brep:press-fit";
inline constexpr std::string_view kSourceJointCylinder = "brep:joint-cylinder";

std::optional<JointPrediction> classify_brep(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                             const Triple& interface_xyz,
                                             std::optional<double> assembly_max_volume = std::nullopt);

// classify_brep behind joint inference's B-rep classifier interface.
class BrepClassifier final : public BrepJointClassifier {
 public:
  std::optional<JointPrediction> classify(const AssemblyPart& parent, const AssemblyPart& child,
                                          const Triple& interface_xyz,
                                          std::optional<double> assembly_max_volume) const override;
};

}  // namespace kinemora::joints
