#pragma once
// The services of one conversion: the composition root's bundle of the
// stages' own records. Each stage declares what it calls beside its options
// and takes only that record:
//   - load (load_stage.hpp): the entry loaders, the learned segmentation
//     network, densities and materials;
//   - derive (derive.hpp): the derivation passes, a stand-in for the whole
//     joint stage, the learned joint models;
//   - orient (orient_stage.hpp): turning the assembly upright;
//   - finalize (finalize.hpp): the format writers, the informative stages,
//     user sensors, planning groups, the simulation-driven repair, the input
//     scene;
//   - record (record_stage.hpp): the upload corpus.
// The registries (registry.hpp) hold this build's slots; each member has its
// fallback when empty, documented beside it. The entry points (convert.hpp)
// hand each stage its record; progress is told by every stage of the road.
//
// A default-constructed bundle is the bare build. default_services()
// (composition.cpp, the one file that wires this build's implementations)
// fills what exists. Members must be callable from the caller's thread; none
// is called concurrently by one conversion, but progress, which per-part
// steps call from worker threads.
#include <string>

#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/load_stage.hpp"
#include "kinemora/pipeline/orient_stage.hpp"
#include "kinemora/pipeline/progress.hpp"
#include "kinemora/pipeline/record_stage.hpp"

namespace kinemora::pipeline {

struct Services {
  LoadServices load;
  DeriveServices derive;
  OrientServices orient;
  FinalizeServices finalize;
  RecordServices record;
  // Progress of one conversion (progress.hpp); empty: nothing is told.
  Progress progress;

  // Whether this build has a writer for the exporter `name` (export/format_table.hpp).
  bool has_writer(const std::string& name) const { return finalize.has_writer(name); }
};

// The services of this build (a fresh record at each call).
Services default_services();

}  // namespace kinemora::pipeline
