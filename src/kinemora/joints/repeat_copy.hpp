#pragma once
// Repeated limbs move alike: a robot's left arm mirrors its right, a copied
// leg repeats its twin, the fingers of one palm repeat each other. Where the
// geometry found a hinge from round evidence between two parts and left the
// same meeting between the parts that repeat them fixed for want of
// evidence (a housing hidden under a cover, a seat cut differently), the
// hinge is carried over to the repeat and sent to review.
//
// carry_repeated_hinges(parts, joints) -> the number of joints changed.
// `joints` is the tree in part names (a name held by two parts finds the
// later one), changed in place: no joint is added, removed or reordered.
//
// An original is a REVOLUTE joint with an axis, not a loop joint, of no
// declared or protected source, placed by round evidence: a source (its
// "+" suffix aside) in kRepeatRoundSources, or interface symmetry of
// confidence at least kRepeatInterfaceCut. A repeat is a FIXED joint left
// fixed for want of evidence ("geometric:fixed-default"), not a loop joint;
// no other fixed joint is ever turned (declared pairs, fasteners, mounts
// and vetoes carry their own sources).
//
// The repeat's child C' must be congruent to the original's child C: the
// same surface area, spread along the principal directions and extents
// along them (within kRepeatShapeTol), and a rigid motion or a mirror
// (C's principal frame onto C''s, each direction's sign tried) must carry
// a sample of C's surface onto C''s surface, the mean distance at most the
// two samples' own spacing plus kRepeatFitTol of C''s spread. The parents
// must agree under that same motion: either P' is P (fingers on one palm,
// legs on one body), or P' is congruent to P and passes the same surface
// test under it (the relative pose of C' to P' is C's to P, carried). A
// child whose principal frame its shape leaves free (two equal moments)
// takes the motion from the parents' frames instead, and then P' may not
// be P. Of the motions that pass, the one whose carried line lies nearest
// the repeat's own meeting point counts (a rigid motion before a mirror
// that carries the same line: a part that is its own mirror image is a
// copy); on a shared parent that line must pass within kRepeatMeetReach
// of C''s spread of it (the parents' own fit places the meeting
// otherwise). The axis and the hinge point are carried by the motion (the
// axis made canonical, largest component positive: a mirrored axis flips,
// and full-turn limits are the same either way).
//
// The repeat's own meeting must show the carried line, at least weakly:
// one of the two parts carries a round wall of at least kRepeatWeakArcDeg
// about a line of the carried direction within kRepeatLineReach of the
// child's spread of the carried line, and no other line of that direction
// on which both parts carry round walls of kKnuckleMinArcDeg (a bolt
// pattern) lies apart from it, beyond the widest round wall shown about the
// carried line (a line whose centre lies inside that wall is walls within
// the same bore, a journal resting off its centre, not a second hole).
// Where the knuckle test asked about the carried direction
// (knuckle_axis_along) finds its pin line within the same reach, the
// repeat's own evidence agrees. The originals that carry onto
// one repeat are asked in turn, those whose parents repeat too first, then
// the more confident, then the earlier, at most a few; the first whose line
// the repeat shows counts.
//
// The carried joint: a REVOLUTE about the carried line (origin: the
// repeat's meeting point projected on it; full-turn limits), source
// kSourceMirrorCopy when the motion is a mirror and kSourceRepeatCopy when
// it is a rigid motion, confidence the original's less kRepeatCopyDiscount
// (less kRepeatAgreedDiscount where the repeat's own evidence agrees),
// never above kRepeatMaxConfidence: always below the original's and below
// the review gate's auto-accept; the evidence in words for the review row.
// Originals are read as the joints stand before the pass: a carried hinge
// carries nothing further. Deterministic: seeded samples, joints in order.
//
// A repeat that already turns is corrected the same way where its line is
// the weaker reading: a REVOLUTE (not a loop) read from its band or patch
// alone (a source in kRepeatBandSources) or guessed by a corpus prior, whose
// original is read as a pin (a round source not in kRepeatBandSources), the
// carried line more than kRepeatDisputeDeg or kRepeatLineReach of the
// child's spread from its own, and its own meeting showing the carried line
// as above, save that every other round line of both parts apart from it
// counts against it, inside the wall or not (a line the repeat read itself
// is replaced on the stricter test). A band worn down, posed or drawn apart reads a line some degrees
// off where the twin's walls still name the pin. Left alone where any
// original read as a pin carries onto the line it has (its own twin agrees),
// or where no original's line is shown; of those shown, the one its own
// knuckle agrees with first, then the earlier. The carried joint is made as
// above (confidence and discounts alike); the evidence names the line it
// replaces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceMirrorCopy = "pattern:mirror-copy";
inline constexpr std::string_view kSourceRepeatCopy = "pattern:repeat-copy";

