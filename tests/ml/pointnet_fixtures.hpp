#pragma once
// Generated point-cloud joint models for the point-cloud tests: written by
// our own model-file writer from seeded random networks, or from networks
// whose heads answer their biases alone.
#include <string>
#include <vector>

#include "kinemora/ml/point_network.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "ml/gnn_fixtures.hpp"

namespace kinemora::ml::testing {

inline PointNetCheckpoint pointnet_checkpoint_of(const PointNetJoint& net, bool has_reg) {
  PointNetCheckpoint c;
  c.state_dict = net.state_dict();
  c.n_feats = net.settings().n_feats;
  c.width = net.settings().width;
  for (std::int64_t k = 0; k < c.n_feats; ++k) {
    c.feat_mu.push_back(0.1F * static_cast<float>(k));
    c.feat_sd.push_back(1.0F + 0.5F * static_cast<float>(k));
  }
  c.has_axis_reg = has_reg;
  c.type_classes = {"fixed", "revolute", "continuous", "prismatic"};
  return c;
}

// A random network of width 16 over the ten joint features.
inline PointNetCheckpoint random_pointnet(std::uint64_t seed = 7, bool has_reg = true) {
  return pointnet_checkpoint_of(PointNetJoint({.n_feats = 10, .width = 16}, seed), has_reg);
}

// Every weight zero: each head answers its bias.
inline PointNetCheckpoint constant_pointnet(const std::vector<float>& type, const std::vector<float>& axis_class,
                                            const std::vector<float>& axis_reg, bool has_reg) {
  PointNetJoint net({.n_feats = 10, .width = 8});
  StateDict sd = net.state_dict();
  for (auto& [name, t] : sd) std::fill(t.data.begin(), t.data.end(), 0.0F);
  param_of(sd, "type_head.bias").data = type;
  param_of(sd, "axis_head.bias").data = axis_class;
  param_of(sd, "axis_reg_head.bias").data = axis_reg;
  net.load_state_dict(sd);
  return pointnet_checkpoint_of(net, has_reg);
}

}  // namespace kinemora::ml::testing
