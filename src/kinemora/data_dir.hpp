#pragma once
// Where run-time data (catalogs, prior tables, archetypes, skeletons, the web
// front end) is found: KINEMORA_DATA_DIR when set, else the `data/` folder
// installed beside the library (or the Python module that carries it), else
// the source tree's `data/` when running from a build tree. Never the working
// directory alone.
#include <filesystem>
#include <string_view>

namespace kinemora {

// The data root as resolved now (the variable is read at every call, so tests
// can point it elsewhere).
std::filesystem::path data_dir();

// data_dir() / relative. The path need not exist.
std::filesystem::path data_file(std::string_view relative);

}  // namespace kinemora
