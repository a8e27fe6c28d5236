#pragma once
// Splitting one bare mesh into rigid bodies.
//
// split_connected_components separates the disjoint shells of a mesh (faces
// connected through shared edges, so the mesh should be welded first). Shells
// of fewer than 4 triangles are debris; when the largest remaining
// bounding-box volume is positive, so are shells whose box volume is below
// 1e-4 times it (equality keeps). The survivors come back largest first by
// box volume, ties in split order (lowest face index first). When the mesh
// has at most one shell, or at most one survives, the result is a one-element
// list holding a copy of the input mesh, debris included. Never throws for a
// valid mesh and never returns an empty list.
//
// The monolith segmenters split a single connected shell further. A result of
// fewer than two meshes means "keep the single part". segment_learned is
// segment_monolith with the segmenter's network; a segmenter given none has
// no runtime for a network, so it finds nothing and learned_unavailable()
// says why. The default segment_deterministic is
// segment_monolith_deterministic.
//
// segment_monolith_deterministic over-segments the shell into convex
// fragments (collision::segmentation_fragments), links every pair of
// fragments whose boxes lie within the contact band (1 % of the shell's
// box diagonal, 1 % of 1.0 for a box of no size) and that show an interface
// (interface_area), and
// joins a pair when its interface ratio (the larger of the two interface
// areas over the larger fragment area) reaches kDetInterfaceRatio; the
// weaker links are the necks where the shell is cut. Joined fragments form
// bodies (merge_components). A body is substantial when its box volume
// reaches kDetMinBodyFraction of the summed box volumes of all bodies; every
// other body is attached to the neighbour it shares the most interface area
// with (the largest body when it has no neighbour), so no geometry is lost.
// Fewer than two substantial bodies, fewer than two fragments or no linked
// pair give an empty list. Bodies come back largest box volume first, small
// bodies attached (ties in order of their lowest fragment); each is the concatenation of its
// fragments (overlapping convex pieces, not one welded surface).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

using geometry::TriMesh;

inline constexpr int kMinComponentFaces = 4;
inline constexpr double kMinRelativeVolume = 1e-4;
inline constexpr double kDetInterfaceRatio = 0.06;
inline constexpr double kDetContactFraction = 0.01;
inline constexpr double kDetMinBodyFraction = 0.04;

// Product of the three extents of the axis-aligned box of the referenced
// vertices; 0.0 for a mesh without faces.
double bbox_volume(const TriMesh& mesh);

std::vector<TriMesh> split_connected_components(const TriMesh& mesh);

// Union-find over the edges whose mask entry is true (walked in step, up to
// the shorter of the two): one component id per node, the index of the root
// of its set (ids are not renumbered). The first endpoint's root goes under
// the second's. An endpoint outside [0, n_nodes) throws std::out_of_range.
std::vector<std::int64_t> merge_components(std::int64_t n_nodes,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& edges,
                                           const std::vector<bool>& same_mask);

// True when the boxes of a and b overlap or lie at most `slack` apart along
// every axis.
bool bbox_near(const TriMesh& a, const TriMesh& b, double slack);

// Total area of the faces of `frag` whose centroid lies inside the convex
// fragment `other` grown by `band` (no further out than `band` from any of
// its face planes, equality counting); 0.0 on any error. Measured against
// the other fragment's planes rather than its vertices because convex
// fragments carry few, large faces: a touching face's centroid lies far from
// every vertex of its neighbour but on its surface.
double interface_area(const TriMesh& frag, const TriMesh& other, double band);

std::vector<TriMesh> segment_monolith_deterministic(const TriMesh& mesh);

// The joining, gating and ordering of segment_monolith_deterministic over
// given convex fragments, with the contact band in mesh units.
std::vector<TriMesh> bodies_from_fragments(const std::vector<TriMesh>& frags, double band);

