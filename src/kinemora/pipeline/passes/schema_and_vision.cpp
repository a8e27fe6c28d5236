// The archetype schema, its serial-topology repair, and the vision model's
// opinion (asked only when the run asks for it and the environment opts in).
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/schema/chain_templates.hpp"
#include "kinemora/schema/stage.hpp"
#include "kinemora/vlm/assist.hpp"

namespace kinemora::pipeline {

void add_schema_and_vision_passes(DerivationPasses& passes) {
  passes.add({"apply_schema", [](DeriveState& st) { return st.class_named; }, [](DeriveState& st) {
                auto [schema_joints, report] = schema::apply_schema(st.parts, std::move(st.joints), st.class_text);
                st.joints = std::move(schema_joints);
                if (st.out) st.out->schema_reports.push_back(std::move(report));
              }});
  passes.add({"repair_serial_topology", [](DeriveState& st) { return st.class_named; }, [](DeriveState& st) {
                try {
                  const auto arch = archetype_for(st, true);
                  if (!arch) return;
                  Joints repaired = st.joints;  // a failed repair leaves the joints as they were
                  Json report = schema::repair_serial_topology(repaired, *arch);
                  st.joints = std::move(repaired);
                  if (st.out && report.is_object() && report.contains("applied") && report["applied"] == true) {
                    Json entry = Json::object();
                    entry["topology_repair"] = std::move(report);
                    st.out->schema_reports.push_back(std::move(entry));
                  }
                } catch (...) {
                  // A failed repair leaves the joints as they were before it.
                }
              }});
  // Opt-in only: an unset option never sends pictures anywhere, and a set one
  // sends only when the environment opts in too (run_vlm_assist then answers
  // no report).
  passes.add({"vlm_assist", [](DeriveState& st) { return st.options.vlm_assist.value_or(false); },
              [](DeriveState& st) {
                vlm::AssistOptions o;
                o.model = st.options.vlm_model;
                o.source_name = st.input_path.filename().string();
                auto [joints, report] = vlm::run_vlm_assist(st.parts, std::move(st.joints), o);
                st.joints = std::move(joints);
                if (st.out && report) st.out->vlm_reports.push_back(std::move(*report));
              }});
}

}  // namespace kinemora::pipeline
