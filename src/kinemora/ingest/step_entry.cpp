#include "kinemora/ingest/step_entry.hpp"

// load_step_assembly is defined by the STEP/IGES reader area
// (src/kinemora/ingest/step/load_step_assembly.cpp), which kinemora_ingest links.
