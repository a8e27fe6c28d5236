#pragma once
// The point-cloud joint model at prediction time: the model directory's
// "joint_pointnet.pt" loaded once (ModelCache, two folders), the local cloud
// around a joint's interface, one forward pass, and its outputs turned into
// one joint prediction tagged "ml:pointnet".
//
// Model directory: resolve_model_dir (model_cache.hpp) for the model file,
// resolved at every call.
//
// Fail-soft: no model file, or a build without the LibTorch module, is "no
// model" without a message. A model file that cannot be read or does not fit
// the network (feature count other than the ten joint features, statistics
// of another length or a spread that is not positive, a parameter of another
// shape) is "no model" too, with one line
// "[WARNING] point-cloud model unavailable: <file>: <reason>" on the error
// stream per version of that file. Errors of the joint features reach the
// caller.
//
// Calls may come from any thread at once; the loaded network is shared
// read-only and the answers equal those of one thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/inference_services.hpp"
#include "kinemora/ml/point_network.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ml {

inline constexpr const char* kPointNetSource = "ml:pointnet";
inline constexpr std::size_t kPointsPerPart = 256;

struct LoadedPointNetModel {
  PointNetJoint network;
  std::vector<float> feat_mu, feat_sd;
  bool has_axis_reg = false;
};

std::filesystem::path pointnet_model_dir();

// The cached model of `model_dir`, null when there is none (see above).
std::shared_ptr<const LoadedPointNetModel> load_pointnet_model(const std::filesystem::path& model_dir);

bool pointnet_available(const std::filesystem::path& model_dir = pointnet_model_dir());

// The joint's local cloud, 2 x kPointsPerPart rows of x, y, z and the child
// flag (row-major 32-bit floats): the parent's points (sample_points with
// the conversion seed) then the child's, each minus the interface point and
// divided by half the diagonal of the child's box (of the vertices its faces
// use, of all its vertices when it has no faces; 1 when that is 0 or there
// are none), never rotated; the flag 0 on parent rows and 1 on child rows.
std::vector<float> local_cloud(geometry::MeshRef parent, geometry::MeshRef child, const Triple& interface_xyz);

// The prediction for one part pair; none without a model. The kind is the
// most probable type (the lowest class on a tie), its softmax probability the
// confidence, the interface point the origin. Articulated kinds carry a unit
// world axis: the regression head's coefficients on the child's principal
// frame (of the cloud's child rows) when the model vouches for that head and
// they are not all zero, else the frame column the axis-class head names.
std::optional<JointPrediction> predict_joint_pointnet(const AssemblyPart& parent, const AssemblyPart& child,
                                                      const Triple& interface_xyz,
                                                      const std::filesystem::path& model_dir = pointnet_model_dir());

// The predictor as joint inference's point-cloud model, for one folder
// (resolved at each call when none is given).
class PointNetJointModel : public joints::EdgeJointModel {
 public:
  PointNetJointModel() = default;
  explicit PointNetJointModel(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}
  bool available() const override;
  std::optional<JointPrediction> predict(const AssemblyPart& parent, const AssemblyPart& child,
                                         const Triple& interface_xyz) const override;

 private:
  std::filesystem::path folder() const { return model_dir_ ? *model_dir_ : pointnet_model_dir(); }
  std::optional<std::filesystem::path> model_dir_;
};

const joints::EdgeJointModel& default_pointcloud_model();

}  // namespace kinemora::ml
