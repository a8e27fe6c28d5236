/*
 * Turns two part meshes and an interface point into one joint prediction. Loading runs from a
 * folder through the cache to load_file, which has the checkpoint checked against the feature list
 * before a network is built from it. Predicting samples and scales a cloud, standardises the joint
 * features with the model's own statistics, and decodes the network's raw scores into a type, a
 * confidence and an axis. Models are handed out as shared pointers to const, so a prediction keeps
 * its model alive while it runs.
 */
#include "kinemora/ml/pointnet_predictor.hpp"

#include <cmath>
#include <limits>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/joint_classes.hpp"
#include "kinemora/ml/model_cache.hpp"
#include "kinemora/ml/point_sampler.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"

namespace kinemora::ml {
namespace {

ModelCache<LoadedPointNetModel>& cache() {
  // Never destroyed: threads may still predict while the process exits.
  static auto* c = new ModelCache<LoadedPointNetModel>(2);
  return *c;
}

LoadedPointNetModel model_from_checkpoint(const PointNetCheckpoint& c) {
  if (c.n_feats != static_cast<std::int64_t>(FEATURE_NAMES.size()))
    throw GnnModelError("takes " + std::to_string(c.n_feats) + " joint features, not " +
                        std::to_string(FEATURE_NAMES.size()));
  // predict_joint_pointnet indexes both vectors by feature position without a check of its own, so
  // their lengths must be settled here.
  if (c.feat_mu.size() != FEATURE_NAMES.size() || c.feat_sd.size() != FEATURE_NAMES.size())
    throw GnnModelError("\"feat_mu\" and \"feat_sd\" need one value per joint feature");
  // The spread is a divisor at prediction time. The test is written as a negated comparison so
  // that NaN is refused too, since NaN > 0 is false.
  for (const float sd : c.feat_sd)
    if (!(sd > 0.0F) || !std::isfinite(sd)) throw GnnModelError("\"feat_sd\" holds a spread that is not positive");
  LoadedPointNetModel m{PointNetJoint({.n_feats = c.n_feats, .width = c.width}), c.feat_mu, c.feat_sd,
                        c.has_axis_reg.value_or(false)};
  // A parameter of the wrong shape throws here, and load_file turns that into a warning and a null
  // pointer.
  m.network.load_state_dict(c.state_dict);
  return m;
}

std::shared_ptr<const LoadedPointNetModel> load_file(const std::filesystem::path& file) {
  // With the error_code overload a path that cannot be examined counts as "not a file" and does
  // not throw.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || !torch_io_available()) return nullptr;
  try {
    return std::make_shared<const LoadedPointNetModel>(model_from_checkpoint(read_pointnet_checkpoint(file)));
  } catch (const std::exception& e) {
    warn_model_unavailable("point-cloud model", file, e.what());
    return nullptr;
  }
}

// Half the diagonal of the child's box; 1 when it has none or it is 0.
double cloud_radius(geometry::MeshRef child) {
  Eigen::Vector3d extents = Eigen::Vector3d::Zero();
  if (child.faces.rows() > 0)
    extents = geometry::extents(child);
  else if (child.vertices.rows() > 0)
    extents = (child.vertices.colwise().maxCoeff() - child.vertices.colwise().minCoeff()).transpose();
  // A box of 2 x 4 x 4 has half extents 1, 2 and 2, so the radius is 3.
  const double r = (0.5 * extents).norm();
  // The result is a divisor in local_cloud, where 0 would give infinities or NaN.
  return r == 0.0 || !std::isfinite(r) ? 1.0 : r;
}

// numpy's nan_to_num for 32-bit floats: NaN 0, infinities the largest finite value.
float finite_float(double v) {
  // The tests run after the narrowing, so with IEEE floats a finite double such as 1e300, which
  // the cast makes infinite, is clamped as well.
  const auto f = static_cast<float>(v);
  if (std::isnan(f)) return 0.0F;
  if (std::isinf(f)) return f > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return f;
}

}  // namespace

std::filesystem::path pointnet_model_dir() { return resolve_model_dir(kPointNetModelFile); }

std::shared_ptr<const LoadedPointNetModel> load_pointnet_model(const std::filesystem::path& model_dir) {
  return cache().get(model_dir, kPointNetModelFile, &load_file);
}

// Answers by loading the model, so true means that the file was read and fits the network, not
// merely that it exists.
bool pointnet_available(const std::filesystem::path& model_dir) { return load_pointnet_model(model_dir) != nullptr; }

std::vector<float> local_cloud(geometry::MeshRef parent, geometry::MeshRef child, const Triple& interface_xyz) {
  const double r = cloud_radius(child);
  std::vector<float> cloud(2 * kPointsPerPart * kPointChannels, 0.0F);
  // One seed serves both sides, so two parts with the same mesh get the same points before the
  // shift and scale.
  const std::int64_t seed = sample_seed();
  for (int side = 0; side < 2; ++side) {
    const auto pts = sample_points(side == 0 ? parent : child, kPointsPerPart, seed);
    for (std::size_t i = 0; i < kPointsPerPart; ++i) {
      // Parent rows come first: with 256 points per side, child point 0 is row 256 and starts at
      // float 1024. predict_joint_pointnet relies on this layout when it reads the child rows
      // back.
      float* row = &cloud[(side * kPointsPerPart + i) * kPointChannels];
      for (int k = 0; k < 3; ++k) row[k] = static_cast<float>((pts[i][k] - interface_xyz[k]) / r);
      row[3] = static_cast<float>(side);
    }
  }
  return cloud;
}

std::optional<JointPrediction> predict_joint_pointnet(const AssemblyPart& parent, const AssemblyPart& child,
                                                      const Triple& interface_xyz,
                                                      const std::filesystem::path& model_dir) {
  const auto model = load_pointnet_model(model_dir);
  if (!model) return std::nullopt;
  const std::vector<float> cloud = local_cloud(geometry::MeshRef(parent.mesh.vertices, parent.mesh.faces),
                                               geometry::MeshRef(child.mesh.vertices, child.mesh.faces), interface_xyz);
  const FeatureMap features = joint_features(parent, child, interface_xyz);
  // The features must follow the order of FEATURE_NAMES, since mean and spread are matched by
  // position. A value of 5 with mean 3 and spread 2 enters the network as 1.
  std::vector<float> fv;
  for (std::size_t k = 0; k < FEATURE_NAMES.size(); ++k)
    fv.push_back((finite_float(feature_value(features, FEATURE_NAMES[k])) - model->feat_mu[k]) / model->feat_sd[k]);
  const PointNetworkOutputs out = model->network.forward(cloud, fv, 1, 2 * kPointsPerPart);

  // Softmax keeps the order of the scores, so the type can be picked from the raw logits.
  const std::size_t t = first_argmax(out.tlog.data(), 4);
  JointPrediction p;
  p.parent = parent.mesh.name;
  p.child = child.mesh.name;
  p.kind = joint_kind_from_string(TYPE_CLASSES[t]);
  p.origin_xyz = interface_xyz;
  p.confidence = softmax_probability(out.tlog.data(), 4, t);
  p.source = kPointNetSource;
  // A fixed joint has no direction, so the axis heads go unread for it.
  if (p.kind != JointKind::FIXED) {
    std::vector<std::array<double, 3>> child_pts(kPointsPerPart);
    // The frame is built from the 32-bit rows the network saw, not from the mesh, just as
    // point_targets builds the training frames from the stored child rows.
    for (std::size_t i = 0; i < kPointsPerPart; ++i) {
      const float* row = &cloud[(kPointsPerPart + i) * kPointChannels];
      child_pts[i] = {row[0], row[1], row[2]};
    }
    // The cloud is only shifted and scaled, so a direction in it is the same
    // direction in the world.
    const Eigen::Vector3d axis =
        head_axis(principal_axes(child_pts), out.alog.data(), out.areg.data(), model->has_axis_reg);
    p.axis = Triple{axis[0], axis[1], axis[2]};
  }
  return p;
}

bool PointNetJointModel::available() const { return pointnet_available(folder()); }

std::optional<JointPrediction> PointNetJointModel::predict(const AssemblyPart& parent, const AssemblyPart& child,
                                                           const Triple& interface_xyz) const {
  return predict_joint_pointnet(parent, child, interface_xyz, folder());
}

// One object for the whole process, initialised once even if several threads make the first call
// together.
const joints::EdgeJointModel& default_pointcloud_model() {
  static const PointNetJointModel model;
  return model;
}

}  // namespace kinemora::ml
