#pragma once
// The assembly road: a STEP file read into an XCAF document, whose product
// structure is walked depth first into one NamedShape per leaf.
//
// read_xcaf(path): reads the file with STEPCAFControl_Reader (materials on,
//   other modes default) into a fresh document and returns walk_document of
//   it; an empty list when the reader refuses the file. The caller holds
//   kernel_mutex(). The part files it references are checked first
//   (check_external_files), which may throw ExternalFileError.
// walk_document(doc): one NamedShape per leaf, in walk order: components in
//   stored order, a sub-assembly's leaves in its place, free labels one after
//   another. A leaf is a component whose referred definition is not an
//   assembly, or a free label that is not an assembly.
//   - shape: the definition's shape located at the product of the component
//     placements from the top down (outermost applied last);
//   - name: clean_name of the definition's raw name when present and
//     non-empty, else of the component's, with the fallback "part_NNN" (NNN
//     the leaf counter over the whole walk, at least three digits; it
//     advances for every leaf, named or not);
//   - density: the definition's, else the component's (kg/m^3);
//   - color: the definition label's or its unplaced shape's, else the
//     component label's, else the nearest enclosing component's;
//   - asm_path: raw names of the enclosing assembly definitions, outermost
//     first, empty or absent names skipped.
//   Components whose reference cannot be resolved are skipped without taking
//   a counter number. Missing colour or material tools give absent colours or
//   densities.
// Bounds: before any leaf is built, the structure is counted. More than
//   MAX_STEP_PARTS leaves, MAX_ASSEMBLY_INSTANCES components or
//   MAX_ASSEMBLY_DEPTH levels throws StepTooLargeError; an assembly that
//   contains itself, directly or further down, throws
//   AssemblyCycleError. The walk keeps its own stack, so deep nesting never
//   exhausts the call stack. Any other failure (kernel failures included)
//   propagates; the loader then discards the whole walk.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <TDocStd_Document.hxx>

#include "kinemora/ingest/step/named_shape.hpp"

namespace kinemora::ingest::step {

class AssemblyCycleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<NamedShape> read_xcaf(const std::filesystem::path& path);

std::vector<NamedShape> walk_document(const Handle(TDocStd_Document) & doc);

}  // namespace kinemora::ingest::step
