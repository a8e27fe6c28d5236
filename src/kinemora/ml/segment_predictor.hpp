#pragma once
// The segmentation network over the convex fragments of one fused shell: the
// model directory's "segment_gnn.pt" loaded once per version of the file
// (ModelCache), the inputs built from the fragments, one forward pass, and
// per listed pair the probability that both fragments are one rigid body
// (or its complement, that the interface between them is a cut).
//
// Model directory: resolve_model_dir (model_cache.hpp) for the model file,
// resolved at every call when none is given.
//
// Fail-soft: no model file, or a build without the LibTorch module, is "no
// model" without a message. A model file that cannot be read or does not fit
// the network is "no model" too, with one line
// "[WARNING] segmentation network model unavailable: <file>: <reason>" on
// the error stream per version of that file. Every other failure (an edge
// naming no fragment, features that cannot be computed) reaches the caller.
//
// Inputs per fragment: the 256-point cloud of node_cloud (gnn_predictor.hpp:
// the shared seeded sampler, centred on the mean, divided by the box's
// half-diagonal), the seven part features; per pair the three edge features
// when the network takes them. Pairs keep their orientation: (2, 1) is
// scored as given and is another key than (1, 2); a pair listed twice is
// scored once per listing, the later score kept.
//
// Calls may come from any thread at once; the loaded network is shared
// read-only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/ml/segment_network.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ml {

using FragmentPair = std::pair<std::int64_t, std::int64_t>;

std::filesystem::path segment_model_dir();

// The cached network of `model_dir`, null when there is none (see above).
std::shared_ptr<const SegmentGNN> load_segment_model(const std::filesystem::path& model_dir);

bool segment_model_available(const std::filesystem::path& model_dir = segment_model_dir());

// Why no network can be used from `model_dir`, a sentence for the user;
// nothing when one can.
std::optional<std::string> segment_model_unavailable(const std::filesystem::path& model_dir = segment_model_dir());

// Empty without a network or without pairs; no fragment is looked at then.
std::map<FragmentPair, double> predict_same_part(const std::vector<AssemblyPart>& fragments,
                                                 const std::vector<FragmentPair>& edges,
                                                 const std::filesystem::path& model_dir = segment_model_dir());

// 1 - the same-part probability of every pair.
std::map<FragmentPair, double> predict_cut_boundary(const std::vector<AssemblyPart>& fragments,
                                                    const std::vector<FragmentPair>& edges,
                                                    const std::filesystem::path& model_dir = segment_model_dir());

}  // namespace kinemora::ml
