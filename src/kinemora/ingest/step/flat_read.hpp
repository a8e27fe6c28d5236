#pragma once
// The flat road: a STEP or IGES file read into one shape through the plain
// translators, and the solids of that shape.
//
// read_shape(path): ".step"/".stp" through STEPControl_Reader, ".iges"/".igs"
//   through IGESControl_Reader (suffix compared lower-cased); all roots are
//   transferred and returned as one shape (null when none transferred, the
//   root itself for one, a compound for several), in millimetres. Throws
//   StepIngestError "Unsupported B-Rep suffix '<suffix>'" (lower-cased, dot
//   included, empty for none) before anything is read, and "OCCT failed to
//   read '<file name>' (status <IFSelect_Ret...>)" when the reader refuses
//   the file. Kernel failures while transferring pass through. The caller
//   holds kernel_mutex().
// iter_solids(shape, limit): the solids of `shape` in explorer order (depth
//   first, stored order, each occurrence with its own placement, repeats
//   kept); never empty. A shape without solids (surfaces only) gives its
//   bodies instead: its faces sewn where their edges meet within 0.01 mm,
//   each connected shell, then each face joined to none, one body; a shape of
//   at most one face, or whose sewing gives nothing, is itself the one body.
//   More than `limit` solid occurrences or bodies is refused with
//   StepTooLargeError, so nested shared instances cannot expand without
//   bound.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "kinemora/ingest/step_entry.hpp"

namespace kinemora::ingest::step {

// A file that would expand past the reader's bounds; never retried on
// another road.
using kinemora::ingest::StepTooLargeError;

// ".stp" for "PART.STP"; "" without a suffix.
std::string lower_suffix(const std::filesystem::path& path);

TopoDS_Shape read_shape(const std::filesystem::path& path);

std::vector<TopoDS_Shape> iter_solids(const TopoDS_Shape& shape, std::size_t limit);

}  // namespace kinemora::ingest::step
