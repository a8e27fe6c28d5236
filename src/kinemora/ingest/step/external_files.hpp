#pragma once
// The part files a STEP assembly references (a multi-file export keeps each
// part in a file of its own and names it in the assembly file), checked
// before the assembly reader opens any of them.
//
// check_external_files(reader, path): every file name the read (not yet
// transferred) model of `path` references, and those the referenced part
// files reference in turn, must be a relative path without ".." that stays
// inside the referencing file's folder; a part file (a STEP format, or with
// no format a ".stp"/".step" name) must also be a regular file there that
// reads as STEP. The first that does not throws ExternalFileError naming
// `path`'s file and the reference as written, so a conversion never opens a
// host file an uploaded assembly names, and never reports an assembly whose
// part files are missing as a robot without those parts. A part file already
// being read (a file that includes itself) is refused the same way. Files
// without references pass untouched. The caller holds kernel_mutex().
#include <filesystem>

#include "kinemora/ingest/step/kernel.hpp"

class STEPControl_Reader;

namespace kinemora::ingest::step {

class ExternalFileError : public StepIngestError {
 public:
  using StepIngestError::StepIngestError;
};

void check_external_files(STEPControl_Reader& reader, const std::filesystem::path& path);

}  // namespace kinemora::ingest::step
