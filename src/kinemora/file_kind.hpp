#pragma once
// The file-type rule every area shares: which inputs are B-Rep CAD (STEP or
// IGES, read through OpenCASCADE) and which are native CAD formats that have
// no open reader. The kind is read from the file name's suffix, ignoring
// ASCII letter case; the contents are never looked at.
//
// Anything that is neither (meshes, unknown suffixes, no suffix) is
// FileKind::Other; which mesh formats load is the loader's own list
// (ingest/loader.hpp).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/text.hpp"

namespace kinemora {

enum class FileKind { Step, Iges, NativeCad, Other };

// Lower-cased suffixes of each kind, leading dot included.
inline const std::vector<std::string>& step_suffixes() {
  static const std::vector<std::string> s = {".step", ".stp"};
  return s;
}
inline const std::vector<std::string>& iges_suffixes() {
  static const std::vector<std::string> s = {".iges", ".igs"};
  return s;
}
// STEP then IGES.
inline const std::vector<std::string>& brep_suffixes() {
  static const std::vector<std::string> s = [] {
    std::vector<std::string> all = step_suffixes();
    all.insert(all.end(), iges_suffixes().begin(), iges_suffixes().end());
    return all;
  }();
  return s;
}
inline const std::vector<std::string>& native_cad_suffixes() {
  static const std::vector<std::string> s = {".sldprt", ".sldasm", ".ipt",        ".iam", ".prt",
                                             ".asm",    ".catpart", ".catproduct", ".f3d"};
  return s;
}

// The kind of a lower-cased suffix (".step", ".obj", ...).
inline FileKind file_kind_of_suffix(const std::string& lower_suffix) {
  auto in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), lower_suffix) != list.end();
  };
  if (in(step_suffixes())) return FileKind::Step;
  if (in(iges_suffixes())) return FileKind::Iges;
  if (in(native_cad_suffixes())) return FileKind::NativeCad;
  return FileKind::Other;
}

// The kind of a path, from its extension.
inline FileKind file_kind(const std::filesystem::path& path) {
  return file_kind_of_suffix(ascii_lower(path.extension().string()));
}

inline bool is_step_file(const std::filesystem::path& path) { return file_kind(path) == FileKind::Step; }

// STEP or IGES: B-Rep input, which is neither rescaled nor repaired as a mesh.
inline bool is_brep_file(const std::filesystem::path& path) {
  const FileKind k = file_kind(path);
  return k == FileKind::Step || k == FileKind::Iges;
}

}  // namespace kinemora
