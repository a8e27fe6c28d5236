#pragma once
// The last reading of a link inside a chain that no other test moved: its
// own band next to the part before it turning onto itself about one line.
// The classifier's interface test asks round walls of both bands, or round
// housings on both, since most pairs it reads are rigid; where the parts
// stand apart or were drawn turned (an exploded view, a pose), the part
// before often shows no rim of its own there while the moving part's
// housing still lands back on itself turned about the joint's line, and
// clearly less about any line across it.
//
// turn_symmetric_bands(parts, joints, named_to_turn) -> the number of joints
// turned.
// Every FIXED joint left fixed for want of evidence ("geometric:fixed-default"),
// not a loop joint, between two mesh parts (by name; of repeated names the
// later part counts) that do not both carry B-rep features, whose child
// carries another part further down the chain (a joint, of any kind, has it
// as parent: a leaf is as often a cover, a sensor or a tool bolted on an
// end), and that a second reading says moves, since a bump or a round sensor
// turns onto itself as well (and most pairs of a large assembly are then
// never searched): the joint its parent hangs by and one its child carries
// both turn or slide (a link between two moving joints of one chain), or
// named_to_turn (when given) holds for the child's name, is read from the
// child's band (interface_patch at full width), thinned evenly to between kBandSymmetryPoints and twice as many points.
// A line's share is that of the band's points that, turned
// kBandSymmetryTurnDeg either way about it
// (through the centre of the circle fitted to the band seen along it), lie
// within kBandSymmetrySpacings sample spacings (the band's own median
// distance to the sample) of an independent sample of the child's whole
// surface (kBandSymmetrySurfaceSamples points). The line is the best of
// directions spread over the half sphere, refined by a shrinking search.
// It counts where its share is at least kBandSymmetryShare and at least
// kBandSymmetryContrast times the best share about four lines across it
// through the same centre, the band's walls meet it (tangential_normal_rms
// at most kBandTangentialTol: a hexagon's flats are no housing) and stand
// round it (at least kMinRimShare of the band's normals across it: a flat
// face turned about its normal lands on itself too), and it runs along
// neither part's length (along_part_length: an elongated part's band near
// its end is round about that length, its own shaft). No turning joint next
// to it in the chain may already turn on it. The joint then becomes a
// REVOLUTE about that line (origin: its origin projected on it, full-turn
// limits), confidence kBandSymmetryConfidence (below the review gate's
// auto-accept), source kSourceBandSymmetry, with the evidence in words.
// Runs last of the skirt-seat pass, not on a vehicle.
//
// In: parts in metres in the world frame. Deterministic: seeded samples,
// joints measured independently, written in order.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceBandSymmetry = "geometric:band-symmetry";
inline constexpr double kBandSymmetryConfidence = 0.5;
inline constexpr double kBandSymmetryShare = 0.45;
inline constexpr double kBandSymmetryContrast = 3.0;
inline constexpr double kBandSymmetryTurnDeg = 30.0;
inline constexpr std::size_t kBandSymmetryPoints = 300;
inline constexpr std::size_t kBandSymmetrySurfaceSamples = 12000;
inline constexpr double kBandSymmetrySpacings = 2.0;

// Whether a part's name is one the name priors would turn
// (priors::name_would_turn where the priors are on).
using NamedToTurn = std::function<bool(std::string_view)>;

std::size_t turn_symmetric_bands(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                 const NamedToTurn& named_to_turn);

}  // namespace kinemora::joints
