// Preparation: the parts cleaned and named, the native mates read, the
// fasteners absorbed, and the skeleton transplant that can end the stage.
#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/dedupe.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/ingest/step/step_kinematics.hpp"
#include "kinemora/ingest/step/step_mates.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/schema/transplant.hpp"

namespace kinemora::pipeline {
namespace {

// The transplant of a confident match's skeleton, when it succeeds: its
// report appended, its parts and joints the result. Any error: nothing.
void try_skeleton_transplant(DeriveState& st) {
  try {
    const auto best = schema::match_archetype(st.class_text).first;
    if (!best || !best->confident()) return;
    auto done = schema::transplant_skeleton(st.parts, best->archetype.id);
    if (!done) return;
    if (st.out) {
      Json entry = Json::object();
      entry["transplant"] = done->report;
      st.out->schema_reports.push_back(std::move(entry));
    }
    st.parts = std::move(done->parts);
    st.joints = std::move(done->joints);
    st.finished = true;
  } catch (...) {
    // Fail-soft by contract: the normal inference runs instead.
  }
}

}  // namespace

void add_preparation_passes(DerivationPasses& passes) {
  passes.add({"drop_coincident_duplicates", nullptr, [](DeriveState& st) {
                st.parts = ingest::drop_coincident_duplicates(std::move(st.parts)).kept;
              }});
  passes.add({"drop_degenerate_solids", nullptr,
              [](DeriveState& st) { st.parts = ingest::drop_degenerate_solids(std::move(st.parts)).kept; }});
  passes.add({"summarize_part_names", nullptr, [](DeriveState& st) { ingest::summarize_part_names(st.parts); }});
  passes.add({"make_names_unique", nullptr, [](DeriveState& st) { make_names_unique(st.parts); }});
  passes.add({"native_mates", [](DeriveState& st) { return is_step_file(st.input_path); },
              [](DeriveState& st) {
                Mates found = ingest::step::scan_step_kinematics(st.input_path);
                if (found.empty()) found = ingest::step::scan_step_mates(st.input_path);
                st.mates = std::move(found);
              }});
  passes.add({"absorb_fasteners", nullptr,
              [](DeriveState& st) {
                st.clamped = joints::clamped_pairs(st.parts);
                st.parts = joints::absorb_fasteners(std::move(st.parts)).parts;
              }});
  passes.add({"skeleton_transplant",
              [](DeriveState& st) { return st.class_named && !is_brep_file(st.input_path); },
              try_skeleton_transplant});
}

}  // namespace kinemora::pipeline
