#pragma once
// The neutral assembly contract ("kinemora.assembly/1"): a JSON file written
// by a plug-in inside a CAD tool beside one mesh file per part, each part
// placed by an optional row-major 4x4 transform, each explicit mate written as
// a declared joint (type, axis, origin, limits) in the file's length unit.
//
// load_contract(path) returns the parts (metres, world frame, file order) and
// the declared joints (file order); nothing is inferred and no tree is built:
// a child's parent_index is the parent of the last joint naming it. Declared
// limits carry limits_source "contract:declared", which the limit passes and
// the review gate take as real travel.
//
// Every defect is refused with ContractError (an IngestFailedError) whose
// message says what is wrong and for which part or joint; the messages are
// the table in contract.cpp's tests. Beyond the format's own rules:
// - a mesh path must be relative and stay inside the contract's folder (no
//   absolute path, no ".." component, no symbolic link that leaves it); it
//   must name a regular file of at most kMaxPackageFileBytes;
// - a stated mass or density must be a positive finite number;
// - every value read as a number must be one (a JSON number, a numeric text
//   or a boolean), and an origin must hold three;
// - a part name is written as clean_declared_name (naming.hpp) makes it (a
//   control character becomes "_", with a warning; two names that become one
//   are refused) and may hold at most kMaxDeclaredNameBytes bytes, checked
//   before its mesh is read, so a refused name leaves nothing written;
// - a joint declared again for the same parent and child is merged into the
//   first, with one warning giving the count; declared again with other values
//   it is refused.
// A JSON syntax error names the file, the line and the column.
// Lengths in the file's unit: placements, origins and the travel limits of a
// prismatic, planar or screw joint (a planar or screw joint becomes
// translations). A 3MF or COLLADA mesh states its own unit and is read in
// metres, so only its placement takes the file's unit.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

KINEMORA_DECLARE_ERROR(ContractError, IngestFailedError, "contract_invalid", 422);

inline constexpr const char* kContractSchema = "kinemora.assembly/1";
inline constexpr const char* kDeclaredLimitsSource = "contract:declared";

// Metres per file unit for the top-level "units" value (null: metres).
double contract_unit_scale(const Json& units);

// `warnings` (may be null) receives the "[WARNING] " lines of the names
// written otherwise than declared and of the joints merged.
std::pair<std::vector<AssemblyPart>, std::vector<JointPrediction>> load_contract(
    const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

}  // namespace kinemora::ingest
