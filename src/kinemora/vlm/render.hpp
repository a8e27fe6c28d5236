#pragma once
// The pictures the vision second opinion sends with its one message: up to
// two annotated views of the whole assembly and one contact sheet of the
// candidate joints' child parts, each an 8-bit RGB PNG. Drawn on the CPU
// (orthographic, back-to-front flat-shaded triangles, an embedded bitmap
// font); no display, GPU or plotting library. Pure: no state outside the
// call, so concurrent calls give the same bytes as one after the other.
#include <array>
#include <optional>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/vlm/png.hpp"
#include "kinemora/vlm/scene.hpp"

namespace kinemora::vlm {

inline constexpr int kMaxFacesPerPart = 1200;  // triangles drawn per part at most
inline constexpr int kOutPx = 760;             // bound on both sides of a view
inline constexpr int kSheetOutPx = kOutPx + 200;
inline constexpr int kMaxSheetParts = 12;      // tiles on the contact sheet at most
inline constexpr std::array<ViewAngle, 2> kViews{{{22.0, 45.0}, {22.0, 200.0}}};

// The joint kinds that get a marker on the views.
constexpr bool is_marked(JointKind kind) noexcept { return is_single_axis(kind); }

// One view: every part's triangles in tab20 colour (number = list position
// mod 20) at opacity 0.55; for each marked joint whose child names a part, a
// black dot at its origin, a red stroke of 0.28 x span along its axis centred
// on the origin, and the child's name at the child's vertex centroid. Framed
// on the cube of side span around the scene's bounding-box centre, tightly
// cropped and shrunk to fit kOutPx. Nothing when no part has a finite vertex.
// Throws for a face index outside its part's vertices.
std::optional<DrawnPicture> draw_assembly_view(const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& joints, ViewAngle view);

// The sheet: one tile per candidate (the first kMaxSheetParts), four columns
// at most, each titled "<child>\n[<kind>]" and showing the child part alone
// with a red segment along the candidate's axis through the part's vertex
// mean; a child that names no part, or a part without finite vertices, gets
// the title "<child>\n(no mesh)" and no camera. Of parts sharing a name the
// last is drawn. Shrunk to fit kSheetOutPx. Throws as draw_assembly_view.
DrawnPicture draw_candidate_sheet(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& cands);

// Colour number i of the tab20 qualitative map (i taken mod 20).
Rgb tab20(std::size_t i);

// The views of kViews, the first max(1, min(max_images, 2)), as PNG bytes.
// Empty when `parts` is empty, `max_images` < 1, no part has a finite
// vertex, or anything fails (never a partial list).
std::vector<PngBytes> render_assembly_views(const std::vector<AssemblyPart>& parts,
                                            const std::vector<JointPrediction>& joints, int max_images = 2) noexcept;

// The contact sheet as PNG bytes; nothing when `cands` is empty or anything
// fails. `joints` is accepted for the caller's symmetry and not read.
std::optional<PngBytes> render_candidate_sheet(const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& joints,
                                               const std::vector<JointPrediction>& cands) noexcept;

}  // namespace kinemora::vlm
