#pragma once
// read_step_assembly: the STEP/IGES reading behind
// kinemora::ingest::load_step_assembly (step_entry.hpp), with its contract.
// Programs reach it through the reader module (reader_module.cpp); code that
// links this area may call it directly.
#include <filesystem>
#include <optional>
#include <vector>

#include "kinemora/ingest/step_entry.hpp"

namespace kinemora::ingest::step {

std::vector<AssemblyPart> read_step_assembly(const std::filesystem::path& path,
                                             std::optional<double> deflection = std::nullopt,
                                             std::vector<Json>* dropped = nullptr);

}  // namespace kinemora::ingest::step
