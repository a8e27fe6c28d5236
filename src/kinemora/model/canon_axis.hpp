#pragma once
// One vocabulary for joint axes, shared by every reader and corpus tool so
// that statistics, prior tables and training rows name axes the same way.
#include <array>
#include <string_view>

namespace kinemora::model {

struct CanonAxisEntry {
  std::string_view name;
  std::array<double, 3> direction;
};

// The six principal directions; the order is the search order of canon_axis,
// so a tie keeps the earlier entry.
inline constexpr std::array<CanonAxisEntry, 6> kCanonAxes{{
    {"+X", {1.0, 0.0, 0.0}},
    {"-X", {-1.0, 0.0, 0.0}},
    {"+Y", {0.0, 1.0, 0.0}},
    {"-Y", {0.0, -1.0, 0.0}},
    {"+Z", {0.0, 0.0, 1.0}},
    {"-Z", {0.0, 0.0, -1.0}},
}};

// The largest deviation, in degrees, that still earns a principal name.
inline constexpr double kCanonAxisToleranceDeg = 5.0;

struct CanonAxis {
  std::string_view name;  // a kCanonAxes name, "other" or "zero"
  double deviation_deg;   // 0..180: angle to the nearest principal direction
};

// Names `axis` by the nearest principal direction. Never throws.
// - Norm below 1e-9 (exactly 1e-9 is not zero): {"zero", 0.0}.
// - Otherwise the unit axis is compared with each table entry in order; the
//   largest dot product wins (strictly larger replaces, so ties keep the
//   earlier entry, and a NaN dot never wins). The deviation is the arc cosine
//   of that dot clamped to [-1, 1], in degrees; at most 5.0 degrees keeps the
//   principal name, more gives "other".
// - A NaN or infinite component gives {"other", 180.0}.
CanonAxis canon_axis(const std::array<double, 3>& axis) noexcept;

}  // namespace kinemora::model
