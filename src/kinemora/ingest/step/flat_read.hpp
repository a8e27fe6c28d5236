#pragma once
// The flat road: a STEP or IGES file read into one shape without its product
// structure, and the bodies of that shape.
//
// read_flat(path): ".step"/".stp" through STEPControl_Reader, ".iges"/".igs"
//   through IGESCAFControl_Reader (suffix compared lower-cased); all roots are
//   transferred and returned as one shape (null when none transferred, the
//   root itself for one, a compound for several), in millimetres; for IGES
//   with the document holding the colours of its entities. Throws
//   StepIngestError "Unsupported B-Rep suffix '<suffix>'" (lower-cased, dot
//   included, empty for none) before anything is read, and "OCCT failed to
//   read '<file name>' (status <IFSelect_Ret...>)" when the reader refuses
//   the file. Kernel failures while transferring pass through. The caller
//   holds kernel_mutex().
// flat_bodies(model, limit): the solids of the shape in explorer order (depth
//   first, stored order, each occurrence with its own placement, repeats
//   kept); never empty. A shape without solids (surfaces only) gives its
//   bodies instead: its faces sewn where their edges meet within 0.01 mm,
//   each connected shell, then each face joined to none, one body; a shape of
//   at most one face, or whose sewing gives nothing, is itself the one body.
//   Each body's colour is the one covering most of it (color_rgba), absent
//   without a colour table. More than `limit` solid occurrences or bodies is
//   refused with StepTooLargeError, so nested shared instances cannot expand
//   without bound.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <TDocStd_Document.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ColorTool.hxx>

#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

// A file that would expand past the reader's bounds; never retried on
// another road.
using kinemora::ingest::StepTooLargeError;

// ".stp" for "PART.STP"; "" without a suffix.
std::string lower_suffix(const std::filesystem::path& path);

struct FlatModel {
  TopoDS_Shape shape;
  Handle(TDocStd_Document) doc;     // holds the colour table; null for STEP
  Handle(XCAFDoc_ColorTool) colors;  // null for STEP
};

struct FlatBody {
  TopoDS_Shape shape;
  std::optional<Rgba> color;
};

FlatModel read_flat(const std::filesystem::path& path);

std::vector<FlatBody> flat_bodies(const FlatModel& model, std::size_t limit);

}  // namespace kinemora::ingest::step
