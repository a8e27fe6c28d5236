// The Onshape assembly reader: mates to bodies and degrees of freedom,
// limits with their units, the kinematic tree, parts and joints offline, and
// the load through the REST client against the loopback fake.
#include "kinemora/ingest/onshape/onshape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ingest_onshape/rover_assembly.hpp"
#include "ingest_onshape_api/onshape_env.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/ingest/onshape_api/onshape.hpp"

namespace kinemora::ingest::onshape {
namespace {

namespace rover = kinemora::testing::rover;
using kinemora::testing::kKeys;
using kinemora::testing::OnshapeEnv;
using kinemora::testing::OnshapeFake;
constexpr double kPi = std::numbers::pi;

// Builds one limit parameter. An empty expression or a null value leaves its key out altogether,
// so the cases can cover a parameter that has just one of the two, or neither.
Json quantity(const std::string& expression, const Json& value = nullptr) {
  Json m = {{"parameterId", "limitZMax"}};
  if (!expression.empty()) m["expression"] = expression;
  if (!value.is_null()) m["value"] = value;
  return {{"message", m}};
}

TEST(OnshapeQuantity, ConvertsUnitsAndFallsBackToTheSiValue) {
  // One number with one known unit decides by itself. A bare number, a reference such as #travel
  // or a sum falls back to the value, which may be numeric text ("0.003"); 1.5 with the value
  // 0.0381 gives 0.0381. Without a value the bare number stands, and with neither the result is 0.
  const struct {
    std::string expression;
    Json value;
    double expected;
  } cases[] = {
      {"90 deg", nullptr, kPi / 2},   {"45deg", nullptr, kPi / 4},   {"-30 deg", nullptr, -kPi / 6},
      {"25 mm", nullptr, 0.025},      {"2.5 cm", nullptr, 0.025},    {"1 in", nullptr, 0.0254},
      {"0.5 rad", nullptr, 0.5},      {"1e-3 m", nullptr, 0.001},    {"  3 MM ", nullptr, 0.003},
      {"1.5", 0.0381, 0.0381},        // a bare number is in the document's unit: the SI value decides
      {"1.5", nullptr, 1.5},          {"#travel", 0.12, 0.12},       {"2 mm + 1 mm", "0.003", 0.003},
      {"", nullptr, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_NEAR(read_quantity(quantity(c.expression, c.value)), c.expected, 1e-12);
  }
  // Unlike #travel, a number with an unknown unit throws even though a value is there to fall back
  // on.
  try {
    read_quantity(quantity("3 furlong", 0.5));
    ADD_FAILURE() << "an unknown unit was accepted";
  } catch (const OnshapeIngestError& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown unit 'furlong'"), std::string::npos) << e.what();
  }
}

TEST(OnshapeNames, LinkNamesFromInstanceNames) {
  // A counter set off by a space, as in "Base link <1>", is dropped, while "Wheel<2>" keeps its 2.
  // Runs of spaces and punctuation become one underscore, letters are lowercased beyond ASCII too
  // (Ω to ω), and a name with nothing left becomes "part". A null entry stands for an instance
  // without a name key.
  const std::pair<Json, std::string> cases[] = {
      {"Base link <1>", "base_link"},  {"Wheel<2>", "wheel_2"},        {"Arm  Upper, left <3>", "arm_upper_left"},
      {"<7>", "7"},                    {"   ", "part"},               {"!!", "part"},
      {nullptr, "part"},               {"Bras Articulé <1>", "bras_articulé"}, {"Ωmega <1>", "ωmega"},
  };
  for (const auto& [name, expected] : cases) {
    Json inst = Json::object();
    if (!name.is_null()) inst["name"] = name;
    EXPECT_EQ(link_name(inst), expected) << name.dump();
  }
}

// Instances A, B, C (each at the origin) and the given mates.
Json three_parts(const Json& mates) {
  Json instances = Json::array();
  Json occurrences = Json::array();
  for (const char* id : {"A", "B", "C"}) {
    instances.push_back(rover::instance(id, std::string(id) + " <1>", id));
    occurrences.push_back({{"path", {id}}, {"transform", rover::translation(0, 0, 0)}});
  }
  return {{"rootAssembly", {{"instances", instances}, {"occurrences", occurrences}, {"features", mates}}}};
}

Json plain_cs() { return rover::cs({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}); }

TEST(OnshapeMates, NamesChooseKindsInversionAndLimits) {
  // The dof_ prefix and the _inv suffix come off the name, leaving "knee". "wheel" in the name
  // makes the other joint continuous, so its limits of -1 to 1 rad must be dropped although the
  // features hold them.
  const Json mates = Json::array({rover::mate("dof_knee_inv", "REVOLUTE", "B", plain_cs(), "A"),
                                  rover::mate("dof_front_wheel", "CYLINDRICAL", "C", plain_cs(), "A")});
  const Json feats = {{"features", Json::array({rover::limits_feature("dof_knee_inv", "limitAxialZMin", "-45 deg",
                                                                      "limitAxialZMax", "90 deg"),
                                                rover::limits_feature("dof_front_wheel", "limitAxialZMin", "-1 rad",
                                                                      "limitAxialZMax", "1 rad")})}};
  const OnshapeAssembly a(three_parts(mates), feats);
  ASSERT_EQ(a.dofs.size(), 2u);
  const Dof& knee = a.dofs[0];
  EXPECT_EQ(knee.name, "knee");
  EXPECT_EQ(knee.kind, JointKind::REVOLUTE);
  ASSERT_TRUE(knee.limits);
  // Turning the axis over swaps and negates the range: -45 to 90 degrees becomes -90 to 45.
  EXPECT_NEAR(knee.limits->first, -kPi / 2, 1e-12);  // inverted: (-upper, -lower)
  EXPECT_NEAR(knee.limits->second, kPi / 4, 1e-12);
  EXPECT_EQ(a.dofs[1].kind, JointKind::CONTINUOUS);
  EXPECT_FALSE(a.dofs[1].limits);
  // Body 0 (A) parents both; the knee's body1 is the child, so only the
  // inversion turned it; the wheel's too.
  EXPECT_DOUBLE_EQ(knee.T_world_mate(2, 2), -1.0);
  // Element (2, 2) is the world z component of the mate's z axis, which starts as +z: 1 means it
  // was left alone, -1 that it was turned over.
  EXPECT_DOUBLE_EQ(a.dofs[1].T_world_mate(2, 2), 1.0);

  const OnshapeAssembly no_limits(three_parts(mates), feats, true);
  EXPECT_FALSE(no_limits.dofs[0].limits);
}

TEST(OnshapeMates, FaultyAssembliesAreRefusedWithTheirReason) {
  // "dof_inv" is nothing but prefix and suffix, so no name is left and the message quotes the
  // mate's full name. In the ring the expected text singles out 'bc', not 'ca' which is listed
  // last, so a change in how the tree is walked can show up here. In the last case the fastened
  // mate merges A and B into body 0, which leaves dof_ab with the same body at both ends.
  const struct {
    Json mates;
    std::string message;
  } cases[] = {
      {Json::array({rover::mate("dof_neck", "BALL", "A", plain_cs(), "B")}),
       "DOF 'neck' has unsupported mate type BALL (only REVOLUTE, CYLINDRICAL, SLIDER, FASTENED)"},
      {Json::array({rover::mate("dof_inv", "REVOLUTE", "A", plain_cs(), "B")}), "DOF 'dof_inv' must have a name"},
      // A ring through three bodies.
      {Json::array({rover::mate("dof_ab", "REVOLUTE", "A", plain_cs(), "B"),
                    rover::mate("dof_bc", "REVOLUTE", "B", plain_cs(), "C"),
                    rover::mate("dof_ca", "REVOLUTE", "C", plain_cs(), "A")}),
       "DOF graph has a loop; not a tree: DOF 'bc' closes a ring of joints at body 1"},
      // Two joints between the same two bodies.
      {Json::array({rover::mate("dof_ab", "REVOLUTE", "A", plain_cs(), "B"),
                    rover::mate("dof_ba", "SLIDER", "B", plain_cs(), "A")}),
       "DOF graph has a loop; not a tree: DOF 'ba' closes a ring of joints at body 1"},
      // A joint inside one rigid body.
      {Json::array({rover::mate("dof_ab", "REVOLUTE", "A", plain_cs(), "B"),
                    rover::mate("bolted", "FASTENED", "A", plain_cs(), "B")}),
       "DOF graph has a loop; not a tree: DOF 'ab' joins body 0 to itself"},
  };
  for (const auto& c : cases) {
    try {
      const OnshapeAssembly a(three_parts(c.mates));
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const OnshapeIngestError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Every instance's mesh is a unit box in its own frame; masses by part id.
PartsAndJoints build(const OnshapeAssembly& a, std::map<std::string, double> masses = {}) {
  // The instance is ignored and the same 12-triangle box returned, so a part's triangle count
  // shows how many instances were joined in it.
  const MeshLoader meshes = [](const Json&) -> std::optional<geometry::TriMesh> {
    return geometry::read_stl_bytes(rover::part_stl("JA"));
  };
  const MassLoader mass = [masses](const Json& inst) -> std::optional<double> {
    const auto it = masses.find(inst.at("partId").get<std::string>());
    // An unlisted part gives no mass at all rather than 0, which keeps unknown apart from
    // weightless.
    if (it == masses.end()) return std::nullopt;
    return it->second;
  };
  return build_parts_and_joints(a, meshes, mass);
}

TEST(OnshapeParts, BodiesBecomeUniquelyNamedPartsAndTreeEdgesJoints) {
  const OnshapeAssembly a(rover::assembly(), rover::features());
  const auto [parts, joints, warnings] = build(a, {{"JB", 2.0}, {"JW", 0.25}});
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  // Parts follow the order of the instances. Four of them reduce to "wheel" and so are numbered;
  // names that occur once stay bare.
  EXPECT_EQ(names, (std::vector<std::string>{"chassis", "wheel_1", "wheel_2", "wheel_3", "wheel_4", "carriage", "arm"}));
  EXPECT_EQ(parts[0].mesh.mass, 2.0);
  EXPECT_EQ(parts[1].mesh.mass, 0.25);
  EXPECT_FALSE(parts[5].mesh.mass);  // the loader knows no mass for it
  EXPECT_EQ(parts[6].parent_index, 5);
  EXPECT_EQ(parts[0].parent_index, -1);
  // The wheel's placed mesh sits at its occurrence.
  EXPECT_NEAR(parts[1].mesh.vertices.col(0).mean(), 0.15, 1e-6);

  // Seven bodies in one tree give six joints, in the order of the mates: four wheels, lift, elbow.
  // The mateConnector feature adds none.
  ASSERT_EQ(joints.size(), 6u);
  const JointPrediction& wheel = joints[0];
  EXPECT_EQ(wheel.kind, JointKind::CONTINUOUS);
  EXPECT_EQ(wheel.source, "onshape:mate-continuous");
  // The chassis is the mate's first entity and the parent: the axis turns round.
  EXPECT_EQ(*wheel.axis, (Triple{0, -1, 0}));
  const JointPrediction& lift = joints[4];
  EXPECT_EQ(lift.child, "carriage");
  EXPECT_EQ(lift.kind, JointKind::PRISMATIC);
  // Here the child is the mate's first entity, so the axis keeps its direction, unlike the
  // wheels'.
  EXPECT_EQ(*lift.axis, (Triple{0, 0, 1}));
  EXPECT_NEAR(lift.limits->second, 0.025, 1e-12);
  const JointPrediction& elbow = joints[5];
  EXPECT_EQ(elbow.parent, "carriage");
  EXPECT_EQ(*elbow.axis, (Triple{1, 0, 0}));
  // The arm's occurrence is at z 0.2 and the mate lies 0.05 below its origin, which gives 0.15 in
  // world coordinates.
  EXPECT_NEAR(elbow.origin_xyz[2], 0.15, 1e-12);
  EXPECT_NEAR(elbow.limits->first, -kPi / 4, 1e-12);
  EXPECT_NEAR(elbow.limits->second, kPi / 2, 1e-12);
  EXPECT_EQ(elbow.confidence, 1.0);
}

TEST(OnshapeParts, RigidGroupsMergeAndBodiesWithoutGeometryAreLeftOut) {
  // The fix_ prefix makes a rigid group of A and B even though the mate type is REVOLUTE.
  Json data = three_parts(Json::array({rover::mate("fix_bracket", "REVOLUTE", "A", plain_cs(), "B"),
                                       rover::mate("dof_hinge", "REVOLUTE", "C", plain_cs(), "A")}));
  const OnshapeAssembly a(data);
  EXPECT_EQ(a.instance_body.at("A"), a.instance_body.at("B"));
  const auto [parts, joints, warnings] = build(a, {{"A", 1.0}, {"B", 0.5}});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.num_triangles(), 24);  // two placed boxes joined
  // The masses of merged instances add up: 1.0 + 0.5.
  EXPECT_EQ(parts[0].mesh.mass, 1.5);
  ASSERT_EQ(joints.size(), 1u);

  // Suppressed instances bring no geometry; their joint goes with them.
  data["rootAssembly"]["instances"][2]["suppressed"] = true;
  const OnshapeAssembly b(data);
  const auto [parts_b, joints_b, warnings_b] = build(b);
  EXPECT_EQ(parts_b.size(), 1u);
  EXPECT_TRUE(joints_b.empty());
}

TEST(OnshapeParts, PartsWhoseMeshDoesNotReadAreLeftOutWithAWarning) {
  // The wheels' STL answers did not read: the four wheels and their joints
  // go, and the load says so rather than converting a rover without wheels
  // as if it were whole.
  const OnshapeAssembly a(rover::assembly(), rover::features());
  const MeshLoader meshes = [](const Json& inst) -> std::optional<geometry::TriMesh> {
    if (inst.at("partId") == "JW") return std::nullopt;
    return geometry::read_stl_bytes(rover::part_stl("JA"));
  };
  const PartsAndJoints out = build_parts_and_joints(a, meshes);
  EXPECT_EQ(out.parts.size(), 3u);
  EXPECT_EQ(out.joints.size(), 2u);
  // Warnings come per instance, not per part id: the one wheel part is reported four times.
  ASSERT_EQ(out.warnings.size(), 4u);
  EXPECT_EQ(out.warnings[0],
            "[WARNING] Onshape part 'Wheel <1>' gave no mesh (its STL was empty or did not read); left out, with its "
            "joints.");
}

TEST(OnshapeUrl, IdsComeFromTheirSegments) {
  // The query string must not end up in the element id. wmv is the path letter that says which
  // kind of id follows, here v for a version.
  const auto ids = parse_onshape_url("https://cad.onshape.com/documents/abc123/v/def456/e/0a1b?configuration=x");
  EXPECT_EQ(ids, (std::map<std::string, std::string>{
                     {"document_id", "abc123"}, {"element_id", "0a1b"}, {"wmv", "v"}, {"wmv_id", "def456"}}));
  EXPECT_THROW(parse_onshape_url("https://cad.onshape.com/nothing"), OnshapeIngestError);
  EXPECT_THROW(load_onshape_assembly(std::nullopt), OnshapeIngestError);  // before any client is made
}

// Fixture for loads through the REST client. Each test gets its own fake and home folder, so
// request counts start at zero and no cached answer carries over from another test.
class OnshapeLoad : public OnshapeEnv {
 protected:
  void SetUp() override {
    OnshapeEnv::SetUp();
    rover::serve_rover(fake_);
    use(fake_, kKeys);
  }
  OnshapeFake fake_{kKeys};
};

TEST_F(OnshapeLoad, ResolvesTheDocumentAndFetchesEachPartAtItsMicroversion) {
  // The URL names just the document, so the reader has to look up the default workspace and the
  // assembly element itself.
  const auto [parts, joints, warnings] = load_onshape_assembly(rover::document_url());
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(joints.size(), 6u);
  EXPECT_EQ(parts[0].mesh.mass, 2.5);  // numeric text converts
  EXPECT_EQ(parts[1].mesh.mass, 0.25);
  EXPECT_EQ(parts[0].mesh.num_triangles(), 12);
  EXPECT_TRUE(*parts[0].mesh.is_watertight);
  for (const auto& c : fake_.checked()) EXPECT_EQ(c.problem, "") << c.request.target;
  EXPECT_EQ(fake_.count("/api/documents/" + rover::kDid), 1);
  // Document, elements, assembly and features are the first four requests, so index 4 is the first
  // one for a part. It has to name the instance's microversion rather than the workspace, or the
  // mesh could come from a later state than the assembly. An added request before the parts would
  // shift this index.
  const std::string stl = fake_.checked()[4].request.target;
  EXPECT_NE(stl.find("/m/" + rover::kMid + "/"), std::string::npos) << stl;
  EXPECT_NE(stl.find("linkDocumentId=" + rover::kDid), std::string::npos) << stl;
  // The wheel part is fetched once; the cache answers the other three.
  EXPECT_EQ(fake_.count(rover::part_path("JW", "stl")), 1);
}

TEST_F(OnshapeLoad, WithoutOnshapeMassNoMassIsAsked) {
  LoadOptions o;
  o.use_onshape_mass = false;
  const auto [parts, joints, warnings] = load_onshape_assembly(rover::document_url(), o);
  for (const auto& p : parts) EXPECT_FALSE(p.mesh.mass);
  // The route for this path is still registered, so zero shows that the reader did not ask, not
  // that an answer was lacking.
  EXPECT_EQ(fake_.count(rover::part_path("JB", "massproperties")), 0);
}

TEST_F(OnshapeLoad, MissingCredentialsAreTheReadersErrorAndRequestFailuresTheClients) {
  set(access_, "ONSHAPE_ACCESS_KEY", std::nullopt);
  // The secret key is still set; one missing half of the pair is enough to fail.
  EXPECT_THROW(load_onshape_assembly(rover::document_url()), OnshapeIngestError);
  use(fake_, kKeys);
  // Replaces the assembly route set by serve_rover. The document and its elements still answer, so
  // the load fails midway, and the client's own error type must reach the caller.
  fake_.on("/api/assemblies/d/" + rover::kDid + "/w/" + rover::kWid + "/e/" + rover::kEid,
           [](const kinemora::testing::SeenRequest&, httplib::Response& res) { res.status = 404; });
  EXPECT_THROW(load_onshape_assembly(rover::document_url()), onshape_api::OnshapeError);
}

}  // namespace
}  // namespace kinemora::ingest::onshape
