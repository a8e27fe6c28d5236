#pragma once
// NamedShape: one shape of a CAD file waiting to be meshed, as the assembly
// walk or the flat read hands it to the loader.
//
// `shape` is placed in the assembly's world frame, in millimetres; on the
// assembly road it is one leaf of the document (possibly a compound of
// several solids, meshed as one part), on the flat road one solid. `name` is
// the base name before uniquing; `asm_path` lists the enclosing assemblies,
// outermost first (empty on the flat road); `density` is kg/m^3 and `color`
// sRGB RGBA in 0..1, each absent when the file gives none.
#include <optional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

struct NamedShape {
  TopoDS_Shape shape;
  std::string name;
  std::optional<double> density;
  std::vector<std::string> asm_path;
  std::optional<Rgba> color;
};

}  // namespace kinemora::ingest::step
