/*
 * Runs the three audit groups over one parsed URDF tree and joins their findings; URDF text is
 * parsed first, then takes the same path.
 */
#include "kinemora/ros2/doctor/audit.hpp"

namespace kinemora::ros2::doctor {

std::vector<Finding> audit_urdf(const formats::XmlElement& root, const MeshResolver& mesh_resolver) {
  std::vector<Finding> findings = audit_structure(root);
  for (auto& f : audit_physical(root, mesh_resolver)) findings.push_back(std::move(f));
  for (auto& f : audit_sim_readiness(root)) findings.push_back(std::move(f));
  return findings;
}

std::vector<Finding> audit_urdf_text(std::string_view text,
                                     const std::vector<std::filesystem::path>& mesh_search_paths) {
  formats::XmlElement root;
  try {
    // Only the parse sits inside the try, so an ExportError raised during the audit itself would
    // not be reported as a URDF that does not parse.
    root = formats::parse_xml(text, "URDF text");
  } catch (const formats::ExportError& e) {
    throw UrdfParseError("URDF does not parse: " + e.message());
  }
  return audit_urdf(root, MeshResolver(std::nullopt, mesh_search_paths));
}

}  // namespace kinemora::ros2::doctor
