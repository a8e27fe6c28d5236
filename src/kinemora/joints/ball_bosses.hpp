#pragma once
// A ball end turned about its bearing line. A shoulder whose upper arm ends
// in a ball seated in a spherical cap of the torso shows no housing round
// one line: the cap is concentric with the ball and fits a turn about any
// line through its centre. The ball part itself does: its end is made round
// about the line it turns on (the bosses on its two poles and the rings of
// its surface all stand about that one line), and the mesh of a surface
// turned about a line is a stack of rings about it.
//
// bossed_ball(ball_part, other, contact) -> the centre, the line and the
// radius, or none. The centre is the point nearest the normal lines of the
// ball part's facets within each of kBossedSeedShares of its box diagonal of
// `contact` in turn (the first that passes kept), from at least
// kBossedMinSeeds facets whose normals turn enough to fix a point (the least
// eigenvalue of their spread at least kBossedNormalsTurn of the largest);
// the radius their mean distance from it, by area; both fitted again
// kBossedRefits times on the facets of the shell the last fit finds (within
// kBossedBand radii of the radius, square to the line from the centre
// within acos kBossedRadialCos), so a boss's side or a rim round the contact
// does not pull the centre. It is a ball end where, of the ball part's area
// within kBossedReach radii of the centre, at least kBossedShellShare lies
// on that shell, the shell covers at least kBossedCover of the whole sphere,
// and the part reaches at least kBossedLimbReach radii from the centre (a
// limb's end, not a ball alone). The other part is its socket: of its area
// within kBossedSocketReach radii of the centre, at least kBossedSocketShare
// lies no nearer than the ball's shell with its facets square to the line
// from the centre, covering at least kBossedSocketCover of the ball's
// sphere. The line: each ring of a surface turned about it is a chain of
// edges square to it, so every pair of edges meeting at a vertex of the
// ball end (within kBossedReach radii), neither within kBossedEdgeTurnDeg
// of the other's line, votes for the line along their cross product; the
// votes binned kBossedVoteDeg apart, the neighbourhood of bins (a bin and
// the eight about it) holding most wins, its line their mean, where it holds
// at least kBossedRoundOver times what any neighbourhood kBossedApartDeg or
// more from it holds. The line is not the ball part's own length
// (along_part_length: a limb round about its length shows its shape there,
// not a bearing), and the part stands at both its poles (a vertex within
// kBossedInner radii of the line at least kBossedPole radii out each way: a
// ball, not a half ball's rim). A ball drawn as a plain sphere is meshed
// round its pole the same way, so its line is the one it was modelled about.
//
// turn_on_bossed_balls(parts, joints) -> how many joints it turned.
// Every FIXED tree joint left fixed for want of evidence
// (kSourceFixedDefault) between two mesh parts (by name; of repeated names
// the later part counts) is asked with the child as the ball part, then the
// parent, about the joint's origin (the pair's contact); the pairs are read
// side by side and turned after, in order. A bossed ball makes it a REVOLUTE
// about the line (canonical sign) through the centre, kBallBossesConfidence,
// kSourceBallBosses, without limits, with evidence naming the ball's radius,
// for review. So is every REVOLUTE tree joint whose line was read from the
// pair's contact band or copied from a like pair's (kBossedBandSources, by
// prefix), about the joint's origin: the band of a ball in a concentric
// socket is round about every line through the centre, so the line read
// there is one of them by chance (a posed limb's band gives another), and a
// bossed ball found there turns it about the ball's line, unless the two
// lines agree within kBossedVoteDeg, the band's line (through the joint's
// origin) misses the ball, passing farther than its radius from the centre
// (a ring about a line of its own), or the socket is itself turned round the
// band's line (its edges within kBossedSocketReach radii of the centre vote,
// as the ball's do, for a line within kBossedApartDeg of it, by
// kBossedRoundOver over any rival: a bearing housing about that line, not a
// cap holding the ball alike about every line): the band's line then stands
// as read.
// The compound pass adds no further line at such a hinge from the
// ball's walls or its clearance: the socket holds the ball alike about every
// line.
//
// In: metres, the world frame. Lengths are the ball's radius and the part's
// size, so the answer holds at any scale. Deterministic.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceBallBosses = "geometric:ball-bosses";
inline constexpr double kBallBossesConfidence = 0.55;
inline constexpr std::array<double, 2> kBossedSeedShares = {1.0 / 16.0, 1.0 / 8.0};
inline constexpr std::size_t kBossedMinSeeds = 8;
inline constexpr double kBossedNormalsTurn = 0.05;
inline constexpr int kBossedRefits = 3;
inline constexpr double kBossedReach = 1.3;
inline constexpr double kBossedBand = 0.12;
inline constexpr double kBossedRadialCos = 0.8;
inline constexpr double kBossedShellShare = 0.55;
inline constexpr double kBossedCover = 0.3;
inline constexpr double kBossedLimbReach = 2.0;
inline constexpr double kBossedInner = 0.2;
inline constexpr double kBossedSocketReach = 1.5;
inline constexpr double kBossedSocketShare = 0.5;
inline constexpr double kBossedSocketCover = 0.1;
inline constexpr double kBossedApartDeg = 30.0;
inline constexpr double kBossedVoteDeg = 2.0;
inline constexpr double kBossedEdgeTurnDeg = 2.0;
inline constexpr double kBossedRoundOver = 2.0;
inline constexpr double kBossedPole = 0.8;
inline constexpr std::array<std::string_view, 5> kBossedBandSources = {
    "geometric:interface-symmetry", "geometric:housing-symmetry", "geometric:local-circularity",
    "pattern:mirror-copy", "pattern:repeat-copy"};

struct BossedBall {
  geometry::Vec3 centre, axis;
  double radius = 0.0;
};

std::optional<BossedBall> bossed_ball(geometry::MeshRef ball_part, geometry::MeshRef other,
                                      const geometry::Vec3& contact);
std::size_t turn_on_bossed_balls(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
