#pragma once
// What a 3MF package states about its model beyond the geometry: the unit of
// its coordinates and the names of its objects. The mesh library reads the
// geometry (and places build items) but neither of these, so a millimetre
// print would reach the unit guess in file units and every part would be
// named by its id.
//
// The model part is the one the package's root relationships (_rels/.rels)
// name as the 3D model, else "3D/3dmodel.model". Only the start tags of
// <model> and <object> are read (a plain scan, no document tree, so a large
// model costs one pass over its text): `unit` (micron, millimeter,
// centimeter, inch, foot, meter; millimetre when absent) and each object's
// `id` and `name`, entities decoded, and the <component> tags within them.
// Result: nullopt when the package cannot be opened or has no model part;
// `metres_per_unit` nullopt for a unit outside that list.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kinemora::ingest {

struct ThreeMfModelFacts {
  std::optional<double> metres_per_unit;
  std::map<std::string, std::string> object_names;  // id -> name, named objects only
  // An object on a cycle of <component objectid> references (the first met
  // walking the objects in id order), which no reader can expand.
  std::optional<std::string> cyclic_object;
};

std::optional<ThreeMfModelFacts> read_3mf_model_facts(const std::filesystem::path& package);
std::optional<ThreeMfModelFacts> read_3mf_model_facts_bytes(std::string_view package);

}  // namespace kinemora::ingest
