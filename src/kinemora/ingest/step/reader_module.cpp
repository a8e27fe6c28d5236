// The C entry of the reader module (libkinemora_step_reader.so): the table
// load_step_assembly finds by kStepReaderEntry. The module exports this one
// symbol (step_reader.map).
#include "kinemora/ingest/step/read_step_assembly.hpp"
#include "kinemora/ingest/step_entry.hpp"

extern "C" const kinemora::ingest::StepReader* kinemora_step_reader() {
  static const kinemora::ingest::StepReader reader{kinemora::ingest::kStepReaderAbi,
                                                   &kinemora::ingest::step::read_step_assembly};
  return &reader;
}
