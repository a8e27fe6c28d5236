#pragma once
// Settings of the STEP/IGES reader. The kernel works in millimetres; a mesh
// leaves the reader in metres.
#include <array>
#include <cstddef>
#include <string_view>

namespace kinemora::ingest::step {

inline constexpr double MM_TO_M = 0.001;
// Linear-deflection ceiling handed to the adaptive deflection, millimetres.
inline constexpr double DEFAULT_DEFLECTION = 0.5;
// Linear deflection per millimetre of a shape's bounding-box diagonal.
inline constexpr double RELATIVE_DEFLECTION_FACTOR = 0.001;
// Smallest linear deflection chosen by the adaptive rule, millimetres.
inline constexpr double MIN_DEFLECTION = 0.02;
// Angular deflection handed to the mesher, radians.
inline constexpr double DEFAULT_ANGULAR_DEFLECTION = 0.2;

// Lower-case substrings that mark a translator's default name, in test order.
inline constexpr std::array<std::string_view, 5> JUNK_NAME_MARKERS = {
    "step_translator", "open_cascade", "translator", "compound", "solid_"};

// Plausible band of solid engineering materials, kg/m^3.
inline constexpr double DENSITY_MIN_KG_M3 = 100.0;
inline constexpr double DENSITY_MAX_KG_M3 = 30000.0;

// Bounds that keep a crafted file from expanding without limit. A shared
// sub-assembly placed k times is expanded k times, so a few kilobytes of
// nested instances can name billions of parts; the reader refuses a file past
// these bounds before meshing anything. MAX_STEP_PARTS sits well above the
// conversion's default part ceiling (2000), so that ceiling stays the one a
// user meets and can raise.
inline constexpr std::size_t MAX_STEP_PARTS = 10000;
// Assembly nesting depth (levels below the top-level shape).
inline constexpr std::size_t MAX_ASSEMBLY_DEPTH = 64;
// Components visited by the assembly walk, sub-assemblies included.
inline constexpr std::size_t MAX_ASSEMBLY_INSTANCES = 50000;

}  // namespace kinemora::ingest::step