inline constexpr std::array<std::string_view, 11> kRepeatRoundSources = {
    "geometric:knuckle-axis",    "geometric:round-seat",  "geometric:band-walls", "geometric:local-circularity",
    "geometric:flange-rim",      "geometric:fork-rims",   "geometric:housing-symmetry",
    "geometric:nested-symmetry", "geometric:linkage-pin", "servo:boss-axis",      "servo:bracket-fork"};
inline constexpr double kRepeatInterfaceCut = 0.7;

inline constexpr double kRepeatShapeTol = 0.05;
inline constexpr double kRepeatFitTol = 0.02;
inline constexpr double kRepeatMeetReach = 0.5;
inline constexpr double kRepeatWeakArcDeg = 90.0;
inline constexpr double kRepeatLineReach = 0.1;
inline constexpr double kRepeatCopyDiscount = 0.08;
inline constexpr double kRepeatAgreedDiscount = 0.02;
inline constexpr double kRepeatMaxConfidence = 0.75;
inline constexpr double kRepeatDisputeDeg = 2.0;
inline constexpr std::array<std::string_view, 3> kRepeatBandSources = {
    "geometric:interface-symmetry", "geometric:housing-symmetry", "geometric:local-circularity"};
inline constexpr std::string_view kRepeatPriorSource = "corpus:prior(";

