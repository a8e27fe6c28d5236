#include "kinemora/ingest/step/external_files.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <IFSelect_ReturnStatus.hxx>
#include <STEPConstruct_ExternRefs.hxx>
#include <STEPControl_Reader.hxx>
#include <TCollection_HAsciiString.hxx>

namespace kinemora::ingest::step {
namespace {

namespace fs = std::filesystem;

// Nested part files deeper than this are refused rather than followed.
constexpr std::size_t kMaxFileDepth = 16;

struct Reference {
  std::string name;
  // Names a STEP file, by its format or else its suffix: a part file. Other
  // documents (a drawing, the native CAD file) carry no geometry to read.
  bool part_file = false;
};

bool names_step(const std::string& name, const Handle(TCollection_HAsciiString) & format) {
  const bool has_format = !format.IsNull() && format->Length() > 0;
  std::string text = has_format ? format->ToCString() : name;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (has_format) return text.find("step") != std::string::npos;
  return text.ends_with(".stp") || text.ends_with(".step");
}

std::vector<Reference> references_of(STEPControl_Reader& reader) {
  STEPConstruct_ExternRefs refs(reader.WS());
  refs.LoadExternRefs();
  std::vector<Reference> found;
  for (int i = 1; i <= refs.NbExternRefs(); ++i) {
    const char* name = refs.FileName(i);
    if (name && *name) found.push_back({name, names_step(name, refs.Format(i))});
  }
  return found;
}

// Symbolic links resolved, so a link beside the assembly cannot lead out.
bool inside(const fs::path& folder, const fs::path& file) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error) return false;
  const fs::path target = fs::weakly_canonical(file, error);
  if (error) return false;
  return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

struct Walk {
  std::string top;             // the assembly's file name, for messages
  std::vector<fs::path> chain;  // the files being read, the assembly first
  std::set<fs::path> checked;   // part files already checked, read once however often they are named
};

void check_references(const std::vector<Reference>& references, const fs::path& referrer, Walk& walk) {
  const fs::path folder = referrer.parent_path().empty() ? fs::path(".") : referrer.parent_path();
  for (const auto& [name, part_file] : references) {
    const fs::path reference(name);
    const std::string quoted = "'" + walk.top + "' names the part file '" + name + "'";
    const bool climbs = std::any_of(reference.begin(), reference.end(), [](const fs::path& p) { return p == ".."; });
    if (reference.is_absolute() || climbs || !inside(folder, folder / reference))
      throw ExternalFileError(quoted + " outside the assembly's folder; only part files beside it are read");
    if (!part_file) continue;
    const fs::path file = folder / reference;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
      throw ExternalFileError(quoted + ", which is not beside it: put the assembly's part files in its folder, "
                                       "or export the assembly as one file");
    for (const fs::path& open : walk.chain) {
      std::error_code same_error;
      if (fs::equivalent(open, file, same_error))
        throw ExternalFileError(quoted + ", which includes the file that names it");
    }
    if (!walk.checked.insert(fs::weakly_canonical(file, error)).second) continue;
    if (walk.chain.size() >= kMaxFileDepth)
      throw ExternalFileError(quoted + " past " + std::to_string(kMaxFileDepth) + " levels of nested part files");
    STEPControl_Reader nested;
    if (nested.ReadFile(file.string().c_str()) != IFSelect_RetDone)
      throw ExternalFileError(quoted + ", which cannot be read as STEP");
    walk.chain.push_back(file);
    check_references(references_of(nested), file, walk);
    walk.chain.pop_back();
  }
}

}  // namespace

void check_external_files(STEPControl_Reader& reader, const std::filesystem::path& path) {
  const std::vector<Reference> references = references_of(reader);
  if (references.empty()) return;
  Walk walk{path.filename().string(), {path}, {}};
  check_references(references, path, walk);
}

}  // namespace kinemora::ingest::step
