// The prior passes: semantic priors by name and shape, and motion priors
// with the structural roles of a named class.
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "kinemora/schema/structural_roles.hpp"

namespace kinemora::pipeline {

void add_priors_passes(DerivationPasses& passes) {
  passes.add({"apply_semantic_priors", nullptr,
              [](DeriveState& st) { st.joints = priors::semantic_prior_pass(st.parts, std::move(st.joints)); }});
  passes.add({"apply_motion_priors", nullptr,
              [](DeriveState& st) {
                std::map<std::string, std::string> roles;  // part name -> structural role
                if (st.class_named) {
                  try {
                    if (const auto arch = archetype_for(st, false))
                      roles = schema::assign_roles_structural(st.parts, st.joints, *arch).roles;
                  } catch (...) {
                    roles.clear();  // roles are a hint; the priors run without them
                  }
                }
                st.joints = priors::motion_prior_pass(st.parts, std::move(st.joints), st.options.robot_class, roles);
              }});
}

}  // namespace kinemora::pipeline
