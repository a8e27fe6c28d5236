#pragma once
// Part colours from an assembly document, as sRGB RGBA in 0..1.
//
// The document holds colours as linear RGB in three slots per label or shape.
// color_slots(): surface, generic, curve, the order in which slots are tried.
// probe_color(tool, label | shape): the first slot holding a colour, as raw
//   linear (r, g, b); absent for a null target or no colour; a failing lookup
//   counts as an empty slot.
// dominant_subshape_color(tool, shape): the colour covering most of `shape`:
//   first its solids weighed by volume, then (only when no solid is coloured)
//   its faces weighed by area; sizes are summed per exact colour and equal
//   totals go to the colour met first in explorer order. A sub-shape whose
//   size cannot be measured adds nothing. Absent when nothing is coloured.
// color_rgba(tool, label, shape): absent for a null tool; else the label's
//   slots, then the shape's slots (when `shape` is given), then the dominant
//   sub-shape colour (when `shape` is given); the chosen colour is encoded
//   channel by channel with the sRGB transfer function and alpha is 1.0.
//   Transparency stored in the file is not read; channels are not clamped.
#include <array>
#include <optional>

#include <TDF_Label.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_ColorType.hxx>

#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

std::array<XCAFDoc_ColorType, 3> color_slots();

std::optional<Triple> probe_color(const Handle(XCAFDoc_ColorTool) & tool, const TDF_Label& label);
std::optional<Triple> probe_color(const Handle(XCAFDoc_ColorTool) & tool, const TopoDS_Shape& shape);

std::optional<Triple> dominant_subshape_color(const Handle(XCAFDoc_ColorTool) & tool, const TopoDS_Shape& shape);

std::optional<Rgba> color_rgba(const Handle(XCAFDoc_ColorTool) & tool, const TDF_Label& label,
                               const TopoDS_Shape* shape);

}  // namespace kinemora::ingest::step
