#pragma once
// A small Onshape document generated in code, as the REST API would answer
// for it: a chassis on four wheels (one wheel part used four times, each
// turning on a "dof_wheel_<n>" revolute mate), a carriage sliding up on
// "dof_lift" (limits 0 mm .. 25 mm) and an arm turning on "dof_elbow"
// (limits -45 deg .. 90 deg) about the world x axis at (0, 0, 0.15).
// serve_rover answers its requests on the loopback fake of the API.
#include <string>

// Eigen before httplib: a macro of the socket headers breaks Eigen's templates.
#include "kinemora/geometry/stl.hpp"
#include "kinemora/json.hpp"
#include "support/box_mesh.hpp"
// (keep this order)
#include "ingest_onshape_api/fake_document.hpp"
#include "ingest_onshape_api/onshape_fake.hpp"

namespace kinemora::testing::rover {

using onshape_doc::kDid;
using onshape_doc::kEid;
using onshape_doc::kMid;
using onshape_doc::kWid;
inline const std::string kStudio = "ffffffffffffffffffffffff";  // the part studio element

inline Json translation(double x, double y, double z) {
  return Json::array({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1});
}

inline Json cs(const Triple& origin, const Triple& x, const Triple& y, const Triple& z) {
  return {{"origin", origin}, {"xAxis", x}, {"yAxis", y}, {"zAxis", z}};
}

inline Json instance(const std::string& id, const std::string& name, const std::string& part) {
  return {{"id", id},
          {"name", name},
          {"type", "Part"},
          {"partId", part},
          {"documentId", kDid},
          {"elementId", kStudio},
          {"documentMicroversion", kMid}};
}

inline Json mate(const std::string& name, const std::string& type, const std::string& a, const Json& cs_a,
                 const std::string& b) {
  return {{"featureType", "mate"},
          {"featureData",
           {{"name", name},
            {"mateType", type},
            {"matedEntities",
             Json::array({{{"matedOccurrence", {a}}, {"matedCS", cs_a}},
                          {{"matedOccurrence", {b}}, {"matedCS", cs({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1})}}})}}}};
}

inline Json param(const std::string& id, const Json& value, const std::string& expression = "") {
  Json m = {{"parameterId", id}, {"value", value}};
  if (!expression.empty()) m["expression"] = expression;
  return {{"message", m}};
}

inline Json limits_feature(const std::string& name, const std::string& lo_id, const std::string& lo,
                           const std::string& hi_id, const std::string& hi) {
  return {{"message",
           {{"name", name},
            {"parameters", Json::array({param("limitsEnabled", true), param(lo_id, 0.0, lo), param(hi_id, 0.0, hi)})}}}};
}

inline Json assembly() {
  Json instances = Json::array({instance("IB", "Chassis <1>", "JB")});
  Json occurrences = Json::array({{{"path", {"IB"}}, {"transform", translation(0, 0, 0)}}});
  Json features = Json::array();
  const double wheel_xy[4][2] = {{0.15, 0.13}, {0.15, -0.13}, {-0.15, 0.13}, {-0.15, -0.13}};
  for (int k = 0; k < 4; ++k) {
    const std::string id = "IW" + std::to_string(k + 1);
    instances.push_back(instance(id, "Wheel <" + std::to_string(k + 1) + ">", "JW"));
    occurrences.push_back({{"path", {id}}, {"transform", translation(wheel_xy[k][0], wheel_xy[k][1], 0)}});
    // On the chassis: axle along +y through the wheel centre.
    features.push_back(mate("dof_wheel_" + std::to_string(k + 1), "REVOLUTE", "IB",
                            cs({wheel_xy[k][0], wheel_xy[k][1], 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}), id));
  }
  instances.push_back(instance("IS", "Carriage <1>", "JS"));
  occurrences.push_back({{"path", {"IS"}}, {"transform", translation(0, 0, 0.1)}});
  instances.push_back(instance("IA", "Arm <1>", "JA"));
  occurrences.push_back({{"path", {"IA"}}, {"transform", translation(0, 0, 0.2)}});
  // The moving part first: its frame, in its own occurrence's frame.
  features.push_back(mate("dof_lift", "SLIDER", "IS", cs({0, 0, -0.05}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), "IB"));
  features.push_back(mate("dof_elbow", "REVOLUTE", "IA", cs({0, 0, -0.05}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}), "IS"));
  features.push_back({{"featureType", "mateConnector"},
                      {"featureData", {{"name", "not_a_link_name"}, {"occurrence", {"IB"}}}}});
  return {{"rootAssembly", {{"instances", instances}, {"occurrences", occurrences}, {"features", features}}}};
}

inline Json features() {
  return {{"features", Json::array({limits_feature("dof_lift", "limitZMin", "0 mm", "limitZMax", "25 mm"),
                                    limits_feature("dof_elbow", "limitAxialZMin", "-45 deg", "limitAxialZMax",
                                                   "90 deg")})}};
}

// Each part's mesh in its own frame, as binary STL.
inline std::string part_stl(const std::string& part) {
  PartMesh m;
  if (part == "JB") m = box_part_mesh("", {-0.2, -0.1, -0.03}, {0.2, 0.1, 0.03});
  else if (part == "JW") m = box_part_mesh("", {-0.05, -0.02, -0.05}, {0.05, 0.02, 0.05});
  else if (part == "JS") m = box_part_mesh("", {-0.04, -0.04, -0.03}, {0.04, 0.04, 0.03});
  else m = box_part_mesh("", {-0.02, -0.02, -0.05}, {0.02, 0.02, 0.05});
  return geometry::stl_binary_bytes(geometry::TriMesh{m.vertices, m.faces});
}

inline std::string part_path(const std::string& part, const std::string& what) {
  return "/api/parts/d/" + kDid + "/m/" + kMid + "/e/" + kStudio + "/partid/" + part + "/" + what;
}

// Every request of a load by URL without ids beyond the document.
inline void serve_rover(OnshapeFake& fake) {
  fake.json("/api/documents/" + kDid, Json{{"defaultWorkspace", {{"id", kWid}}}}.dump());
  fake.json("/api/documents/d/" + kDid + "/w/" + kWid + "/elements",
            Json::array({{{"type", "Partstudio"}, {"id", kStudio}}, {{"type", "Assembly"}, {"id", kEid}}}).dump());
  const std::string asm_path = "/api/assemblies/d/" + kDid + "/w/" + kWid + "/e/" + kEid;
  fake.json(asm_path, assembly().dump());
  fake.json(asm_path + "/features", features().dump());
  for (const std::string part : {"JB", "JW", "JS", "JA"}) {
    const std::string stl = part_stl(part);
    fake.on(part_path(part, "stl"),
            [stl](const SeenRequest&, httplib::Response& res) { res.set_content(stl, "application/octet-stream"); });
    // The chassis's mass comes as numeric text, as the service may send it.
    const Json mass = part == "JB" ? Json("2.5") : Json(0.25);
    fake.json(part_path(part, "massproperties"), Json{{"bodies", {{part, {{"mass", {mass, 0.0, 0.0}}}}}}}.dump());
  }
}

inline std::string document_url() { return "https://cad.onshape.com/documents/" + kDid; }

}  // namespace kinemora::testing::rover