// The learned segmenter: the shell's convex fragments are linked to their
// kMonoNeighbours nearest fragments (by surface centroid), the network gives
// each link the probability that both fragments belong to one rigid body,
// links whose probability reaches the threshold join, and the joined groups
// are the bodies (every body kept, however small), largest box volume first,
// ties in order of their lowest fragment. An empty list means "keep the
// single part": no network, fewer than two fragments, no link, no
// probabilities, or one body. Errors of the network pass to the caller.
inline constexpr int kMonoNeighbours = 4;
inline constexpr double kDefaultMonoSameThreshold = 0.6;

using FragmentEdge = std::pair<std::int64_t, std::int64_t>;

class SegmentNetwork {
 public:
  virtual ~SegmentNetwork() = default;
  // Whether a network can be used from `model_dir` (unset: the default
  // folder). A network file that exists but cannot be read throws.
  virtual bool available(const std::optional<std::string>& model_dir) const = 0;
  // Probability from 0 to 1 per edge that its two fragments are one rigid
  // body; empty without a network or without edges.
  virtual std::map<FragmentEdge, double> predict_same_part(const std::vector<AssemblyPart>& fragments,
                                                           const std::vector<FragmentEdge>& edges,
                                                           const std::optional<std::string>& model_dir) const = 0;
  // Why no network can be used, for the user; empty when one can.
  virtual std::string unavailable_reason(const std::optional<std::string>& model_dir) const = 0;
};

// The network of a segmenter given none: never available, with a reason that
// names the file it would read. Ingest holds no learned model itself: the
// composition root above it hands the learned network to the segmenter a
// conversion loads with (pipeline::LoadServices::segment_network).
const SegmentNetwork& default_segment_network();

// The folder the network is read from by default: KINEMORA_MODEL_DIR, else
// "out/corpus/models".
std::string default_segment_model_dir();

// The join threshold a KINEMORA_MONO_SAME_THRESHOLD text gives (the caller
// reads the environment): 0.6 for null; a text that is not a number throws
// ConfigurationError.
double mono_same_threshold(const char* text);

// Edges (i, j), i < j, ascending, linking each centroid to its `neighbours`
// nearest other centroids (ties by lower index). The nearest entry of each
// row is taken as the point itself and skipped, so a coincident twin may
// take its place.
std::vector<FragmentEdge> nearest_fragment_edges(const geometry::Points& centroids, int neighbours);

// The learned joining over given fragments (see above).
std::vector<TriMesh> bodies_from_same_part(const std::vector<TriMesh>& frags, const SegmentNetwork& network,
                                           const std::optional<std::string>& model_dir, double threshold);

// `threshold` not a number throws ConfigurationError (before anything is read).
std::vector<TriMesh> segment_monolith(const TriMesh& mesh, const SegmentNetwork& network = default_segment_network(),
                                      const std::optional<std::string>& model_dir = std::nullopt,
                                      double threshold = kDefaultMonoSameThreshold);

class MonolithSegmenter {
 public:
  // `network`: the one segment_learned asks (null: default_segment_network());
  // it must outlive the segmenter. `same_threshold`: the network's join
  // threshold (mono_same_threshold); not a number keeps every shell whole.
  explicit MonolithSegmenter(const SegmentNetwork* network = nullptr,
                             double same_threshold = kDefaultMonoSameThreshold) noexcept
      : network_(network), same_threshold_(same_threshold) {}
  virtual ~MonolithSegmenter() = default;
  // Bodies found with the segmentation network, largest first; empty when no
  // model is available or the network fails (the shell is then kept whole).
  virtual std::vector<TriMesh> segment_learned(const TriMesh& mesh) const;
  // Why segment_learned cannot run (a sentence for the user), or nothing.
  virtual std::optional<std::string> learned_unavailable() const;
  // Bodies found without a learned model, largest first; empty when fewer
  // than two substantial bodies result.
  virtual std::vector<TriMesh> segment_deterministic(const TriMesh& mesh) const;

 protected:
  const SegmentNetwork& network() const { return network_ ? *network_ : default_segment_network(); }

 private:
  const SegmentNetwork* network_;
  double same_threshold_;
};

// The segmenter without a learned network (stateless, thread-safe).
const MonolithSegmenter& default_monolith_segmenter();

}  // namespace kinemora::ingest