int carry_repeated_hinges(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

// The robot's own mirror: the plane across which the most pairs of parts are
// each other's mirror images, by the same test as above (the two of one
// size, and the reflection carrying a sample of one part's surface onto the
// other's), and each part's image across it. Each pair of twins proposes
// the plane halfway between their centres, square to the line joining
// them, with the smaller one's surface area as its vote; proposals within
// kMirrorPlaneDeg and kMirrorPlaneReach of the assembly's diagonal are one
// plane, and the plane of the most votes is taken, as its proposals' mean
// (a row of small like parts mirrors about planes of its own, the limbs
// about the robot's). A part's twin is
// the part of its size the reflection carries it onto whose centre lies
// nearest its reflected centre, kept only when that choice is mutual; a
// part lying across the plane is its own. Found only where at least
// kMirrorMinPairs pairs of distinct parts are twins: a robot with no left
// and right (an arm, a lone hand) has none. Of many pairs of one size, only
// the kMirrorMaxPairs whose smaller part is largest propose planes (a field
// of like bolts would propose one for every two). Deterministic.
inline constexpr std::size_t kMirrorMaxPairs = 2048;
inline constexpr double kMirrorPlaneDeg = 3.0;
inline constexpr double kMirrorPlaneReach = 0.01;
inline constexpr std::size_t kMirrorMinPairs = 2;

// The rigid motions and mirrors that carry part `from`'s surface onto part
// `onto`'s, by the same test the carried hinges pass (the two of one size,
// a principal frame onto the other's with each direction's sign tried, the
// carried sample on the other's surface); none where either part's frame
// is left free by its shape. `r` is a rotation, or a mirror (determinant
// -1). Deterministic: seeded samples.
struct PartMotion {
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  geometry::Vec3 t = geometry::Vec3::Zero();
};
std::vector<PartMotion> part_motions(geometry::MeshRef from, geometry::MeshRef onto);
// Whether two parts are of one size by that test (area, spread, extents).
bool parts_of_one_size(geometry::MeshRef a, geometry::MeshRef b);

struct MirrorTwins {
  bool found = false;
  Triple normal{0.0, 0.0, 0.0};  // unit; the plane is normal . x = offset
  double offset = 0.0;
  std::vector<std::int64_t> twin;  // per part: its image, itself, or -1
};
// Each part's shape as the copy tests measure it, kept without its samples
// (a few hundred bytes a part): mirror_twins measures every part of a list,
// and a CopyTests over the same list then starts from those measures
// instead of measuring the parts again. Tied to the arrays it was measured
// from; a CopyTests over other arrays measures its own.
class CopyShapes {
 public:
  CopyShapes();
  ~CopyShapes();
  CopyShapes(const CopyShapes&) = delete;
  CopyShapes& operator=(const CopyShapes&) = delete;
  struct Held;
  std::unique_ptr<Held> held;  // none until filled
};

// `keep`, where given, is filled with every part's shape.
MirrorTwins mirror_twins(geometry::MeshList meshes, CopyShapes* keep = nullptr);

// Where the motions that carry one part's surface onto another's (rigid
// motions and mirrors, by the copy test above: one shape, the principal
// frame of one carried onto the other's) carry a point: one place per
// motion found, none where the two are no copies of one shape or either's
// frame is free (a round or square piece). World frame, metres.
std::vector<Triple> copied_points(geometry::MeshRef from, geometry::MeshRef onto, const Triple& point);
// Whether two parts are copies of one shape: of one size and, where both
// frames are fixed by the shape, one carried onto the other by such a motion.
bool one_shape(geometry::MeshRef a, geometry::MeshRef b);

// The same two tests over one list of parts, asked by index many times
// over: each part's shape is measured once and kept without its samples,
// and the samples (tens of kilobytes a part) are held only for the parts
// asked of last (kCopySamplesHeld), drawn again, the same to the bit, where
// an older one is asked again. The answers are those of the tests above.
// Not shared between threads.
inline constexpr std::size_t kCopySamplesHeld = 256;
inline constexpr std::size_t kCopyPrepareBlock = 256;
class CopyTests {
 public:
  // `held`: the parts whose samples are held at once (at least two).
  // `measured`, where given and filled from the same arrays, hands over its
  // shapes (it is left empty).
  explicit CopyTests(geometry::MeshList meshes, std::size_t held = kCopySamplesHeld, CopyShapes* measured = nullptr);
  ~CopyTests();
  CopyTests(const CopyTests&) = delete;
  CopyTests& operator=(const CopyTests&) = delete;
  std::vector<Triple> copied_points(std::size_t from, std::size_t onto, const Triple& point);
  bool one_shape(std::size_t a, std::size_t b);
  // one_shape's answer where it is had without drawing samples: both parts
  // measured, and the pair ruled out by its measures or its motion already
  // found; none otherwise.
  std::optional<bool> known_one_shape(std::size_t a, std::size_t b) const;
  // Finds the motions of the pairs (from, onto) given, side by side, for the
  // two tests above to read later: the answers are theirs either way, only
  // found sooner. Pairs already asked are skipped; the samples are held a
  // block of pairs at a time (kCopyPrepareBlock) and let go after it, but
  // for the parts the next block names too.
  void prepare(const std::vector<std::pair<std::size_t, std::size_t>>& pairs);
  // The same for one_shape alone: whether each pair has a motion, the
  // search stopped at the first (copied_points then finds all of a pair's
  // motions where it is asked).
  void prepare_one_shape(const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kinemora::joints
